#include "fakes/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

namespace mirakon::fakes {

TempDir::TempDir() {
  std::string tmpl = "/tmp/mirakon-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Sub(const std::string& name) const { return path_ + "/" + name; }

}  // namespace mirakon::fakes
