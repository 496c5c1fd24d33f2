/*
 * Turns the bridge into a process: a status from commandLine ends it before the environment is
 * read, and an exception from run gives 1.
 */
#include "bridge/BridgeHost.h"

#include <exception>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (const std::optional<int> status = velmo::BridgeHost::commandLine(arguments)) return *status;
  try {
    return velmo::BridgeHost::run(velmo::processEnvironment());
  } catch (const std::exception& error) {
    std::cerr << "velmo-bridge: " << error.what() << "\n";
  }
  return 1;
}
