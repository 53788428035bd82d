/*
 * Checks ParseHealthJson against a table of texts it must accept and a list it must refuse.
 * Accepted texts fill core, foreign, cn, latency_ms and errors only from members with exactly
 * those names, and absent or null members keep their defaults. The at field stays default every
 * time. Each refused text must fail with an error whose text starts with "health: ".
 */
#include "runner/health_json.h"

#include <gtest/gtest.h>

namespace mirakon::runner {
namespace {

TEST(HealthJsonTest, Accepted) {
  // The expected field values for one accepted text; errors is empty when the text has no Errors
  // member.
  struct Case {
    const char* text;
    bool core, foreign, cn;
    int64_t latency_ms;
    const char* errors;
  };
  const Case kCases[] = {
      {R"({"Core":true,"Foreign":true,"CN":false,"LatencyMs":85})", true, true, false, 85, ""},
      {R"({})", false, false, false, 0, ""},
      {R"( {"LatencyMs":-1} )", false, false, false, -1, ""},
      {R"({"LatencyMs":9223372036854775807})", false, false, false, INT64_MAX, ""},
      {R"({"LatencyMs":-9223372036854775808})", false, false, false, INT64_MIN, ""},
      {R"({"Core":null,"CN":true,"LatencyMs":null})", false, false, true, 0, ""},
      {R"({"Errors":"core: status 502","Foreign":true})", false, true, false, 0, "core: status 502"},
      // Names are matched exactly; anything else is ignored, whatever it holds.
      {R"({"core":"yes","Latency":1.5,"At":"2026-01-01T00:00:00Z","CN":true})", false, false, true, 0, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto h = ParseHealthJson(c.text);
    // ASSERT ends this case when parsing fails, so h is only dereferenced on success; the error
    // text is printed with the failure.
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ(h->core, c.core);
    EXPECT_EQ(h->foreign, c.foreign);
    EXPECT_EQ(h->cn, c.cn);
    EXPECT_EQ(h->latency_ms, c.latency_ms);
    EXPECT_EQ(h->errors, c.errors);
    // No accepted text fills at, not even the one with an "At" member, which is ignored like any
    // other unknown name.
    EXPECT_EQ(h->at, TimePoint{});
  }
}

TEST(HealthJsonTest, Refused) {
  // Each of these fails for one of these reasons: the text is not a JSON object, or it is followed
  // by a second one, or a known member has the wrong type. Latency also fails as a fraction, as
  // 85.0, in exponent form, or at one past INT64_MAX.
  const char* kTexts[] = {
      "",
      "{",
      "not json",
      "[]",
      "null",
      "true",
      R"({"Core":1})",
      R"({"Foreign":"true"})",
      R"({"CN":[]})",
      R"({"LatencyMs":"85"})",
      R"({"LatencyMs":85.5})",
      R"({"LatencyMs":85.0})",
      R"({"LatencyMs":9223372036854775808})",
      R"({"LatencyMs":1e3})",
      R"({"Errors":5})",
      R"({"Core":true} {"Core":false})",
  };
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    auto h = ParseHealthJson(text);
    ASSERT_FALSE(h);
    // rfind starting at position 0 can only match at the start, so this checks that the text
    // begins with "health: ".
    EXPECT_EQ(h.error().text().rfind("health: ", 0), 0u) << h.error().text();
  }
}

}  // namespace
}  // namespace mirakon::runner
