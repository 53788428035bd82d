// Thread safety: one owner.
//
// A fresh folder under /tmp, removed with everything in it when the object
// goes away, also when the test fails.
#pragma once

#include <string>

namespace mirakon::fakes {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() joined with `name`.
  std::string Sub(const std::string& name) const;

 private:
  std::string path_;
};

}  // namespace mirakon::fakes
