#pragma once
// Work in several child processes at once, for tests of writers that race.

#include <functional>
#include <string>
#include <vector>

namespace velmo::testing {

// Runs `work` in `count` child processes released at the same moment; returns what each
// child wrote to its pipe, or an empty text for a child that failed.
std::vector<std::string> inProcesses(int count, const std::function<std::string(int)>& work);

}  // namespace velmo::testing
