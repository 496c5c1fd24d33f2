#include "VelmoCore/RiskClassifier.h"

namespace velmo::RiskClassifier {

const std::set<std::string, std::less<>>& commandTools() {
  static const std::set<std::string, std::less<>> tools = {"Bash", "terminal"};
  return tools;
}

// Until the rule set lands every command is unknown.
CommandRisk classify(std::string_view) { return CommandRisk(CommandRisk::Level::medium, CommandRisk::Code::unknownCommand); }

// STAND-IN until the path rules land: no path counts as secret yet.
bool isSecretPath(std::string_view) { return false; }

}  // namespace velmo::RiskClassifier
