/*
 * Checks that the home folder is the given path if that is absolute and otherwise the account's,
 * and that the install prefix follows from where the running program lies.
 */
#include "Platform/System/UserAccount.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace velmo {
namespace {

TEST(UserAccount, HomeIsTheVariableWhenAbsoluteElseTheAccounts) {
  EXPECT_EQ(UserAccount::homeFolder("/home/someone"), "/home/someone");
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  // Unset, relative and empty values are treated alike, as none of them is an absolute path.
  for (const auto given : {std::optional<std::string_view>(), std::optional<std::string_view>("relative/home"),
                           std::optional<std::string_view>("")}) {
    EXPECT_EQ(UserAccount::homeFolder(given), account->pw_dir);
  }
}

TEST(UserAccount, TheInstallPrefixIsAboveTheProgramsFolder) {
  // This suite runs as <build>/tests/PlatformTests.
  EXPECT_EQ(UserAccount::installPrefix(), std::filesystem::canonical(VELMO_BINARY_DIR));
}

}  // namespace
}  // namespace velmo
