/*
 * Tests the command-line parser on the forms it accepts, on help requests and on mistakes. For
 * each case it checks the parsed import and connect values, the exit status and the exact
 * standard-error text.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace mirakon::app {
namespace {

TEST(CommandLineTest, Accepted) {
  struct Case {
    std::vector<std::string> args;
    std::string import;
    bool connect;
  };
  // Single and double dashes are treated alike. A value can follow '=' or come as the next
  // argument, and "-import=" gives an empty import. A boolean flag takes values such as T, 0 or
  // false only after '='.
  const Case kCases[] = {
      {{"p"}, "", false},
      {{"p", "-import", "vless://x"}, "vless://x", false},
      {{"p", "--import=a=b"}, "a=b", false},
      {{"p", "-import", "-connect"}, "-connect", false},  // a value may look like an option
      {{"p", "-connect", "-import="}, "", true},
      {{"p", "--connect=false"}, "", false},
      {{"p", "-connect=T", "-import", "a", "-import", "b"}, "b", true},  // last one wins
      {{"p", "-connect=0"}, "", false},
      {{"p", "stray", "-bogus"}, "", false},       // stops at the first non-option
      {{"p", "--", "-bogus"}, "", false},          // and after "--"
      {{"p", "-", "-bogus"}, "", false},           // a lone dash is not an option
      {{"p", "-connect", "--", "-import", "x"}, "", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ParseOutcome out = ParseCommandLine(c.args);
    // An accepted command line must give options and leave the error text empty.
    ASSERT_TRUE(out.options) << out.stderr_text;
    EXPECT_EQ(out.options->import, c.import);
    EXPECT_EQ(out.options->connect, c.connect);
    EXPECT_EQ(out.stderr_text, "");
  }
}

TEST(CommandLineTest, HelpAndMistakes) {
  const std::string usage =
      "Usage of ./mirakon-vpn:\n"
      "  -connect\n    \tconnect on start\n"
      "  -import string\n    \timport a profile (vless:// link or JSON file) and exit\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string first_line;  // empty: the usage listing alone
  };
  // A help flag exits with 0 and the usage alone, even with a value such as "=false" or after
  // other flags. Every mistake exits with 2 and puts one error line before the usage.
  const Case kCases[] = {
      {{"-h"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"-h=false"}, 0, ""},
      {{"-help=1"}, 0, ""},
      {{"-connect", "-h"}, 0, ""},
      {{"-x"}, 2, "flag provided but not defined: -x"},
      {{"--nope=1"}, 2, "flag provided but not defined: -nope"},
      {{"-import"}, 2, "flag needs an argument: -import"},
      {{"-connect=yes"}, 2, "invalid boolean value \"yes\" for -connect: parse error"},
      {{"-connect=\"q\""}, 2, "invalid boolean value \"\\\"q\\\"\" for -connect: parse error"},
      {{"---x"}, 2, "bad flag syntax: ---x"},
      {{"-=x"}, 2, "bad flag syntax: -=x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // The program name comes first, which is why the usage begins with "Usage of ./mirakon-vpn:".
    std::vector<std::string> args = {"./mirakon-vpn"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ParseOutcome out = ParseCommandLine(args);
    EXPECT_FALSE(out.options);
    EXPECT_EQ(out.exit_status, c.status);
    EXPECT_EQ(out.stderr_text, c.first_line.empty() ? usage : c.first_line + "\n" + usage);
  }
}

}  // namespace
}  // namespace mirakon::app
