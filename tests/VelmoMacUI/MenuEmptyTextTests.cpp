/*
 * Checks the text of an empty request list: the hub's state is looked at first, and only when it
 * is online do the agent links choose between the two remaining texts.
 */
#include "VelmoMacUI/Setup/MenuEmptyText.h"

#include "VelmoMacUI/MenuBar/MacL10nRequests.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using Link = AgentLink;

TEST(MenuEmptyText, AnyConnectedAgentCountsAndTheHubComesFirst) {
  // An unreadable agent does not count as connected, however many there are.
  AgentLinks links{.byAgent = {{"claude", Link::unreadable}, {"grok", Link::unreadable}}};
  EXPECT_FALSE(links.anyConnected());
  EXPECT_EQ(MenuEmptyText::pending(HubStatus::online, links), MacL10n::noAgentConnectedHint());
  links.byAgent["devin"] = Link::connected;
  EXPECT_TRUE(links.anyConnected());
  EXPECT_EQ(MenuEmptyText::pending(HubStatus::online, links), MacL10n::nothingPending());
  // An agent is connected by now, yet the hub hint still wins.
  for (const HubStatus hub : {HubStatus::connecting, HubStatus::offline}) {
    EXPECT_EQ(MenuEmptyText::pending(hub, links), MacL10n::hubDownHint());
  }
  EXPECT_TRUE((AgentLinks{.byAgent = {{"antigravity", Link::connected}}}.anyConnected()));
}

}  // namespace
}  // namespace velmo
