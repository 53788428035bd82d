// Thread safety: any thread; no shared state.
//
// The bypass list: programs whose traffic must not go through the VPN, one
// name per line in a file the user edits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirakon::runner {

// The text written when the list does not exist yet.
extern const std::string_view kDefaultBypassText;

// Writes the default list (0600) when nothing exists at `path`; an existing
// file or folder, even an empty one, is left alone. Never fails the caller.
void EnsureBypassFile(const std::string& path);

// The program names in file order, duplicates dropped; empty when the file
// cannot be read as a data file (files::kDataFile: a regular file, no link,
// at most files::kDataFileCap bytes).
std::vector<std::string> LoadBypassFile(const std::string& path);

// The same rules on text already in memory.
std::vector<std::string> ParseBypassText(std::string_view text);

}  // namespace mirakon::runner
