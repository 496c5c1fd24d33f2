#pragma once
// velmod's options: first from the environment, then from the command line, which overrides it.

#include "VelmoShared/Home/VelmoEnvironment.h"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo {

struct HubOptions {
  int port = VelmoEnvironment::defaultPort;
  bool lan = false;
  bool sandbox = false;
};

// A start-up error; what() is the message after "velmod: ".
struct StartupError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct CommandLine {
  enum class Action { serve, printVersion, printHelp };

  Action action = Action::serve;
  HubOptions options;

  static constexpr const char* usage = "velmod [--port N] [--lan] [--sandbox] [--log PATH] [--version]";
  // What --help prints on standard output: the usage and what each option does.
  static constexpr const char* help =
      "Usage: velmod [--port N] [--lan] [--sandbox] [--log PATH] [--version]\n"
      "Velmo Dassik's hub: it holds the agents' requests until they are answered.\n"
      "  --port N     the loopback API's port, 1 to 65535 (else VELMO_PORT, else 4750)\n"
      "  --lan        also serve paired phones on the local network, as VELMO_LAN=1 does,\n"
      "               on port VELMO_LAN_PORT, else 4751\n"
      "  --sandbox    send live-activity pushes to the push service's sandbox\n"
      "  --log PATH   append all output to PATH; one not starting with / is in the home folder\n"
      "  --version    print the version and exit\n"
      "  --help       print this and exit\n"
      "The home folder is VELMO_HOME, else ~/.velmo.\n";

  // Reads the arguments (without the program path) from the front. "--log PATH" calls
  // `redirect` with the resolved file at once, so that what follows, errors of later arguments
  // included, goes to the log. "--version" and "--help" end the reading. Throws StartupError.
  static CommandLine parse(const std::vector<std::string>& arguments, const EnvironmentMap& environment,
                           const std::function<void(const std::filesystem::path&)>& redirect);
};

}  // namespace velmo
