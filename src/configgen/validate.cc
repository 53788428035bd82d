// The one gate every profile passes before it is stored or turned into a core
// configuration.

#include <arpa/inet.h>

#include <array>
#include <string_view>

#include <re2/re2.h>

#include "base/ascii.h"
#include "base/quote.h"
#include "configgen/profile.h"

namespace mirakon::configgen {
namespace {

constexpr std::string_view kFlow = "xtls-rprx-vision";

// Server names that belong to Microsoft's own services. REALITY borrows the
// target's TLS identity; these are refused by policy.
constexpr std::array<std::string_view, 20> kRefusedTargets = {
    "microsoft.com",       // corporate site
    "windows.com",         // operating system
    "windowsupdate.com",   // update service
    "outlook.com",         // mail
    "hotmail.com",         // consumer mail
    "live.com",            // consumer identity
    "microsoftonline.com", // business identity
    "office.com",          // office
    "office365.com",       // business office
    "bing.com",            // search portal
    "msn.com",             // news portal
    "azure.com",           // cloud platform
    "azureedge.net",       // content delivery
    "msecnd.net",          // content delivery
    "xbox.com",            // games
    "skype.com",           // messaging
    "visualstudio.com",    // developer tools
    "onedrive.com",        // file hosting
    "sharepoint.com",      // collaboration
    "msftconnecttest.com", // network-connectivity test
};

struct Patterns {
  RE2 uuid{"^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"};
  RE2 short_id{"^([0-9a-fA-F]{2}){0,8}$"};
  RE2 dns_name{
      "^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"};
};

const Patterns& CompiledPatterns() {
  static const Patterns* const kPatterns = new Patterns();
  return *kPatterns;
}

bool Matches(const RE2& re, const std::string& s) {
  // Every pattern carries its own "^" and "$", so a partial match covers the
  // whole text; RE2's "$" matches only at the very end, never before a final
  // line end.
  return RE2::PartialMatch(s, re);
}

bool IsBase64UrlKey(std::string_view key) {
  std::size_t count = 0;
  for (char c : key) {
    if (c == '\r' || c == '\n') continue;
    const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!alphabet) return false;
    ++count;
  }
  // 43 characters carry 258 bits: 32 bytes plus two free low bits.
  return count == 43;
}

bool UnderRefusedTarget(std::string_view name) {
  for (std::string_view t : kRefusedTargets) {
    if (name == t) return true;
    if (name.size() > t.size() && name.ends_with(t) && name[name.size() - t.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

}  // namespace

bool IsIPAddress(const std::string& s) {
  if (s.find('\0') != std::string::npos) return false;
  unsigned char buf[16];
  return ::inet_pton(AF_INET, s.c_str(), buf) == 1 || ::inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

Status Profile::Validate() {
  const Patterns& patterns = CompiledPatterns();
  if (server_port == 0) server_port = 443;
  if (server_port < 1 || server_port > 65535) return Invalid("server_port out of range");

  if (!IsIPAddress(server) && !Matches(patterns.dns_name, server)) {
    return Invalid("bad server host");
  }
  if (!Matches(patterns.uuid, uuid)) return Invalid("uuid must be a UUID");
  if (server_name.empty()) return Invalid("server_name (sni) required");

  std::string_view trimmed = server_name;
  if (trimmed.back() == '.') trimmed.remove_suffix(1);
  // Case folding is ASCII only: a DNS name is ASCII, and anything else fails
  // the pattern below anyway.
  std::string normalised = ascii::ToLower(trimmed);
  if (UnderRefusedTarget(normalised)) {
    return Invalid("REALITY target " + GoQuote(server_name) +
                   " is a Microsoft site; refused by policy");
  }
  if (!Matches(patterns.dns_name, normalised)) return Invalid("bad server_name");
  server_name = normalised;

  if (!IsBase64UrlKey(public_key)) {
    return Invalid("public_key must be a 32-byte base64url X25519 key");
  }
  if (!Matches(patterns.short_id, short_id)) {
    return Invalid("short_id must be 0-16 hex chars, even length");
  }
  if (!flow.empty() && flow != kFlow) return Invalid("flow must be " + std::string(kFlow));
  flow = kFlow;
  fingerprint = "chrome";
  return OkStatus();
}

}  // namespace mirakon::configgen
