// Thread safety: any thread; no shared state.
//
// File helpers with this program's modes: every file it writes is 0600 and
// every folder it creates is 0700.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace mirakon::files {

inline constexpr mode_t kFileMode = 0600;
inline constexpr mode_t kDirMode = 0700;

// The whole file. Errors name the path and the system's reason.
Result<std::string> Read(const std::string& path);

// What a command-line argument names: the content of the readable file it
// names, else the argument itself (a link or JSON text given directly).
std::string ContentOrText(const std::string& arg);

// Replaces the whole file; a new file gets `mode`. Not crash-safe: a crash
// mid-write may leave a short file. For data the user cannot lose, use
// WriteAtomic.
Status Write(const std::string& path, std::string_view data, mode_t mode = kFileMode);

// Writes to a temporary file in the same folder, flushes it to disk and
// renames it over `path`, so readers see the old bytes or the new ones, never
// a truncated mix. The result has `mode`.
Status WriteAtomic(const std::string& path, std::string_view data, mode_t mode = kFileMode);

// Creates `path` and its missing parents with `mode`; success when it already
// exists as a folder.
Status MakeDirs(const std::string& path, mode_t mode = kDirMode);

// True when stat(2) succeeds (any kind of entry; links followed).
bool Exists(const std::string& path);

// Joins with "/" and cleans the result lexically (Go's filepath.Join).
std::string Join(std::string_view a, std::string_view b);
template <class... Rest>
std::string Join(std::string_view a, std::string_view b, const Rest&... rest) {
  return Join(Join(a, b), rest...);
}

// Lexical clean: collapses "//", drops "." parts, resolves ".." against the
// parts before it (Go's filepath.Clean). The empty path cleans to ".".
std::string Clean(std::string_view path);

// The folder part (Go's filepath.Dir).
std::string Dir(std::string_view path);

}  // namespace mirakon::files
