// velmo-updater: the updater's records and its HTTPS mirror from the command line, for tests
// (the crash tests kill it while it writes) and for trying them out. Paths are the live ones of
// HOME and the environment.
//
//   velmo-updater log TEXT      appends TEXT to the updater log
//   velmo-updater attempt BUILD records an attempted build and prints the record's builds
//   velmo-updater handover APP [--systemctl PATH]
//                               writes the hub hand-over marker for the app folder APP, as an
//                               installation does before it replaces the app
//   velmo-updater launch APP [--systemctl PATH] [--key KEY --team TEAM]
//                               what the app does at launch from the folder APP: the hand-over,
//                               then the updater unless it stays off, with the seal key KEY
//                               (none: the build has none); prints "updater" or "off"
//   velmo-updater refresh --manifest URL --key KEY --build N [--ca FILE] [--force]
//                               refreshes the mirror in the caches folder from the signed
//                               manifest at URL (public key KEY, running build N, trust anchors
//                               FILE) and prints "ready BUILD", "rejected REASON", "skipped" or
//                               "upToDate"
//
// A usage error exits 2; a refresh that ends rejected exits 1.

#include "Platform/LoginServices/SystemLoginServices.h"
#include "Platform/Process/ProcessRunner.h"
#include "Platform/System/SystemVersion.h"
#include "Platform/System/UserAccount.h"
#include "Platform/URLSession/URLSession.h"
#include "VelmoMacUI/Updater/HTTPSUpdateChannel.h"
#include "VelmoMacUI/Updater/Updater.h"
#include "VelmoMacUI/Updater/UpdaterAttempts.h"
#include "VelmoMacUI/Updater/UpdaterLog.h"
#include "VelmoMacUI/Updater/UpdaterPaths.h"
#include "VelmoRelease/UpdateConfig.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Home/VelmoEnvironment.h"
#include "VelmoShared/Text/ASCII.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <iostream>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace velmo;
constexpr int usageStatus = 2;

UpdaterPaths livePaths(const EnvironmentMap& environment) {
  const char* home = std::getenv("HOME");
  return UpdaterPaths::live(UserAccount::homeFolder(home ? std::optional<std::string_view>(home) : std::nullopt), environment);
}

int refresh(std::span<const std::string> arguments, const EnvironmentMap& environment) {
  std::string manifest, key;
  std::optional<std::int64_t> build;
  std::optional<std::filesystem::path> ca;
  bool force = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& flag = arguments[i];
    if (flag == "--force") {
      force = true;
      continue;
    }
    if (i + 1 >= arguments.size()) return usageStatus;
    const std::string& value = arguments[++i];
    if (flag == "--manifest") {
      manifest = value;
    } else if (flag == "--key") {
      key = value;
    } else if (flag == "--build") {
      build = Text::integer<std::int64_t>(value);
    } else if (flag == "--ca") {
      ca = value;
    } else {
      return usageStatus;
    }
  }
  if (manifest.empty() || key.empty() || !build) return usageStatus;

  boost::asio::io_context io;
  URLSession session(io.get_executor(), Clock::system(),
                     URLSessionConfiguration{ca, URLProxy::fromEnvironment(environment)});
  const HTTPSUpdateChannel channel{.mirror = livePaths(environment).mirror(),
                                   .manifestURL = manifest,
                                   .publicKey = key,
                                   .allowsLocalHTTP = false,
                                   .interval = UpdateConfig::checkInterval,
                                   .osVersion = SystemVersion::current(),
                                   .transport = std::make_shared<URLSessionTransport>(session)};
  HTTPSUpdateChannel::Outcome outcome;
  boost::asio::co_spawn(io, channel.refresh(*build, force), [&outcome](std::exception_ptr, HTTPSUpdateChannel::Outcome result) {
    outcome = std::move(result);
  });
  io.run();
  if (const auto* ready = std::get_if<HTTPSUpdateChannel::Outcome::Ready>(&outcome.value)) {
    std::cout << "ready " << ready->build << "\n";
  } else if (const auto* rejected = std::get_if<HTTPSUpdateChannel::Outcome::Rejected>(&outcome.value)) {
    std::cout << "rejected " << rejected->reason << "\n";
    return 1;
  } else if (std::holds_alternative<HTTPSUpdateChannel::Outcome::Skipped>(outcome.value)) {
    std::cout << "skipped\n";
  } else {
    std::cout << "upToDate\n";
  }
  return 0;
}

