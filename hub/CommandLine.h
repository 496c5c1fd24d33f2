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
  enum class Action { serve, printVersion };

  Action action = Action::serve;
  HubOptions options;

  static constexpr const char* usage = "velmod [--port N] [--lan] [--sandbox] [--log PATH] [--version]";

  // Reads the arguments (without the program path) from the front. "--log PATH" calls
  // `redirect` with the resolved file at once, so that what follows, errors of later arguments
  // included, goes to the log. "--version" ends the reading. Throws StartupError.
  static CommandLine parse(const std::vector<std::string>& arguments, const EnvironmentMap& environment,
                           const std::function<void(const std::filesystem::path&)>& redirect);
};

}  // namespace velmo
