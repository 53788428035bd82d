#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "platform/launcher_internal.h"

namespace mirakon::platform {
namespace {

// Run by osascript as root through `do shell script`, which takes no
// arguments: the values are pasted in shell-quoted. %1 root-owned folder,
// %2 the app's configuration, %3 its digest, %4 stop file, %5 this program's
// process id, %6 core.log, %7 this program's user id, %8 the core's command
// line. Lines:
//  1-2 values and names; B, the DNS backup, has one fixed name in the
//    root-owned folder so the next launch finds a killed launch's backup.
//  3 helpers: flush the caches; dnsok accepts only "Empty" or addresses.
//  4 restore: put a saved backup back, word-split with globbing off (set -f)
//    and each value checked, then flush; R counts the services put back.
//  then the root-side checks (kRootChecks);
//  a undo a launcher that did not finish: put its backup back, then remove
//    the working files it left (only this launch holds the lock now);
//  b list enabled services that have a device; c save their DNS servers
//    (never our own 172.19.0.2) into this launch's own working file;
//  d the core's output goes through a FIFO in the root-owned folder to a
//    writer started with the user's id that appends to core.log, so root
//    never opens the user's files (if the writer cannot start, the output
//    is drained, so the core never blocks); the writer keeps nothing of the
//    script's own output open, which `do shell script` reads to its end;
//    e start the core;
//  f wait for its interface; g if it runs, make the backup active and point
//    every service at the core;
//  then stop the core on the stop file or when this program is gone
//  (kWatchCore); h restore.
// The backup becomes ".dns_backup" only once the DNS servers are changed, so
// a core that dies early leaves the settings and no backup behind.
// A network repair runs the same script in a shorter form: line 1 with only
// the folder, lines 2-4, the folder and lock checks (kRootLock), then
// kMacRepair.
constexpr char kMacValues[] =
    R"sh(set -f; umask 077; S=%1; C=%2; H=%3; F=%4; A=%5; L=%6; U=%7; set -- %8)sh" "\n";
constexpr char kMacRepairValues[] = R"sh(set -f; umask 077; S=%1)sh" "\n";
constexpr char kMacHead[] =
    R"sh(NS=/usr/sbin/networksetup; B="$S/.dns_backup"; T=$(printf '\t'); ours() { ps -ww -o command= -p "$1" 2>/dev/null | grep -q mirakon-launcher; }; sha() { shasum -a 256; }; cleanup() { rm -f "$B.$$.tmp" "$B.$$.new" "$Y" "$Q"; })sh" "\n"
    R"sh(flush() { dscacheutil -flushcache 2>/dev/null; killall -HUP mDNSResponder 2>/dev/null; }; dnsok() { [ "$*" = Empty ] && return 0; [ $# -gt 0 ] || return 1; for a; do case $a in *[!0-9a-fA-F:.]*) return 1 ;; esac; done; })sh" "\n"
    R"sh(restore() { R=0; [ -f "$B" ] || return 0; while IFS="$T" read -r n r; do [ -n "$n" ] && dnsok $r && "$NS" -setdnsservers "$n" $r >/dev/null 2>&1 </dev/null && R=$((R+1)); done <"$B"; rm -f "$B"; flush; })sh" "\n";
constexpr char kMacRun[] =
    R"sh(restore)sh" "\n"
    R"sh(find "$S" -maxdepth 1 \( -name '.dns_backup.*.tmp' -o -name '.dns_backup.*.new' -o -name 'core.*.out' \) -exec rm -f {} + 2>/dev/null)sh" "\n"
    R"sh("$NS" -listnetworkserviceorder 2>/dev/null </dev/null | awk '/^\(\*\) /{p="";next} /^\([0-9]+\) /{p=$0;sub(/^\([0-9]+\) /,"",p);next} /Device: [a-z]/{if(p!="")print p;p=""}' >"$B.$$.tmp"; : >"$B.$$.new")sh" "\n"
    R"sh(while IFS= read -r n; do v=$("$NS" -getdnsservers "$n" 2>/dev/null </dev/null | grep -E '^[0-9a-fA-F:.]+$' | grep -v '^172\.19\.0\.2$' | tr '\n' ' '); [ -n "$v" ] || v=Empty; printf '%s\t%s\n' "$n" "$v" >>"$B.$$.new"; done <"$B.$$.tmp"; rm -f "$B.$$.tmp")sh" "\n"
    R"sh(Q="$S/core.$$.out"; rm -f "$Q"; mkfifo -m 600 "$Q" || refuse "cannot create $Q"; { sudo -n -u "#$U" -- /bin/sh -c 'exec cat >>"$1"' mirakon-log "$L" || cat; } <"$Q" >/dev/null 2>&1 &)sh" "\n"
    R"sh("$@" >"$Q" 2>&1 & P=$!)sh" "\n"
    R"sh(i=0; while [ "$i" -lt 30 ] && kill -0 "$P" 2>/dev/null; do ifconfig 2>/dev/null | grep -qF 'inet 172.19.0.1 ' && break; sleep 1; i=$((i+1)); done)sh" "\n"
    R"sh(if kill -0 "$P" 2>/dev/null; then mv -f "$B.$$.new" "$B"; while IFS="$T" read -r n r; do [ -n "$n" ] && "$NS" -setdnsservers "$n" 172.19.0.2 >/dev/null 2>&1 </dev/null; done <"$B"; flush; fi)sh" "\n";
constexpr char kMacEnd[] = R"sh(restore)sh" "\n";
// A repair, once no launch runs: the caches are flushed even without a
// backup (restore flushes after one), and the count is the last line.
constexpr char kMacRepair[] = R"sh([ -f "$B" ] || flush; restore; echo "mirakon-repair: restored $R")sh" "\n";

// Replaces %1..%8 in one pass, so a value that itself holds "%2" stays as
// it is.
std::string FillScript(std::string_view tmpl, const std::string (&values)[8]) {
  std::string out;
  out.reserve(tmpl.size() + 512);
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] >= '1' && tmpl[i + 1] <= '8') {
      out += values[tmpl[i + 1] - '1'];
      ++i;
    } else {
      out.push_back(tmpl[i]);
    }
  }
  return out;
}

