#include "app/paths.h"

#include "app/product.h"
#include "base/files.h"

namespace mirakon::app {
namespace {

constexpr std::string_view kDataFolderName = "MirakonVPN";
constexpr std::string_view kRuleSetsFolder = "rulesets";
constexpr std::string_view kLinuxCoreDirs[] = {"/usr/local/bin", "/usr/bin"};
constexpr std::string_view kLinuxShareDirs[] = {"/usr/local/share/mirakon-vpn",
                                                "/usr/share/mirakon-vpn"};

std::string UnderRoot(std::string_view root, std::string_view path) {
  return root.empty() ? std::string(path) : files::Join(root, path);
}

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

std::string CoreBin(platform::Os os, std::string_view exe_dir, std::string_view root) {
  std::string beside = files::Join(exe_dir, kCoreProgram);
  if (os != platform::Os::kLinux || files::Exists(beside)) return beside;
  for (std::string_view dir : kLinuxCoreDirs) {
    std::string candidate = files::Join(dir, kCoreProgram);
    if (files::Exists(UnderRoot(root, candidate))) return UnderRoot(root, candidate);
  }
  return beside;
}

std::string InstallDir(platform::Os os, std::string_view exe, std::string_view root) {
  std::string dir = InstallDirFromExe(exe);
  if (os != platform::Os::kLinux || files::Exists(files::Join(dir, kRuleSetsFolder))) return dir;
  for (std::string_view share : kLinuxShareDirs) {
    std::string candidate = UnderRoot(root, share);
    if (files::Exists(files::Join(candidate, kRuleSetsFolder))) return candidate;
  }
  return dir;
}

}  // namespace mirakon::app
