#pragma once
// The commands of velmo-model that live in files of their own: the arguments after the
// command's name in, the exit status out (2 for a usage error).

#include <span>
#include <string>

namespace velmo::ModelCommands {

using Arguments = std::span<const std::string>;

int watch(Arguments arguments);
int sounds(Arguments arguments);
int answer(Arguments arguments);
int pair(Arguments arguments);
int forget(Arguments arguments);
int test(Arguments arguments);
int blocker(Arguments arguments);

}  // namespace velmo::ModelCommands
