#pragma once
// velmod from its first instruction to its exit.

#include <string>
#include <vector>

namespace velmo {

// Reads the options, prepares the home folder, builds the stores and services in their fixed
// order and serves the loopback API until SIGTERM or SIGINT. Returns the exit status, 0; every
// start-up error ends the process with status 1 and one line on standard error, and so does a
// stop that does not finish within three seconds.
int runHub(std::vector<std::string> arguments);

}  // namespace velmo
