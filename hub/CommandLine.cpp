/*
 * Folds the arguments from left to right into options seeded from the environment, so the last of
 * several --port values wins.
 */
#include "hub/CommandLine.h"

namespace velmo {

CommandLine CommandLine::parse(const std::vector<std::string>& arguments, const EnvironmentMap& environment,
                               const std::function<void(const std::filesystem::path&)>& redirect) {
  CommandLine line;
  line.options.port = VelmoEnvironment::port(environment);
  // No argument sets this back to false, so a true from the environment stands.
  line.options.lan = VelmoEnvironment::lanEnabled(environment);

  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Checked before arguments[i + 1] is read: with "--port" alone, 1 < 1 is false.
    const bool hasValue = i + 1 < arguments.size();
    if (argument == "--version" || argument == "--help") {
      line.action = argument == "--version" ? Action::printVersion : Action::printHelp;
      // "--version --bogus" returns here, but "--bogus --version" has already thrown.
      return line;
    } else if (argument == "--port") {
      int port = 0;
      if (!hasValue || !VelmoEnvironment::parsePort(arguments[i + 1], port)) {
        throw StartupError("--port needs a number between 1 and 65535");
      }
      line.options.port = port;
      // Steps over the number, which would otherwise be refused as an unknown argument.
      ++i;
    } else if (argument == "--lan") {
      line.options.lan = true;
    } else if (argument == "--sandbox") {
      line.options.sandbox = true;
    } else if (argument == "--log") {
      if (!hasValue || arguments[i + 1].empty()) throw StartupError("--log needs a file path");
      ++i;
      redirect(VelmoEnvironment::logURL(arguments[i], environment));
    } else {
      throw StartupError("unknown argument " + argument + ". Usage: " + usage);
    }
  }
  return line;
}

}  // namespace velmo
