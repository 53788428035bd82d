// Thread safety: pure functions apart from TailFile's read; any thread.
//
// The recent lines of the core's log that go with each report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirakon::report {

// `detail` followed by a separator line and as many of the newest `lines`
// (each scrubbed with `secrets`) as fit, so that the result stays below 8000
// bytes. `detail` unchanged when no line fits.
std::string AttachTail(std::string_view detail, const std::vector<std::string>& lines,
                       const std::vector<std::string>& secrets);

// Up to `n` last non-blank lines of the file at `path`, in file order, with
// their trailing carriage returns removed. Reads at most the last 256 KiB
// however large the file is. Empty when the file cannot be read, is not a
// regular file (a FIFO, a device) or is a symbolic link, or when `n` is not
// positive.
std::vector<std::string> TailFile(const std::string& path, int n);

}  // namespace mirakon::report
