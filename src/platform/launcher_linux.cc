#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "platform/launcher_internal.h"

namespace mirakon::platform {

const std::string_view kLinuxHelperPath = MIRAKON_LINUX_HELPER;
const std::string_view kLinuxConfigCheckPath = MIRAKON_LINUX_CONFIG_CHECK;

namespace {

// Run by pkexec as root. pkexec passes arguments through untouched, so the
// values arrive as positional parameters and need no quoting: $1 the app's
// configuration, $2 its digest, $3 stop file, $4 this program's process id,
// then the core's command; the root-owned folder S is set before this text
// runs. After the checks it starts the core with this program's output pipe,
// which pkexec keeps, so the core's lines reach the caller as on a direct
// start; it never opens a file in the user's folder. Like the macOS script it
// ends the core when the stop file appears or when this program is gone. It
// leaves DNS alone: the core's virtual interface takes the system's queries
// itself, and there is no one tool to save and restore resolver settings
// across Linux systems.
//
// With "repair" as $1 the same script runs in its second mode: $2 the core's
// interface name. Under the same folder checks and lock, and only while no
// core of ours runs, it removes that interface if it is still there as a tun
// device with the core's address, and says so in one line (kRepairMarker).
constexpr char kLinuxHead[] =
    R"sh(if [ "${1:-}" = repair ]; then M=repair; N=${2:-}; else M=run; C=$1; H=$2; F=$3; A=$4; shift 4; fi; set -f; umask 077)sh" "\n"
    R"sh(ours() { grep -q mirakon-launcher "/proc/$1/cmdline" 2>/dev/null; }; sha() { sha256sum; }; cleanup() { rm -f "$Y"; })sh" "\n";
// Opens the repair mode's branch; kRefuseWhileCoreRuns and kLinuxRepairEnd
// follow.
constexpr char kLinuxRepair[] =
    R"sh(if [ "$M" = repair ]; then [ $# -eq 2 ] || refuse "repair takes an interface name"; case $N in '' | . | .. | -* | *[!A-Za-z0-9_.-]*) refuse "not an interface name: $N" ;; esac; [ ${#N} -le 15 ] || refuse "not an interface name: $N")sh" "\n";
constexpr char kLinuxRepairEnd[] =
    R"sh(if ip -d -o link show dev "$N" 2>/dev/null | grep -q ' tun type tun ' && ip -4 -o addr show dev "$N" 2>/dev/null | grep -qF ' inet 172.19.0.1/'; then ip link delete dev "$N" || refuse "cannot remove the interface $N"; echo "mirakon-repair: removed $N"; else echo 'mirakon-repair: nothing'; fi; exit 0; fi)sh" "\n";
constexpr char kLinuxStart[] = R"sh("$@" & P=$!)sh" "\n";

// The script text passed to `sh -c`: the folder is its first argument.
constexpr char kScriptFolderArg[] = "S=$1; shift\n";

// The installed helper is a fixed program that anyone in the session may run
// while polkit keeps an administrator's authorization, with any arguments:
// unlike the script text, which the password covers, its arguments are
// untrusted. So its folder is fixed when it is built, and it starts nothing
// but a root-owned core program named sing-box, on the private copy of a
// configuration the caller owns, with the command line the app builds.
//  1 a process id, an absolute stop file, a caller named by pkexec
//  2 the configuration: the caller's own regular file, not a link
//  3 the core: a plain absolute path ending in sing-box; it and every folder
//    above it owned by root, no link, none writable by others unless sticky
//  4 the core's arguments: exactly what the app's start builds, rewritten to
//    the root-owned folder
constexpr char kHelperChecks[] =
    R"sh(case $A in ''|*[!0-9]*) refuse "not a process id: $A" ;; esac; case $F in /*) ;; *) refuse "the stop file's path is not absolute: $F" ;; esac; case ${PKEXEC_UID:-} in ''|*[!0-9]*) refuse "no calling user" ;; esac)sh" "\n"
    R"sh(case $C in /*) ;; *) refuse "the configuration path is not absolute: $C" ;; esac; { [ -f "$C" ] && [ ! -L "$C" ] && find "$C" -prune -user "$PKEXEC_UID" | grep -q .; } || refuse "the configuration is not the caller's own file: $C")sh" "\n"
    R"sh(case ${1:-} in *//* | */./* | */../*) refuse "not the core program: $1" ;; /*/sing-box) ;; *) refuse "not the core program: ${1:-}" ;; esac; d=$1; while [ -n "$d" ]; do { [ ! -L "$d" ] && ! find "$d" -prune \( ! -user 0 -o \( -perm -020 -o -perm -002 \) ! -perm -1000 \) 2>/dev/null | grep -q .; } || refuse "the core program or a folder above it is not root's alone: $d"; d=${d%/*}; done)sh" "\n"
    R"sh({ [ $# -eq 6 ] || { [ $# -eq 7 ] && [ "$7" = --disable-color ]; }; } && [ "$2" = run ] && [ "$3" = -c ] && [ "$4" = "$S/config.json" ] && [ "$5" = -D ] && [ "$6" = "$S/core" ] || refuse "unexpected arguments for the core")sh" "\n";

// Run on the root-owned copy Y once its digest matched, never on the
// caller's file, which could change between a check and the core's read. The
// configuration is the caller's too: the checker V lets through only what
// the app writes, so the core as root writes, reads and serves no file and
// listens on no address the caller picks. A missing or crashing checker
// refuses as well.
constexpr char kHelperConfigCheck[] =
    R"sh(r=$("$V" "$S" "$Y" 2>&1) || refuse "$(printf '%s\n' "${r:-the configuration could not be checked}" | head -n 1)")sh" "\n";

// One assembly for both forms and both modes, so the helper is the script
// text with its folder fixed and its arguments checked, never a second copy.
std::string LinuxScript(std::string_view folder_line, bool installed) {
  std::string script(folder_line);
  if (installed) {
    // The helper's checks use refuse before the shared text defines it again,
    // the same way.
    script += "refuse() { printf '%s%s\\n' " + ShellQuote(kRefusalMarker) + " \"$1\" >&2; exit " +
              std::to_string(kRefusedStatus) + "; }\n";
  }
  script += kLinuxHead;
  if (installed) {
    // Before the root folder is touched; a repair names only an interface,
    // which its own branch checks.
    script += "if [ \"$M\" = run ]; then\n";
    script += kHelperChecks;
    script += "fi\n";
  }
  script += kRootLock;
  script += kLinuxRepair;
  script += kRefuseWhileCoreRuns;
  script += kLinuxRepairEnd;
  script += kCoreChecks;
  if (installed) script += kHelperConfigCheck;
  script += kLinuxStart;
  script += kWatchCore;
  return script;
}

bool RootOnly(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & 022) == 0; }

// Checked here too, so a bad name never reaches the password prompt; the
// script checks it again.
bool IsInterfaceName(std::string_view name) {
  if (name.empty() || name.size() > 15 || name == "." || name == ".." || name.front() == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

class LinuxLauncher final : public StopFileLauncher {
 public:
  explicit LinuxLauncher(LauncherOptions options)
      : StopFileLauncher(std::move(options), "pkexec", "/usr/bin/pkexec", kLinuxStateDir) {}

 private:
  std::vector<std::string> RunnerArgs(const Launch& launch) const override {
    std::vector<std::string> args = ScriptCommand(launch.state_dir);
    for (const std::string& value :
         {launch.config_path, launch.digest, launch.stop_path, std::to_string(launch.app_pid)}) {
      args.push_back(value);
    }
    args.insert(args.end(), launch.core_args.begin(), launch.core_args.end());
    return args;
  }

  // What pkexec runs, before the script's own arguments: the installed
  // helper, which has its folder built in (pkexec finds the polkit action
  // that keeps the authorization by the helper's path), or a shell with the
  // script text and the folder as its first argument.
  std::vector<std::string> ScriptCommand(const std::string& state_dir) const {
    const std::string helper = options().linux_helper.value_or(std::string(kLinuxHelperPath));
    if (!helper.empty() && IsRootOwnedHelper(helper)) return {helper};
    return {"/bin/sh", "-c", LinuxScript(kScriptFolderArg, false), "mirakon-launcher", state_dir};
  }

  Result<std::vector<std::string>> RepairArgs(const std::string& state_dir, std::string_view tun_name,
                                              bool /*as_root*/) const override {
    if (!IsInterfaceName(tun_name)) return Error("not an interface name: " + std::string(tun_name));
    // pkexec's arguments are a whole command line already; as root it runs
    // without pkexec.
    std::vector<std::string> args = ScriptCommand(state_dir);
    args.push_back("repair");
    args.push_back(std::string(tun_name));
    return args;
  }
};

}  // namespace

std::string LinuxHelperScript(std::string_view state_dir, std::string_view config_check) {
  // pkexec already runs it with a clean environment; the helper does not
  // count on that.
  std::string first = "#!/bin/sh\nPATH=/usr/sbin:/usr/bin:/sbin:/bin; export PATH; S=" + ShellQuote(state_dir) +
                      "; V=" + ShellQuote(config_check) + "\n";
  return LinuxScript(first, true);
}

bool IsRootOwnedHelper(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  struct stat st;
  std::string prefix;
  std::size_t start = 1;
  while (true) {
    // The folders above: a link or a folder another user may write could
    // swap the file. A sticky folder (/tmp) lets no one rename root's entries.
    if (::lstat(prefix.empty() ? "/" : prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) {
      return false;
    }
    if ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) return false;
    std::size_t slash = path.find('/', start);
    std::string_view name = std::string_view(path).substr(start, slash == std::string::npos ? slash : slash - start);
    if (name.empty() || name == "." || name == "..") return false;
    prefix += "/";
    prefix += name;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && RootOnly(st);
}

std::unique_ptr<Launcher> NewLinuxLauncher(LauncherOptions options) {
  return std::make_unique<LinuxLauncher>(std::move(options));
}

}  // namespace mirakon::platform
