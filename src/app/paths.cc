#include "app/paths.h"

#include "base/files.h"

namespace mirakon::app {
namespace {

constexpr std::string_view kDataFolderName = "MirakonVPN";
constexpr std::string_view kRuleSetsFolder = "rulesets";

}  // namespace

std::string DataDir(platform::Os os, const platform::Environment& env) {
  if (os == platform::Os::kMacOS) {
    return files::Join(env.home, "Library", "Application Support", kDataFolderName);
  }
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is
  // ignored, like an unset one.
  if (!env.xdg_data_home.empty() && env.xdg_data_home.front() == '/') {
    return files::Join(env.xdg_data_home, kDataFolderName);
  }
  return files::Join(env.home, ".local", "share", kDataFolderName);
}

std::string InstallDirFromExe(std::string_view exe) {
  const std::string dir = files::Dir(exe);
  const std::string resources = files::Join(dir, "..", "Resources");
  if (files::Exists(files::Join(resources, kRuleSetsFolder))) return resources;
  return dir;
}

}  // namespace mirakon::app
