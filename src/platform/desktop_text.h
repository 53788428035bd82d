// Thread safety: pure functions; any thread.
//
// The texts the desktop commands build and read: the alert's AppleScript
// line, the operating-system text from sw_vers and os-release, and the
// architecture word.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirakon::platform {

// `text` as one AppleScript string literal in the style of Go's %q: a
// backslash and a double quote get a backslash before them, a line break is
// written \n, a carriage return \r and a tab \t, and every other character,
// Chinese included, stays as it is. AppleScript knows no other escapes, so
// the remaining control characters (and bytes that are not UTF-8) become
// U+FFFD instead of an escape the script runner would refuse; no text can
// end the literal early.
std::string AppleScriptLiteral(std::string_view text);

// The one line of AppleScript that shows an informational alert:
// display alert "TITLE" message "MESSAGE" as informational
std::string AlertScript(std::string_view title, std::string_view message);


// "macOS", the version sw_vers printed without white space at either end,
// and `arch`: "macOS 14.5 amd64".
std::string MacOsVersionText(std::string_view sw_vers_output, std::string_view arch);

// The fields of an os-release file that name the system; unset when absent.
struct OsRelease {
  std::optional<std::string> name;
  std::optional<std::string> version_id;
  std::optional<std::string> pretty_name;
};

// Reads os-release's KEY=VALUE lines: comments and blank lines skipped,
// values unquoted as a shell would ("..." with \", \\, \$ and \` escapes,
// '...' taken literally); the last assignment of a key counts.
OsRelease ParseOsRelease(std::string_view text);

// NAME and VERSION_ID and `arch` ("Debian GNU/Linux 12 amd64"); PRETTY_NAME
// stands in for a missing NAME, and "Linux" (os-release's own default) for
// both.
std::string LinuxOsVersionText(const OsRelease& release, std::string_view arch);

}  // namespace mirakon::platform
