#include <string>
#include <string_view>
#include <vector>

#include "base/quote.h"
#include "platform/launcher.h"

namespace mirakon::platform {
namespace {

// Run by osascript as root through `do shell script`, which takes no
// arguments: the values are pasted in shell-quoted. %1 data folder, %2 the
// core's command line, %3 log path, %4 stop path, %5 this program's process
// id. One line per step:
//  1 names; 2 restore (put a saved backup back, flush caches); 3 undo a
//  launcher that did not finish; 4 list enabled services that have a device;
//  5 save their DNS servers (never our own 172.19.0.2); 6 start the core;
//  7 wait for its interface; 8 if it runs, make the backup active and point
//  every service at the core; 9 stop the core on the stop file or when this
//  program is gone; 10 restore and clean up.
// The backup becomes ".dns_backup" only once the DNS servers are changed, so
// a core that dies early leaves the settings and no backup behind.
constexpr std::string_view kLauncherScript =
    R"(D=%1; B="$D/.dns_backup"; T=$(printf '\t'); NS=/usr/sbin/networksetup)" "\n"
    R"(restore() { [ -f "$B" ] || return 0; while IFS="$T" read -r n r; do [ -n "$n" ] && "$NS" -setdnsservers "$n" $r >/dev/null 2>&1 </dev/null; done <"$B"; rm -f "$B"; dscacheutil -flushcache 2>/dev/null; killall -HUP mDNSResponder 2>/dev/null; })" "\n"
    R"(restore; rm -f %4)" "\n"
    R"("$NS" -listnetworkserviceorder 2>/dev/null </dev/null | awk '/^\(\*\) /{p="";next} /^\([0-9]+\) /{p=$0;sub(/^\([0-9]+\) /,"",p);next} /Device: [a-z]/{if(p!="")print p;p=""}' >"$B.tmp"; : >"$B.new")" "\n"
    R"(while IFS= read -r n; do v=$("$NS" -getdnsservers "$n" 2>/dev/null </dev/null | grep -E '^[0-9a-fA-F:.]+$' | grep -v '^172\.19\.0\.2$' | tr '\n' ' '); [ -n "$v" ] || v=Empty; printf '%s\t%s\n' "$n" "$v" >>"$B.new"; done <"$B.tmp"; rm -f "$B.tmp")" "\n"
    R"(%2 >>%3 2>&1 & S=$!)" "\n"
    R"(i=0; while [ "$i" -lt 30 ] && kill -0 "$S" 2>/dev/null; do ifconfig 2>/dev/null | grep -qF 'inet 172.19.0.1 ' && break; sleep 1; i=$((i+1)); done)" "\n"
    R"(if kill -0 "$S" 2>/dev/null; then mv -f "$B.new" "$B"; while IFS="$T" read -r n r; do [ -n "$n" ] && "$NS" -setdnsservers "$n" 172.19.0.2 >/dev/null 2>&1 </dev/null; done <"$B"; dscacheutil -flushcache 2>/dev/null; killall -HUP mDNSResponder 2>/dev/null; fi)" "\n"
    R"(while kill -0 "$S" 2>/dev/null; do if [ -e %4 ] || ! kill -0 %5 2>/dev/null; then kill "$S"; break; fi; sleep 1; done)" "\n"
    R"(wait "$S"; restore; rm -f "$B.new" %4)" "\n";

// Replaces %1..%5 in one pass, so a value that itself holds "%2" stays as
// it is.
std::string FillScript(std::string_view tmpl, const std::string (&values)[5]) {
  std::string out;
  out.reserve(tmpl.size() + 512);
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size() && tmpl[i + 1] >= '1' && tmpl[i + 1] <= '5') {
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
      : StopFileLauncher(std::move(options), "osascript", "/usr/bin/osascript") {}

 private:
  std::vector<std::string> RunnerArgs(const Command& core, const Launch& launch) const override {
    std::string core_line;
    const std::vector<std::string> path_only{core.path};
    for (const std::string& arg : core.args.empty() ? path_only : core.args) {
      if (!core_line.empty()) core_line.push_back(' ');
      core_line += ShellQuote(arg);
    }
    const std::string values[5] = {
        ShellQuote(launch.data_dir), core_line, ShellQuote(launch.log_path),
        ShellQuote(launch.stop_path), std::to_string(launch.app_pid),
    };
    std::string program = "do shell script ";
    program += Asq(FillScript(kLauncherScript, values));
    program += " with prompt \"";
    program += kAdminPrompt;
    program += "\" with administrator privileges";
    return {"-e", std::move(program)};
  }
};

}  // namespace

std::unique_ptr<Launcher> NewMacLauncher(LauncherOptions options) {
  return std::make_unique<MacLauncher>(std::move(options));
}

}  // namespace mirakon::platform
