// The installed app's Info.json says what the programs themselves say of their version.

#include "tests/e2e/InstalledApp.h"
#include "VelmoMacUI/Updater/BundleInfo.h"
#include "VelmoMacUI/Updater/UpdaterPaths.h"
#include "VelmoShared/Text/ASCII.h"
#include "VelmoShared/Velmo.h"

#include <gtest/gtest.h>

namespace velmo::testing {
namespace {

TEST(InstalledBundleInfo, AgreesWithTheVersionTheProgramsCompileIn) {
  const BundleInfo info = BundleInfo::read(installedApp());
  EXPECT_EQ(info.identifier, std::string(UpdaterPaths::bundleIdentifier));
  EXPECT_EQ(info.version, Velmo::appVersion());
  const auto build = Velmo::appBuild();
  EXPECT_EQ(info.build, build ? Text::integer<std::int64_t>(*build) : std::nullopt);
}

}  // namespace
}  // namespace velmo::testing
