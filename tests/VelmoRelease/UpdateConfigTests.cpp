#include "VelmoRelease/HTTPSUpdatePolicy.h"
#include "VelmoRelease/UpdateConfig.h"
#include "VelmoShared/Coding/Base64.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

// Whatever the build sets, the channel can use: an admitted manifest URL and a key of 32 bytes.
TEST(UpdateConfig, TheBuildsSettingsAreUsable) {
  EXPECT_EQ(UpdateConfig::checkInterval.count(), 21600.0);
  if (const auto url = UpdateConfig::manifestURL()) {
    EXPECT_TRUE(HTTPSUpdatePolicy::isAllowed(*url, false)) << *url;
    EXPECT_TRUE(url->ends_with("/updates/latest.json")) << *url;
  }
  if (const auto key = UpdateConfig::updatePublicKey()) {
    const auto bytes = Base64::decode(*key);
    EXPECT_TRUE(bytes && bytes->size() == 32) << *key;
  }
}

}  // namespace
}  // namespace velmo
