// The agent registry is what every other part reads its agents from: each row must be an
// agent `velmo hook` can be given and the tray app can show.

#include "VelmoCore/Adapters/AgentRegistry.h"
#include "VelmoShared/Branding/AgentStyle.h"
#include "VelmoShared/Start/StartOptions.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace velmo {
namespace {

TEST(AgentRegistry, EveryAgentHasOneRowAStyleAndALogo) {
  std::set<std::string_view> names;
  for (const auto& row : Adapters::agents()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " has two rows";
    EXPECT_EQ(Adapters::agent(row.name), &row);
    const AgentStyle style = AgentStyle::of(row.name);
    EXPECT_FALSE(style.isNeutral()) << row.name;
    EXPECT_TRUE(style.logoAsset(false)) << row.name;
    if (row.protocol) {
      EXPECT_TRUE(row.protocol->normalize && row.protocol->render) << row.name;
    }
  }
  for (const std::string_view stranger : {"Claude", "aider", "", "claude "}) {
    EXPECT_EQ(Adapters::agent(stranger), nullptr) << stranger;
  }
}

// What the phone may start is the shared list; each of those rows knows how to start it.
TEST(AgentRegistry, TheStartableAgentsAreTheRowsWithAStart) {
  std::vector<std::string_view> startable;
  for (const auto& row : Adapters::agents()) {
    if (row.start) startable.push_back(row.name);
  }
  EXPECT_EQ(startable,
            std::vector<std::string_view>(StartableAgent::supported.begin(), StartableAgent::supported.end()));
}

}  // namespace
}  // namespace velmo