std::filesystem::path userHome() {
  const char* home = std::getenv("HOME");
  return UserAccount::homeFolder(home ? std::optional<std::string_view>(home) : std::nullopt);
}

// The flags after the app folder: --systemctl, --key, --team.
std::optional<std::map<std::string, std::string>> flags(std::span<const std::string> arguments) {
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    if (i + 1 >= arguments.size()) return std::nullopt;
    if (arguments[i] != "--systemctl" && arguments[i] != "--key" && arguments[i] != "--team") return std::nullopt;
    out[arguments[i]] = arguments[i + 1];
  }
  return out;
}

int handover(const std::filesystem::path& app, const std::map<std::string, std::string>& given,
             const EnvironmentMap& environment) {
  const std::filesystem::path systemctl =
      given.contains("--systemctl") ? given.at("--systemctl") : std::string(SystemLoginServices::defaultSystemctl);
  auto runner = std::make_shared<ProcessRunner>(60);
  auto services = std::make_shared<SystemLoginServices>(app, UserAccount::configHome(environment, userHome()), *runner,
                                                        PrivateFile::untrustedFolder, systemctl);
  const HubHandover made{livePaths(environment).handover(), services, runner, systemctl,
                         std::string(SystemLoginServices::hubUnitName), services->userHubUnit()};
  made.prepare(app);
  return 0;
}

int launch(const std::filesystem::path& app, const std::map<std::string, std::string>& given,
           const EnvironmentMap& environment) {
  Updater::Launch launch;
  launch.app = app;
  launch.home = userHome();
  launch.environment = environment;
  if (given.contains("--key")) launch.sealKey = given.at("--key");
  if (given.contains("--team")) launch.team = given.at("--team");
  if (given.contains("--systemctl")) launch.systemctl = given.at("--systemctl");
  auto inlined = [](Updater::Task task) { task(); };
  launch.executors = {inlined, inlined};
  launch.sleep = [](std::chrono::seconds, std::function<void(bool)>) { return std::function<void()>([] {}); };
  std::cout << (Updater::live(std::move(launch)) ? "updater" : "off") << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const EnvironmentMap environment = processEnvironment();
  if (arguments.size() == 2 && arguments[0] == "log") {
    UpdaterLog{livePaths(environment).log}.write(arguments[1], std::chrono::system_clock::now());
    return 0;
  }
  if (arguments.size() == 2 && arguments[0] == "attempt") {
    const auto build = Text::integer<std::int64_t>(arguments[1]);
    if (!build) return usageStatus;
    const auto file = livePaths(environment).attempts();
    UpdaterAttempts::record(file, *build);
    std::cout << UpdaterAttempts::encoded(UpdaterAttempts::read(file)) << "\n";
    return 0;
  }
  if (arguments.size() >= 2 && (arguments[0] == "handover" || arguments[0] == "launch")) {
    const auto given = flags(std::span(arguments).subspan(2));
    if (!given) return usageStatus;
    return arguments[0] == "handover" ? handover(arguments[1], *given, environment)
                                      : launch(arguments[1], *given, environment);
  }
  if (!arguments.empty() && arguments[0] == "refresh") {
    return refresh(std::span(arguments).subspan(1), environment);
  }
  std::cerr << "usage: velmo-updater log TEXT | attempt BUILD | handover APP [--systemctl PATH] |\n"
               "       launch APP [--systemctl PATH] [--key KEY --team TEAM] |\n"
               "       refresh --manifest URL --key KEY --build N [--ca FILE] [--force]\n";
  return usageStatus;
}
