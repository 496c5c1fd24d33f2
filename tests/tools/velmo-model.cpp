// velmo-model: the tray app's models driven from the command line, for tests and trying out.
//
//   velmo-model COMMAND
//   watch [--chime-log] [--trace]   runs the app's model over the hub of VELMO_HOME and
//                                   VELMO_PORT and prints its state, then one line per
//                                   change, each led by the UTC time in milliseconds:
//                                   "hub online", "pending ID,ID", "notices AGENT:TITLE,...",
//                                   "icon pending 2", "bridge TEXT", "soundsOn true";
//                                   --chime-log adds "ring" for each ring of the chime,
//                                   --trace "connect" for each attempt to reach the hub.
//                                   Runs until SIGTERM or SIGINT.
//   sounds on|off                   sets the chime's switch in the user's defaults and
//                                   prints "soundsOn true" or "soundsOn false"
//
// Unknown commands and options print the usage and exit 2.

#include "tests/tools/ModelCommands.h"

#include <iostream>
#include <string_view>

namespace {

struct Command {
  std::string_view name;
  int (*run)(const std::vector<std::string>& arguments);
};

constexpr Command commands[] = {
    {"watch", velmo::ModelCommands::watch},
    {"sounds", velmo::ModelCommands::sounds},
};

int usage() {
  std::cerr << "usage: velmo-model watch [--chime-log] [--trace] | sounds on|off\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (arguments.empty()) return usage();
  for (const Command& command : commands) {
    if (arguments[0] != command.name) continue;
    const int status = command.run({arguments.begin() + 1, arguments.end()});
    return status == 2 ? usage() : status;
  }
  return usage();
}
