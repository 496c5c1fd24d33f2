#pragma once
// The risk verdict of a shell command line, from a fixed rule set on command names and
// arguments, applied to every simple command, every command substitution and every script
// handed to a shell or an interpreter; the most dangerous finding wins. It never runs or
// inspects anything outside the text.

#include "VelmoCore/Risk/CommandRules.h"
#include "VelmoCore/Risk/ShellCommand.h"
#include "VelmoShared/Requests/CommandRisk.h"

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmo::RiskClassifier {

// The tool names whose calls carry a shell command.
const std::set<std::string, std::less<>>& commandTools();

CommandRisk classify(std::string_view command);

// The verdict of parsed parts found at a nesting depth (0 for the command line itself).
CommandRisk classify(const std::vector<Part>& parts, int depth);
// One part, with the part its output is piped into.
CommandRisk judge(const Part& part, const Part* pipedInto, int depth);
// The part's words after its leading assignments.
CommandRisk judgeWords(std::span<const std::string> words, const Part& part, const Part* pipedInto, int depth);

}  // namespace velmo::RiskClassifier
