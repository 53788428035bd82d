// mirakon-diag config: the core configuration the app would write for a
// profile and a set of options, byte for byte.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "configgen/generate.h"
#include "configgen/profile.h"
#include "diag/commands.h"

namespace mirakon::diag {
namespace {

constexpr const char* kUsage =
    "usage: mirakon-diag config [--platform P] [--mode M] [--bypass NAME]... "
    "[--exclude-package NAME]... [--report-port N] [--report-user U] [--report-pass P] "
    "[--clash-port N] [--clash-secret S] [--tun-name T] [--notun] [--notun-port N] "
    "[--log-level L] [--ruleset-dir D] [--cache-path C] TEXT_OR_FILE\n";

using configgen::Options;

enum class Kind { kText, kList, kNumber, kSwitch };

struct Flag {
  const char* name;
  Kind kind;
  std::string Options::*text = nullptr;
  std::vector<std::string> Options::*list = nullptr;
  std::int64_t Options::*number = nullptr;
  bool Options::*on = nullptr;
};

const Flag kFlags[] = {
    {"platform", Kind::kText, &Options::platform},
    {"mode", Kind::kText, &Options::mode},
    {"bypass", Kind::kList, nullptr, &Options::bypass_process},
    {"exclude-package", Kind::kList, nullptr, &Options::exclude_package},
    {"report-port", Kind::kNumber, nullptr, nullptr, &Options::report_port},
    {"report-user", Kind::kText, &Options::report_user},
    {"report-pass", Kind::kText, &Options::report_pass},
    {"clash-port", Kind::kNumber, nullptr, nullptr, &Options::clash_port},
    {"clash-secret", Kind::kText, &Options::clash_secret},
    {"tun-name", Kind::kText, &Options::tun_name},
    {"notun", Kind::kSwitch, nullptr, nullptr, nullptr, &Options::no_tun},
    {"notun-port", Kind::kNumber, nullptr, nullptr, &Options::no_tun_port},
    {"log-level", Kind::kText, &Options::log_level},
    {"ruleset-dir", Kind::kText, &Options::rule_set_dir},
    {"cache-path", Kind::kText, &Options::cache_path},
};

const Flag* FindFlag(std::string_view name) {
  for (const Flag& f : kFlags) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

std::optional<std::int64_t> ParseInt(std::string_view s) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

int Bad(const std::string& why) {
  std::cerr << "mirakon-diag config: " << why << "\n" << kUsage;
  return 2;
}

}  // namespace

int ConfigCommand(Args args) {
  Options options;
  std::optional<std::string> input;
  bool flags_done = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (flags_done || arg.size() < 2 || arg.rfind("-", 0) != 0) {
      if (input) return Bad("more than one TEXT_OR_FILE");
      input = arg;
      continue;
    }
    if (arg == "--") {
      flags_done = true;
      continue;
    }
    if (arg.rfind("--", 0) != 0) return Bad("unknown flag " + arg);
    std::string_view body = std::string_view(arg).substr(2);
    std::optional<std::string> value;
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      value = std::string(body.substr(eq + 1));
      body = body.substr(0, eq);
    }
    const Flag* flag = FindFlag(body);
    if (flag == nullptr) return Bad("unknown flag --" + std::string(body));
    if (flag->kind == Kind::kSwitch) {
      if (value && *value != "true" && *value != "false") {
        return Bad("--" + std::string(body) + " takes true or false, not \"" + *value + "\"");
      }
      options.*(flag->on) = !value || *value == "true";
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return Bad("--" + std::string(body) + " needs a value");
      value = args[++i];
    }
    switch (flag->kind) {
      case Kind::kText:
        options.*(flag->text) = *value;
        break;
      case Kind::kList:
        (options.*(flag->list)).push_back(*value);
        break;
      case Kind::kNumber: {
        auto n = ParseInt(*value);
        if (!n) return Bad("--" + std::string(body) + " needs an integer, not \"" + *value + "\"");
        options.*(flag->number) = *n;
        break;
      }
      case Kind::kSwitch:
        break;
    }
  }
  if (!input) return Bad("TEXT_OR_FILE required");

  auto profile = configgen::ParseAny(files::ContentOrText(*input));
  if (!profile) {
    std::cerr << profile.error().text() << "\n";
    return 1;
  }
  auto config = configgen::Generate(*profile, options);
  if (!config) {
    std::cerr << config.error().text() << "\n";
    return 1;
  }
  std::fwrite(config->data(), 1, config->size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace mirakon::diag
