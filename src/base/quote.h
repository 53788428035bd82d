// Thread safety: pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace mirakon {

// Double-quoted form of `s` with Go's %q rules: backslash before '"' and '\',
// short escapes (\a \b \f \n \r \t \v), \xNN for other control bytes and
// invalid UTF-8, \uNNNN / \UNNNNNNNN for runes that do not print; printable
// Unicode (Chinese included) stays as it is.
std::string GoQuote(std::string_view s);

// Single-quoted POSIX shell word: safe to paste into `sh -c` text whatever `s`
// holds.
std::string ShellQuote(std::string_view s);

}  // namespace mirakon