class MacLauncher final : public StopFileLauncher {
 public:
  explicit MacLauncher(LauncherOptions options)
      : StopFileLauncher(std::move(options), "osascript", "/usr/bin/osascript", kMacStateDir) {}

 private:
  std::vector<std::string> RunnerArgs(const Launch& launch) const override {
    std::string core_line;
    for (const std::string& arg : launch.core_args) {
      if (!core_line.empty()) core_line.push_back(' ');
      core_line += ShellQuote(arg);
    }
    const std::string values[8] = {
        ShellQuote(launch.state_dir), ShellQuote(launch.config_path), ShellQuote(launch.digest),
        ShellQuote(launch.stop_path), std::to_string(launch.app_pid), ShellQuote(launch.log_path),
        std::to_string(launch.user_id), core_line,
    };
    // Only line 1 holds placeholders; the rest is pasted as it is.
    std::string script = FillScript(kMacValues, values);
    script += kMacHead;
    script += kRootChecks;
    script += kMacRun;
    script += kWatchCore;
    script += kMacEnd;
    return {"-e", Program(script)};
  }

  // The interface needs no removal here: macOS numbers the core's utun
  // itself and drops it with the core.
  Result<std::vector<std::string>> RepairArgs(const std::string& state_dir, std::string_view /*tun_name*/,
                                              bool as_root) const override {
    const std::string values[8] = {ShellQuote(state_dir)};
    std::string script = FillScript(kMacRepairValues, values);
    script += kMacHead;
    script += kRootLock;
    script += kRefuseWhileCoreRuns;
    script += kMacRepair;
    if (as_root) return std::vector<std::string>{"/bin/sh", "-c", std::move(script)};
    return std::vector<std::string>{"-e", Program(script)};
  }

  // The script as osascript runs it with administrator privileges, behind
  // the password dialog.
  std::string Program(const std::string& script) const {
    std::string program = "do shell script ";
    program += AppleScriptQuote(script);
    program += " with prompt ";
    program += AppleScriptQuote(options().admin_prompt);
    program += " with administrator privileges";
    return program;
  }
};

}  // namespace

std::unique_ptr<Launcher> NewMacLauncher(LauncherOptions options) {
  return std::make_unique<MacLauncher>(std::move(options));
}

}  // namespace mirakon::platform
