// Thread safety: a free function; any thread, one call per pair of
// descriptors at a time.
//
// Classify over a whole core log: the work of `mirakon-diag classify`, kept
// apart from the command so the benchmark measures exactly what users run.
#pragma once

#include "base/result.h"

namespace mirakon::report {

// Reads `in_fd` to its end and writes to `out_fd` one line per input line:
// its report type, or "-" for a line that would not be reported. Lines end
// at LF and keep any CR before it; a last line without LF counts, and an
// input that ends with LF has no empty line after it. The input is read in
// large blocks and the answers written in large blocks. An error when a
// read or write fails (answers before it may have been written). Neither
// descriptor is closed.
Status ClassifyStream(int in_fd, int out_fd);

}  // namespace mirakon::report
