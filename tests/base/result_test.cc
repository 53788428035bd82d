/*
 * Checks that Error identity follows Wrap chains rather than text, and that Result and Status hold
 * either a value or an Error and test false when they hold an Error.
 */
#include "base/result.h"

#include <gtest/gtest.h>

namespace mirakon {
namespace {

TEST(ErrorTest, IsFollowsWrappingButNotEqualText) {
  Error root("invalid profile");
  Error wrapped = Error::Wrap(root, "invalid profile: bad port");
  Error twice = Error::Wrap(wrapped, "import: invalid profile: bad port");
  EXPECT_TRUE(Is(wrapped, root));
  EXPECT_TRUE(Is(twice, root));
  EXPECT_TRUE(Is(twice, wrapped));
  // Is only looks inward along the wrap chain, so a root never matches the error that wraps it.
  EXPECT_FALSE(Is(root, wrapped));
  // Same text, different identity: not the same error.
  EXPECT_FALSE(Is(Error("invalid profile"), root));
  EXPECT_EQ(twice.text(), "import: invalid profile: bad port");
  ASSERT_NE(twice.wrapped(), nullptr);
  EXPECT_EQ(twice.wrapped()->text(), "invalid profile: bad port");
}

TEST(ResultTest, HoldsValueOrError) {
  // Result<int> converts implicitly from a plain value as well as from an Error.
  Result<int> ok = 7;
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, 7);
  Result<int> bad = Error("nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "nope");

  // A default-constructed Status counts as success.
  Status fine;
  EXPECT_TRUE(fine);
  Status failed = Error("write failed");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "write failed");
}

}  // namespace
}  // namespace mirakon
