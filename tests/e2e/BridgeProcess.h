#pragma once
// velmo-bridge as a process beside the real velmod, the messages of its bridge.log, and
// velmo-phone-sim over the same home folder and cloud database.

#include "tests/Support/Eventually.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/cli/RunProgram.h"
#include "tests/e2e/HubProcess.h"
#include "tests/e2e/RunningHub.h"
#include "VelmoShared/Cloud/AlertSchema.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace velmo::testing {

inline std::filesystem::path bridgePath() { return std::filesystem::path(VELMO_BINARY_DIR) / "bridge" / "velmo-bridge"; }
inline std::filesystem::path phoneSimPath() {
  return std::filesystem::path(VELMO_BINARY_DIR) / "tests" / "tools" / "velmo-phone-sim";
}

// `environment` comes on top of the hub's port and of a cloud database in the home folder, so
// that no test reaches the user's own.
inline std::unique_ptr<HubProcess> startBridge(const std::filesystem::path& home, std::uint16_t port,
                                               std::map<std::string, std::string> environment = {}) {
  environment["VELMO_PORT"] = std::to_string(port);
  environment.try_emplace("VELMO_CLOUD_DB", (home / "cloud.sqlite").string());
  return std::make_unique<HubProcess>(HubProcess::Program{bridgePath()}, std::vector<std::string>{}, home,
                                      std::move(environment));
}

// The log's messages without their times; every line must begin with one.
inline std::vector<std::string> messages(const std::filesystem::path& home) {
  static const std::regex stamped("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z (.*)$");
  std::vector<std::string> out;
  std::istringstream lines(std::filesystem::exists(home / "bridge.log") ? contents(home / "bridge.log") : "");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    EXPECT_TRUE(std::regex_match(line, match, stamped)) << line;
    out.push_back(match.size() > 1 ? match[1].str() : line);
  }
  return out;
}

// Polls `read` until `done` holds for what it gives or the patience is used up; the last reading.
template <typename T>
T awaitReading(const std::function<T()>& read, const std::function<bool(const T&)>& done,
               std::chrono::seconds patience = hubPatience) {
  T now{};
  eventually([&] { return done(now = read()); }, patience);
  return now;
}

inline std::vector<std::string> awaitMessages(const std::filesystem::path& home,
                                              const std::function<bool(const std::vector<std::string>&)>& done,
                                              std::chrono::seconds patience = hubPatience) {
  return awaitReading<std::vector<std::string>>([&home] { return messages(home); }, done, patience);
}

inline std::function<bool(const std::vector<std::string>&)> has(std::string message) {
  return [message](const std::vector<std::string>& lines) {
    return std::find(lines.begin(), lines.end(), message) != lines.end();
  };
}

// How many times the message is in the log.
inline std::ptrdiff_t count(const std::vector<std::string>& lines, const std::string& message) {
  return std::count(lines.begin(), lines.end(), message);
}

// A new pairing's key id, from `velmo pair` in the home folder.
inline std::string pairPhone(const std::filesystem::path& home, const std::string& name) {
  const auto run = runVelmo({"pair", "--name", name}, {{"VELMO_HOME", home.string()}, {"VELMO_NO_OPEN", "1"}});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::size_t at = run.out.find("(id ");
  return at == std::string::npos ? std::string() : run.out.substr(at + 4, 16);
}

// A hub whose home folder has one paired phone and a pending test request for it.
struct HubWithTestRequest {
  std::string keyID;
  RunningHub hub{{}, [this](const std::filesystem::path& home) { keyID = pairPhone(home, "Probe"); }};
  std::string requestID = post();

 private:
  std::string post() {
    const ParsedResponse created = hub.call(
        HTTPCall{"POST", "/v1/test", {hub.bearer(), "Content-Type: application/json"}, "{\"keyID\":\"" + keyID + "\"}"});
    EXPECT_EQ(created.status, 200) << created.body;
    return nlohmann::json::parse(created.body, nullptr, false).value("id", std::string());
  }
};

// The phone's side of one home folder and cloud database.
struct PhoneSim {
  std::filesystem::path home;
  std::filesystem::path cloudDB;

  // `input` is its standard input.
  ProgramRun run(std::vector<std::string> arguments, std::string input = "") const {
    ProgramInput in;
    in.arguments = std::move(arguments);
    in.input = std::move(input);
    in.environment = {{"VELMO_HOME", home.string()}, {"VELMO_CLOUD_DB", cloudDB.string()}};
    return runProgram(phoneSimPath(), in);
  }
  // The lines a command prints; a failed command fails the test.
  std::vector<std::string> lines(std::vector<std::string> arguments) const {
    const ProgramRun result = run(std::move(arguments));
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> out;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Polls a command until its lines satisfy `done`.
  std::vector<std::string> await(std::vector<std::string> arguments,
                                 const std::function<bool(const std::vector<std::string>&)>& done) const {
    return awaitReading<std::vector<std::string>>([&] { return lines(arguments); }, done);
  }
};

// The bridge's passes over the cloud need the build's container.
#define VELMO_REQUIRE_CLOUD_CONTAINER()                                                                 \
  if (!::velmo::AlertSchema::containerIdentifier())                                                    \
  GTEST_SKIP() << "the build has no cloud container: configure with -DVELMO_CLOUD_CONTAINER=... (scripts/dev does)"

}  // namespace velmo::testing
