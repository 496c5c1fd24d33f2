#include "VelmoCore/RiskClassifier.h"

namespace velmo::RiskClassifier {

const std::set<std::string, std::less<>>& commandTools() {
  static const std::set<std::string, std::less<>> tools = {"Bash", "terminal"};
  return tools;
}

// Until the rule set lands every command is unknown.
CommandRisk classify(std::string_view) { return CommandRisk(CommandRisk::Level::medium, CommandRisk::Code::unknownCommand); }

}  // namespace velmo::RiskClassifier
