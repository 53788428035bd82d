/*
 * Table-checks GoQuote, which wraps text in double quotes and escapes quotes, backslashes, control
 * bytes, invalid bytes and some invisible Unicode runes, and ShellQuote, which wraps text in
 * single quotes for a POSIX shell.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

namespace mirakon {
namespace {

TEST(GoQuoteTest, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case kCases[] = {
      {"", "\"\""},
      {"Auto", "\"Auto\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl\r", "\"tab\\there\\nnl\\r\""},
      {"\a\b\f\v", "\"\\a\\b\\f\\v\""},
      {"\x01\x7f", "\"\\x01\\x7f\""},
      {"bad\xff", "\"bad\\xff\""},
      {"中文 ok", "\"中文 ok\""},
      {"\u00a0\u3000\u200b", "\"\\u00a0\\u3000\\u200b\""},
      {"\U000F0000", "\"\\U000f0000\""},
      {"WWW.Bing.COM.", "\"WWW.Bing.COM.\""},
  };
  for (const auto& c : kCases) {
    // Each failure is tagged with the input that produced it.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(GoQuote(c.in), c.want);
  }
}

TEST(ShellQuoteTest, WrapsAndEscapesSingleQuotes) {
  EXPECT_EQ(ShellQuote(""), "''");
  EXPECT_EQ(ShellQuote("a b"), "'a b'");
  // A single quote can't appear inside single quotes, so it closes the quoting, adds an escaped
  // quote and reopens.
  EXPECT_EQ(ShellQuote("it's"), "'it'\\''s'");
  // Inside single quotes the shell expands nothing, so command substitution, backslashes and
  // newlines pass through as they are.
  EXPECT_EQ(ShellQuote("$(rm -rf /)`x`\"\\\n"), "'$(rm -rf /)`x`\"\\\n'");
}

}  // namespace
}  // namespace mirakon
