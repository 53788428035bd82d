#include "hosts_file.h"

#include <gtest/gtest.h>

namespace mirakon::fakes::standin {
namespace {

TEST(HostsFileTest, FindsTheFirstAddressOfAName) {
  constexpr std::string_view kHosts =
      "# scene hosts\n"
      "127.0.0.1\tlocalhost\n"
      "127.0.0.1 www.gstatic.com cp.cloudflare.com   # the checks\n"
      "  ::1 ip6-localhost\n"
      "#127.0.0.9 commented.example\n"
      "127.0.0.2 www.gstatic.com\n"
      "10.0.0.1 lan.example\n"
      "lonely-address\n";
  struct Case {
    const char* name;
    const char* address;
  };
  constexpr Case kCases[] = {
      {"www.gstatic.com", "127.0.0.1"},    // the first line wins
      {"cp.cloudflare.com", "127.0.0.1"},  // an alias before a comment
      {"CP.Cloudflare.COM", "127.0.0.1"},  // names ignore ASCII case
      {"ip6-localhost", "::1"},            // leading blanks
      {"lan.example", "10.0.0.1"},         // any address: the caller judges it
      {"commented.example", ""},
      {"gstatic.com", ""},  // no suffix matching
      {"lonely-address", ""},
      {"127.0.0.1", ""},  // an address is not a name
      {"", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AddressInHosts(kHosts, c.name), c.address);
  }
}

TEST(HostsFileTest, UnreadableFileGivesNoAddress) {
  EXPECT_EQ(AddressFromHostsFile("localhost", "/nonexistent/hosts"), "");
}

}  // namespace
}  // namespace mirakon::fakes::standin
