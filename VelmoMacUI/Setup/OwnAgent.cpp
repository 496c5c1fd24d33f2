#include "VelmoMacUI/Setup/OwnAgent.h"

#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nConnect.h"
#include "VelmoMacUI/MenuBar/MacL10nStep.h"
#include "VelmoMacUI/Setup/AgentTexts.h"
#include "VelmoShared/Conversations/ConversationAgent.h"

#include <algorithm>
#include <vector>

namespace velmo::OwnAgents {
namespace {

using AgentTexts::named;
using AgentTexts::own;
using P = SetupPaths;

const std::vector<Row>& table() {
  using namespace MacL10n;
  static const std::vector<Row> rows{
      {.agent = ConversationAgent::claude,
       .name = claudeCode,
       .file = &P::claudeSettings,
       .change = named<connectChangesFile>,
       .what = named<connectWhatAskFirst>,
       .featured = true},
      {.agent = ConversationAgent::hermes,
       .name = hermes,
       .file = &P::hermesConfig,
       .change = named<connectHermesFiles>,
       .what = named<connectWhatAskFirst>,
       .step = Step{own<stepHermes>, "hermes gateway restart"},
       .featured = true},
      {.agent = ConversationAgent::codex,
       .name = codex,
       .file = &P::codexHooks,
       .change = named<connectChangesFile>,
       .what = named<connectWhatAskFirst>,
       .step = Step{own<stepCodex>, "/hooks"},
       .featured = true},
      {.agent = "antigravity",
       .name = antigravity,
       .file = &P::antigravityHooks,
       .change = named<connectChangesFile>,
       .what = named<connectWhatEveryCall>,
       .step = Step{own<stepAntigravity>},
       .featured = true},
      {.agent = ConversationAgent::gemini,
       .name = gemini,
       .file = &P::geminiSettings,
       .change = named<connectChangesFile>,
       .what = named<connectWhatNotices>},
      {.agent = ConversationAgent::cursor,
       .name = cursor,
       .file = &P::cursorHooks,
       .change = named<connectChangesFile>,
       .what = named<connectWhatEveryCall>,
       .featured = true},
  };
  return rows;
}

}  // namespace

std::span<const Row> rows() { return table(); }

const Row* find(std::string_view agent, std::span<const Row> rows) {
  const auto found = std::ranges::find(rows, agent, &Row::agent);
  return found == rows.end() ? nullptr : &*found;
}

}  // namespace velmo::OwnAgents
