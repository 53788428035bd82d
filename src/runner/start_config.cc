#include "runner/start_config.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/hex.h"
#include "base/random.h"
#include "base/sha256.h"
#include "configgen/generate.h"
#include "runner/runner.h"

namespace mirakon::runner {

Result<int> FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error("listen tcp 127.0.0.1:0: " + ErrnoText(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int err = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    err = errno;
  }
  ::close(fd);
  if (err != 0) return Error("listen tcp 127.0.0.1:0: " + ErrnoText(err));
  return static_cast<int>(ntohs(addr.sin_port));
}

std::string RandHex(std::size_t n) { return Hex(SecureRandomBytes(n)); }

std::string ConfigDigest(std::string_view bytes) { return Sha256Hex(bytes); }

Result<StartConfig> Runner::Generate() {
  auto profile = LoadProfile();
  if (!profile) return profile.error();
  auto port = FreePort();
  if (!port) return port.error();
  auto clash = FreePort();
  if (!clash) return clash.error();

  CoreEndpoints ep;
  ep.port = *port;
  ep.user = "r" + RandHex(6);
  ep.pass = RandHex(16);
  ep.clash = *clash;
  ep.secret = RandHex(16);

  configgen::Options o;
  o.platform = options_.platform;
  o.rule_set_dir = files::Join(options_.install_dir, "rulesets");
  // Through the launcher the core runs as root: its cache belongs in the
  // root-owned working folder, never in a folder the user's programs write.
  std::optional<std::string> work_dir;
  if (options_.launcher != nullptr) work_dir = options_.launcher->PrivilegedWorkDir();
  o.cache_path = files::Join(work_dir.value_or(options_.data_dir), "cache.db");
  o.report_port = ep.port;
  o.report_user = ep.user;
  o.report_pass = ep.pass;
  o.log_level = "warn";
  o.tun_name = std::string(kTunName);
  o.clash_port = ep.clash;
  o.clash_secret = ep.secret;
  {
    MutexLock lock(mu_);
    endpoints_ = ep;
    o.mode = mode_;
    o.bypass_process = bypass_process_;
  }

  auto generated = configgen::Generate(*profile, o);
  if (!generated) return generated.error();
  const std::string& config = generated->config;
  // Written aside and renamed over the old file: a failed write keeps the
  // previous configuration whole, and a link planted at the name is
  // replaced, never followed.
  Status st = files::WriteAtomic(ConfigPath(), config);
  if (!st) return st.error();
  // The checked profile: its secrets are the ones reports must hide.
  return StartConfig{.profile = std::move(generated->profile),
                     .endpoints = std::move(ep),
                     .digest = ConfigDigest(config)};
}

CoreEndpoints Runner::Endpoints() const {
  MutexLock lock(mu_);
  return endpoints_;
}

}  // namespace mirakon::runner
