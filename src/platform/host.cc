// The one file that picks platform variants for the host it was built for.

#include "platform/host.h"

#include <unistd.h>

#include <cstdlib>

#include "base/files.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#include <vector>
#elif defined(__linux__)
#include <sys/auxv.h>
#endif

namespace mirakon::platform {

Os HostOs() {
#if defined(__APPLE__)
  return Os::kMacOS;
#else
  return Os::kLinux;
#endif
}

std::string RawExecutablePath() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::vector<char> buf(size + 1);
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return "";
  return buf.data();
#elif defined(__linux__)
  // The file name the kernel was given at exec time, as written by the
  // caller: relative if the caller used a relative path, links kept.
  const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  return name != nullptr ? name : "";
#else
  return "";
#endif
}

std::string_view PlatformWord(Os os) { return os == Os::kMacOS ? "darwin" : "linux"; }

std::string AbsoluteExecutablePath(std::string_view raw, std::string_view cwd) {
  if (raw.empty() || raw.front() == '/' || cwd.empty()) return std::string(raw);
  if (raw.size() > 2 && raw.starts_with("./")) raw.remove_prefix(2);
  return std::string(cwd) + "/" + std::string(raw);
}

std::string InstallDirFromExe(std::string_view exe) {
  const std::string dir = files::Dir(exe);
  const std::string resources = files::Join(dir, "..", "Resources");
  if (files::Exists(files::Join(resources, "rulesets"))) return resources;
  return dir;
}

Environment ReadEnvironment() {
  Environment env;
  if (const char* home = std::getenv("HOME")) env.home = home;
  if (const char* xdg = std::getenv("XDG_DATA_HOME")) env.xdg_data_home = xdg;
  return env;
}

std::string DataDir(Os os, const Environment& env) {
  if (os == Os::kMacOS) return files::Join(env.home, "Library", "Application Support", "MirakonVPN");
  // A relative XDG_DATA_HOME is invalid by the base-directory rules and is
  // ignored, like an unset one.
  if (!env.xdg_data_home.empty() && env.xdg_data_home.front() == '/') {
    return files::Join(env.xdg_data_home, "MirakonVPN");
  }
  return files::Join(env.home, ".local", "share", "MirakonVPN");
}

}  // namespace mirakon::platform
