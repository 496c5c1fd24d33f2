#pragma once
// The commands of velmo-model, each in a file of its own: the arguments after the command's
// name in, the exit status out.

#include <string>
#include <vector>

namespace velmo::ModelCommands {

int watch(const std::vector<std::string>& arguments);
int sounds(const std::vector<std::string>& arguments);

}  // namespace velmo::ModelCommands
