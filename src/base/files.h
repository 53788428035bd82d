// Thread safety: any thread; no shared state.
//
// File helpers with this program's modes: every file it writes is 0600 and
// every folder it creates is 0700.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "base/result.h"

namespace mirakon::files {

inline constexpr mode_t kFileMode = 0600;
inline constexpr mode_t kDirMode = 0700;

// Files in the data folder are read as regular files of at most this size:
// another program of the user may put a FIFO or a link to /dev/zero there.
inline constexpr std::size_t kDataFileCap = 1 << 20;

struct ReadOptions {
  // Refuse a symbolic link as the last part of the path.
  bool no_follow = false;
  // Refuse anything but a regular file (FIFOs, devices, folders). The file
  // is opened without blocking, so a FIFO cannot stall the reader.
  bool regular_only = false;
  // Refuse a file longer than this many bytes; 0 means no limit.
  std::size_t max_bytes = 0;
  // Read only the file's last this many bytes (all of a shorter one), as
  // they are when it is opened; 0 reads the whole file.
  std::size_t last_bytes = 0;
};

// Options for a file of the data folder: regular, at most kDataFileCap bytes,
// no link followed.
inline constexpr ReadOptions kDataFile{.no_follow = true, .regular_only = true,
                                       .max_bytes = kDataFileCap};

// The whole file. Errors name the path and the system's reason ("open P: no
// such file or directory", "read P: not a regular file", "read P: file is
// larger than N bytes").
Result<std::string> Read(const std::string& path, const ReadOptions& options = {});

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
