/*
 * Tests which strings AccountNameSecrets derives from a home folder, and that
 * WithAccountNameSecrets appends them, taken from HOME, after the given secrets. ScopedHome sets
 * HOME for one scope and then restores it, or unsets it if it was unset.
 */
#include "report/account_name.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mirakon::report {
namespace {

using Strings = std::vector<std::string>;

// The list holds the last path part, the path with doubled and trailing slashes removed, and the
// same name under /Users and /home, leaving out whichever of those the path already is. A path
// with no usable last part gives an empty list.
TEST(AccountNameSecretsTest, Table) {
  struct Case {
    const char* home;
    Strings want;
  };
  const Case kCases[] = {
      {"/Users/alice.smith", {"alice.smith", "/Users/alice.smith", "/home/alice.smith"}},
      {"/home/bob/", {"bob", "/home/bob", "/Users/bob"}},
      {"/var//root", {"root", "/var/root", "/Users/root", "/home/root"}},
      {"relative/carol", {"carol", "relative/carol", "/Users/carol", "/home/carol"}},
      {"", {}},
      {"/", {}},
      {".", {}},
      {"/Users/..", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.home);
    EXPECT_EQ(AccountNameSecrets(c.home), c.want);
  }
}

// Sets HOME for one test and puts the old value back.
class ScopedHome {
 public:
  explicit ScopedHome(const char* value) {
    // old_ stays empty when HOME was unset, so the destructor unsets it rather than leaving an
    // empty value.
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value != nullptr) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  ~ScopedHome() {
    if (old_) {
      ::setenv("HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(AccountNameSecretsTest, WithAccountNameSecretsReadsHome) {
  {
    ScopedHome home("/Users/dave");
    EXPECT_EQ(WithAccountNameSecrets({"s3cret"}),
              (Strings{"s3cret", "dave", "/Users/dave", "/home/dave"}));
  }
  ScopedHome unset(nullptr);
  // With HOME unset, only the given secrets remain.
  EXPECT_EQ(WithAccountNameSecrets({"s3cret"}), Strings{"s3cret"});
}

}  // namespace
}  // namespace mirakon::report
