/*
 * Checks that NewInstallID yields lowercase version-4 UUID text with variant digit 8, 9, a or b,
 * and that 100 calls give 100 distinct values.
 */
#include "report/install_id.h"

#include <set>

#include <gtest/gtest.h>
#include <re2/re2.h>

namespace mirakon::report {
namespace {

TEST(NewInstallIDTest, LowerCaseVersion4AndFresh) {
  const RE2 kShape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = NewInstallID();
    EXPECT_TRUE(RE2::FullMatch(id, kShape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace mirakon::report
