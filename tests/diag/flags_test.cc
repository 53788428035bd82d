/*
 * ParseFlags reads command arguments against a FlagDef table and returns positionals and (name,
 * value) options in the order given. On a usage error it writes "mirakon-diag <command>: <why>"
 * and a usage line to stderr. ReadFlags reaches the same outcome but returns the reason as error
 * text and prints nothing. All and Last read a name's repeated values from the result.
 */
#include "diag/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mirakon::diag {
namespace {

using Options = std::vector<std::pair<std::string, std::string>>;
using Strings = std::vector<std::string>;

// The second member tells whether an option takes a value: mode and bypass do, and notun is a
// switch.
constexpr FlagDef kDefs[] = {{"mode", true}, {"bypass", true}, {"notun", false}};

TEST(FlagsTest, Rules) {
  struct Case {
    const char* name;
    Strings args;
    Strings positional;
    Options options;
  };
  // A switch alone records "true", and "--notun=false" records "false" as text. A value given
  // apart is taken even when it starts with a dash. "--" ends option reading, "-" alone is
  // positional, and so is a dash followed by a digit ("-1", "-20x"), whereas "-x1" in the next
  // test is an unknown option.
  const Case kCases[] = {
      {"value apart and joined",
       {"--mode", "global", "--bypass=ssh"},
       {},
       {{"mode", "global"}, {"bypass", "ssh"}}},
      {"options around positionals",
       {"a", "--mode=x", "b", "--notun"},
       {"a", "b"},
       {{"mode", "x"}, {"notun", "true"}}},
      {"switch with a value",
       {"--notun=false", "--notun=true"},
       {},
       {{"notun", "false"}, {"notun", "true"}}},
      {"joined value may be empty or hold =",
       {"--mode=", "--bypass=a=b"},
       {},
       {{"mode", ""}, {"bypass", "a=b"}}},
      {"a value apart may start with a dash", {"--mode", "--notun"}, {}, {{"mode", "--notun"}}},
      {"-- ends options", {"--notun", "--", "--mode", "-x"}, {"--mode", "-x"}, {{"notun", "true"}}},
      {"a lone dash is positional", {"-", "--bypass", "x"}, {"-"}, {{"bypass", "x"}}},
      {"a negative number is positional",
       {"-1", "--notun", "-20x"},
       {"-1", "-20x"},
       {{"notun", "true"}}},
      {"repeats kept in order",
       {"--bypass", "a", "--bypass", "b"},
       {},
       {{"bypass", "a"}, {"bypass", "b"}}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseFlags(c.args, kDefs, "test", "test [OPTIONS]");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->positional, c.positional);
    EXPECT_EQ(parsed->options, c.options);
  }
}

TEST(FlagsTest, UsageErrors) {
  struct Case {
    const char* name;
    Strings args;
    const char* why;
  };
  // Only exact names count, so "--mod=x" is not taken as a prefix of mode.
  const Case kCases[] = {
      {"unknown long", {"--platform=linux"}, "unknown option --platform"},
      {"unknown short", {"-m", "x"}, "unknown option -m"},
      {"dash letter digit", {"-x1"}, "unknown option -x1"},
      {"missing value", {"a", "--mode"}, "--mode needs a value"},
      {"switch with a bad value", {"--notun=yes"}, "--notun takes true or false, not \"yes\""},
      {"prefix of a name", {"--mod=x"}, "unknown option --mod"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    auto parsed = ParseFlags(c.args, kDefs, "test", "test [OPTIONS]");
    // The captured text must be exactly the reason line and then the usage line built from the
    // last two ParseFlags arguments.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(parsed);
    EXPECT_EQ(
        err, std::string("mirakon-diag test: ") + c.why + "\nusage: mirakon-diag test [OPTIONS]\n");
  }
}

// The quiet reader gives the same outcome, and says why without printing.
TEST(FlagsTest, ReadFlagsPrintsNothing) {
  ::testing::internal::CaptureStderr();
  auto bad = ReadFlags(Strings{"a", "--mode"}, kDefs);
  // "-5" is a positional, not an option.
  auto good = ReadFlags(Strings{"-5", "--mode=x"}, kDefs);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "--mode needs a value");
  ASSERT_TRUE(good);
  EXPECT_EQ(good->positional, (Strings{"-5"}));
  EXPECT_EQ(good->options, (Options{{"mode", "x"}}));
}

TEST(FlagsTest, AllAndLast) {
  // Values given apart and joined land in the same list. All keeps their order, Last returns the
  // final one, and an absent name gives nullopt and an empty list.
  auto parsed = ParseFlags(Strings{"--bypass", "a", "--mode=x", "--bypass=b"}, kDefs, "test", "u");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->All("bypass"), (Strings{"a", "b"}));
  EXPECT_EQ(parsed->Last("bypass"), "b");
  EXPECT_EQ(parsed->Last("notun"), std::nullopt);
  EXPECT_TRUE(parsed->All("notun").empty());
}

}  // namespace
}  // namespace mirakon::diag
