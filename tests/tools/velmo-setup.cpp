// velmo-setup: agent setup from the command line, over $HOME, for tests and for trying it out.
//
//   velmo-setup hooks <agent> install|uninstall
//
// prints "unchanged", "changed" or "changed, backup <path>"; a failure prints
// "error: <case> <path>" (or "error: <message>") and exits 1. Paths in the home folder are
// shown with "~".

#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"
#include "VelmoMacUI/Setup/SetupPaths.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace velmo;
namespace fs = std::filesystem;

constexpr int usageStatus = 2;

struct Context {
  SetupPaths paths;
};

int usage() {
  std::cerr << "usage: velmo-setup hooks <agent> install|uninstall\n";
  return usageStatus;
}

int fail(const std::string& message) {
  std::cout << "error: " << message << "\n";
  return 1;
}

void print(const Context& context, const HookInstallOutcome& outcome) {
  if (outcome.kind == HookInstallOutcome::Kind::unchanged) {
    std::cout << "unchanged\n";
  } else if (outcome.backup) {
    std::cout << "changed, backup " << context.paths.tilde(*outcome.backup) << "\n";
  } else {
    std::cout << "changed\n";
  }
}

int hooks(const Context& context, const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || (arguments[1] != "install" && arguments[1] != "uninstall")) return usage();
  const bool install = arguments[1] == "install";
  const auto now = [] { return std::chrono::system_clock::now(); };
  if (arguments[0] != "claude") return usage();
  const ClaudeHooksInstaller claude(context.paths, now);
  try {
    print(context, install ? claude.install() : claude.uninstall());
  } catch (const ClaudeHooksError& error) {
    if (error.kind() == ClaudeHooksError::Case::malformed) {
      return fail("malformed " + context.paths.tilde(claude.settings()));
    }
    return fail("missingCLI " + context.paths.tilde(error.path()));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    std::cerr << "velmo-setup: HOME is not set\n";
    return 1;
  }
  const Context context{SetupPaths(home, SetupPaths::codexHome(processEnvironment()))};
  if (arguments.empty()) return usage();
  const std::string command = arguments.front();
  arguments.erase(arguments.begin());
  try {
    if (command == "hooks") return hooks(context, arguments);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  return usage();
}
