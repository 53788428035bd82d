// Thread safety: values; any thread.
//
// One anonymous error report's record, as queued on disk and sent to a
// collector.
#pragma once

#include <string>

#include "base/clock.h"

namespace mirakon::report {

struct ReportRecord {
  std::string ts;              // UTC, to the second: 2024-05-01T08:09:10Z
  std::string platform;
  std::string client_version;
  std::string error_type;      // one of the six types of classify.h
  std::string detail;          // scrubbed, with the recent log lines; < 8000 bytes
  std::string core_version;
  std::string os_version;
  std::string install_id;
};

// The record's bytes: a compact JSON object with the keys "ts", "platform",
// "client_version", "error_type", "detail", "core_version", "os_version",
// "install_id" in this order, all always present; '<', '>', '&', U+2028 and
// U+2029 escaped, every byte that is not valid UTF-8 written as U+FFFD, other
// text as UTF-8; no line end.
std::string EncodeRecord(const ReportRecord& record);

// `t` in UTC as RFC 3339 to the second with a trailing Z (fractions are cut,
// not rounded).
std::string FormatRecordTime(TimePoint t);

}  // namespace mirakon::report
