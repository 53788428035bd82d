// Thread safety: any thread; the store holds only its folder and takes no
// lock. A menu import may replace the file while a start reads it: the
// reader sees the old profile or the new one, never a mix.
//
// The one imported connection profile, kept as profile.json in the data
// folder.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "configgen/profile.h"

namespace mirakon::runner {

class ProfileStore {
 public:
  explicit ProfileStore(std::string data_dir);

  // Parses a vless:// link or JSON profile, checks it and stores it as
  // profile.json (0600, replaced atomically), creating the data folder
  // (0700) when missing. On a refused profile nothing is written and the
  // parser's error comes back unchanged.
  Result<configgen::Profile> ImportProfile(std::string_view text) const;

  // The stored profile; "no profile imported yet" when it cannot be read,
  // else the parser's or the check's own error.
  Result<configgen::Profile> LoadProfile() const;

  std::string ProfilePath() const;

 private:
  const std::string data_dir_;
};

}  // namespace mirakon::runner
