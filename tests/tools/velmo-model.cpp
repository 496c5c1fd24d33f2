// velmo-model: the tray app's models from the command line, for tests and for trying them out.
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
// A usage error exits 2.

#include "tests/tools/ModelCommands.h"

#include <iostream>
#include <string_view>
#include <vector>

namespace {

using namespace velmo;

constexpr int usageStatus = 2;

using Arguments = ModelCommands::Arguments;

struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(Arguments arguments);
};

constexpr Command commands[] = {
    {"watch", "watch [--chime-log] [--trace]", ModelCommands::watch},
    {"sounds", "sounds on|off", ModelCommands::sounds},
};

int usage() {
  std::cerr << "usage: velmo-model COMMAND\ncommands:\n";
  for (const auto& command : commands) std::cerr << "  " << command.usage << "\n";
  return usageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty()) return usage();
  for (const auto& command : commands) {
    if (command.name != arguments.front()) continue;
    const int status = command.run(Arguments(arguments).subspan(1));
    return status == usageStatus ? usage() : status;
  }
  return usage();
}
