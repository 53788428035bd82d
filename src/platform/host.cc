// The one file that picks platform variants for the host it was built for.

#include "platform/host.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/autostart.h"
#include "platform/launcher.h"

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

Environment ReadEnvironment() {
  Environment env;
  if (const char* home = std::getenv("HOME")) env.home = home;
  if (const char* xdg = std::getenv("XDG_DATA_HOME")) env.xdg_data_home = xdg;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME")) env.xdg_config_home = xdg;
  return env;
}

std::unique_ptr<Launcher> NewHostLauncher(LauncherOptions options) {
  if (HostOs() == Os::kMacOS) return NewMacLauncher(std::move(options));
  return NewLinuxLauncher(std::move(options));
}

std::unique_ptr<Autostart> NewHostAutostart(AutostartOptions options) {
  if (HostOs() == Os::kMacOS) return NewMacAutostart(std::move(options));
  return NewLinuxAutostart(std::move(options));
}

std::string_view ArchWord() {
  // Architecture, not system: the names Go gives them, which the collectors
  // already know.
#if defined(__x86_64__)
  return "amd64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "386";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
  return "ppc64le";
#elif defined(__s390x__)
  return "s390x";
#elif defined(__loongarch64)
  return "loong64";
#else
  return "unknown";
#endif
}

}  // namespace mirakon::platform
