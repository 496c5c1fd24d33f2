#pragma once
// The risk verdict of a shell command line, from a fixed rule set on command names and
// arguments. It never runs or inspects anything outside the text.

#include "VelmoCore/CommandRules.h"
#include "VelmoShared/CommandRisk.h"

#include <set>
#include <string>
#include <string_view>

namespace velmo::RiskClassifier {

// The tool names whose calls carry a shell command.
const std::set<std::string, std::less<>>& commandTools();

CommandRisk classify(std::string_view command);

}  // namespace velmo::RiskClassifier
