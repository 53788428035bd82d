// Arbitrary profiles and options, and now and then a damaged template, fed
// to the generator: it must never crash, every document it returns must
// decode as JSON, and the same inputs must give the same bytes.
//
// Input: lines of "field=value" (unknown fields ignored; "bypass" and
// "exclude" may repeat). A line "--template--" ends them; the rest of the
// input is then used as the template text.
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/json.h"
#include "configgen/generate.h"
#include "configgen/template.h"

namespace {

using mirakon::configgen::Options;
using mirakon::configgen::Profile;

std::int64_t Number(std::string_view v) {
  std::int64_t n = 0;
  std::from_chars(v.data(), v.data() + v.size(), n);
  return n;
}

void Set(Profile& p, Options& o, std::string_view key, std::string_view v) {
  const std::string s(v);
  if (key == "server") p.server = s;
  else if (key == "port") p.server_port = Number(v);
  else if (key == "uuid") p.uuid = s;
  else if (key == "sni") p.server_name = s;
  else if (key == "pbk") p.public_key = s;
  else if (key == "sid") p.short_id = s;
  else if (key == "flow") p.flow = s;
  else if (key == "fp") p.fingerprint = s;
  else if (key == "platform") o.platform = s;
  else if (key == "ruleset") o.rule_set_dir = s;
  else if (key == "cache") o.cache_path = s;
  else if (key == "rport") o.report_port = Number(v);
  else if (key == "ruser") o.report_user = s;
  else if (key == "rpass") o.report_pass = s;
  else if (key == "log") o.log_level = s;
  else if (key == "tun") o.tun_name = s;
  else if (key == "notun") o.no_tun = !v.empty();
  else if (key == "notunport") o.no_tun_port = Number(v);
  else if (key == "mode") o.mode = s;
  else if (key == "bypass") o.bypass_process.push_back(s);
  else if (key == "exclude") o.exclude_package.push_back(s);
  else if (key == "clash") o.clash_port = Number(v);
  else if (key == "secret") o.clash_secret = s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Profile profile;
  Options options;
  std::string_view template_text = mirakon::configgen::ConfigTemplate();
  while (!in.empty()) {
    const std::size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
    if (line == "--template--") {
      template_text = in;
      break;
    }
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos) Set(profile, options, line.substr(0, eq), line.substr(eq + 1));
  }

  auto out = mirakon::configgen::GenerateFromTemplate(template_text, profile, options);
  auto second = mirakon::configgen::GenerateFromTemplate(template_text, profile, options);
  if (out.has_value() != second.has_value()) std::abort();
  if (!out) return 0;
  if (out->config != second->config || out->profile != second->profile) std::abort();
  if (!mirakon::json::Parse(out->config)) std::abort();
  return 0;
}
