/*
 * Turns a report record into its JSON bytes and formats its timestamp: each string field is made
 * valid UTF-8, then set in an ordered object, so the keys come out in the order they are set.
 */
#include "report/report_record.h"

#include <ctime>

#include "base/json.h"
#include "base/utf8.h"

namespace mirakon::report {

std::string EncodeRecord(const ReportRecord& r) {
  // Bad bytes are replaced here, one U+FFFD each, before the JSON writer
  // sees them.
  json::OrderedJson j = json::OrderedJson::object();
  j["ts"] = utf8::ToValid(r.ts);
  j["platform"] = utf8::ToValid(r.platform);
  j["client_version"] = utf8::ToValid(r.client_version);
  j["error_type"] = utf8::ToValid(r.error_type);
  j["detail"] = utf8::ToValid(r.detail);
  j["core_version"] = utf8::ToValid(r.core_version);
  j["os_version"] = utf8::ToValid(r.os_version);
  j["install_id"] = utf8::ToValid(r.install_id);
  return json::Dump(j);
}

std::string FormatRecordTime(TimePoint t) {
  // Flooring rounds down even before the epoch: 10.9 s gives 10 s, and -0.5 s gives -1 s rather
  // than 0.
  const auto secs = std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count();
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace mirakon::report
