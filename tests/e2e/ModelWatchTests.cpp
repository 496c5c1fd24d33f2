// The app's model against the real velmod, through `velmo-model watch`: requests and notices
// from agents' hooks, the chime, and the reconnect ladder once the hub is stopped.

#include "tests/cli/RunProgram.h"
#include "tests/e2e/RunningHub.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>

namespace velmo::testing {
namespace {

using namespace std::chrono_literals;

// Runs velmo-model as a child process and checks the lines it prints, by their order and by their
// times. A Watch starts the program and stores the lines it reads; until() blocks for one expected
// text, and textsSince() gives what was stored from an index noted earlier. The first test depends
// on its order: each index is noted before the lines it should cover are read, and the hub is
// stopped only after the request and the notices have been seen. The second test starts no hub at
// all.
std::filesystem::path velmoModelPath() {
  return std::filesystem::path(VELMO_BINARY_DIR) / "tests" / "tools" / "velmo-model";
}

// One printed line: its time and what follows it.
struct WatchLine {
  std::chrono::system_clock::time_point at;
  std::string text;
};

// The time fills indexes 0 to 23 and a space stands at 24, so the text starts at 25. A line of
// exactly 25 characters passes and gives an empty text.
std::optional<WatchLine> parsed(const std::string& line) {
  // "2025-01-01T12:00:00.123Z text"
  if (line.size() < 25 || line[19] != '.' || line[23] != 'Z' || line[24] != ' ') return std::nullopt;
  // Only whole seconds go to parseDate: the example above becomes "2025-01-01T12:00:00Z", and its
  // 123 is added back as milliseconds.
  const auto seconds = VelmoJSON::parseDate(line.substr(0, 19) + "Z");
  if (!seconds) return std::nullopt;
  return WatchLine{*seconds + std::chrono::milliseconds(std::stoi(line.substr(20, 3))), line.substr(25)};
}

class Watch {
 public:
  Watch(std::map<std::string, std::string> environment, const std::vector<std::string>& options)
      : program_(velmoModelPath(), velmoInput([&] {
                   // Built in a lambda because program_ is initialized before the constructor's
                   // body could put the list together.
                   std::vector<std::string> arguments{"watch"};
                   arguments.insert(arguments.end(), options.begin(), options.end());
                   return arguments;
                 }(),
                                              std::move(environment), std::nullopt)) {}

  // Reads lines until one says `text`; every line read on the way is kept.
  std::optional<WatchLine> until(const std::string& text) {
    for (;;) {
      const auto line = program_.readLine();
      if (!line) return std::nullopt;
      // A line without a valid time fails the test but does not end the wait, and it is not
      // stored.
      const auto read = parsed(*line);
      EXPECT_TRUE(read) << *line;
      if (!read) continue;
      lines.push_back(*read);
      if (read->text == text) return read;
    }
  }
  // The texts read since line `from`.
  std::vector<std::string> textsSince(std::size_t from) const {
    std::vector<std::string> out;
    // A `from` at the end of the list gives an empty result.
    for (std::size_t i = from; i < lines.size(); ++i) out.push_back(lines[i].text);
    return out;
  }

  Program& program() { return program_; }
  std::vector<WatchLine> lines;

 private:
  Program program_;
};

TEST(ModelWatch, FollowsTheHubsRequestsAndNoticesRingsAndReconnectsOnTheLadder) {
  TemporaryHome config;
  RunningHub hub({}, [](const std::filesystem::path& home) { writeFile(home / "relay.json", R"({"relayWhen":"always"})"); });
  ASSERT_NE(hub.banner().find("listening"), std::string::npos) << hub.banner();
  // The watcher and the hooks below share this environment, so they meet at the same hub.
  const std::map<std::string, std::string> environment{{"VELMO_HOME", hub.home().string()},
                                                       {"VELMO_PORT", std::to_string(hub.port())},
                                                       {"XDG_CONFIG_HOME", config.path().string()}};
  Watch watch(environment, {"--chime-log", "--trace"});
  ASSERT_TRUE(watch.until("icon idle"));
  // Everything up to the first "icon idle", which is the last line stored: the icon begins as
  // hubDown and changes only after "hub online".
  EXPECT_EQ(watch.textsSince(0),
            (std::vector<std::string>{"hub connecting", "pending", "notices", "icon hubDown", "bridge iCloud: starting…",
                                      "soundsOn true", "connect", "hub online", "icon idle"}));

  const std::string push =
      R"({"hook_event_name":"PermissionRequest","session_id":"m1","cwd":"/tmp","tool_name":"Bash",)"
      R"("tool_input":{"command":"git push origin main"}})";
  // Started without waiting for its end, since its request has to stay pending through the next
  // steps.
  Program held(velmoPath(), velmoInput({"hook", "claude"}, environment, push));
  // Counting after the hook has started loses nothing: `lines` grows only inside until(), so
  // output that came meanwhile is read by the next call.
  const std::size_t before = watch.lines.size();
  ASSERT_TRUE(watch.until("ring"));
  const ParsedResponse listed = hub.call({"GET", "/v1/requests?state=pending", {hub.bearer()}, ""});
  // The reply may be a bare array or an object holding one; an object without "requests" counts as
  // empty and fails the size check.
  const auto body = nlohmann::json::parse(listed.body);
  const auto requests = body.is_array() ? body : body.value("requests", nlohmann::json::array());
  ASSERT_EQ(requests.size(), 1u) << listed.body;
  const std::string id = requests[0].at("id");
  EXPECT_EQ(watch.textsSince(before), (std::vector<std::string>{"pending " + id, "icon pending 1", "ring"}));

  // Another session's turn ends, so the request above stays pending.
  for (const char* event : {R"({"hook_event_name":"Notification","session_id":"m2","cwd":"/tmp","message":"Waiting"})",
                            R"({"hook_event_name":"Stop","session_id":"m2","cwd":"/tmp"})"}) {
    EXPECT_EQ(runVelmo({"hook", "claude"}, environment, event).status, 0);
  }
  // The Stop was sent last and stands first.
  EXPECT_TRUE(watch.until("notices claude:Stop,claude:Notification"));

  const std::size_t stopped = watch.lines.size();
  const HubProcess::Exit ended = hub.process().stop();
  EXPECT_EQ(ended.status, 0) << "after " << ended.after.count() << " ms: " << hub.process().errorOutput();
  // Each call reads on from where the last one ended, so four calls need four separate attempts,
  // which enclose three gaps.
  ASSERT_TRUE(watch.until("connect"));
  ASSERT_TRUE(watch.until("connect"));
  ASSERT_TRUE(watch.until("connect"));
  ASSERT_TRUE(watch.until("connect"));
  const std::vector<std::string> after = watch.textsSince(stopped);
  // The three lines may come in any order, but all must precede the first new "connect". Four
  // attempts have been read, so at least four lines are there to take three from.
  EXPECT_THAT(std::vector<std::string>(after.begin(), after.begin() + 3),
              ::testing::UnorderedElementsAre("hub offline", "pending", "icon hubDown"));
  std::vector<std::chrono::system_clock::time_point> attempts;
  for (std::size_t i = stopped; i < watch.lines.size(); ++i) {
    if (watch.lines[i].text == "connect") attempts.push_back(watch.lines[i].at);
  }
  ASSERT_EQ(attempts.size(), 4u);
  // The ladder's first waits after a connection that worked; a failed attempt takes no time of
  // its own worth counting, so each gap is its wait and what the machine adds to it.
  const std::chrono::milliseconds waits[] = {100ms, 250ms, 500ms};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(attempts[i + 1] - attempts[i]);
    // For the first gap this accepts 95 ms up to, but not including, 1600 ms.
    EXPECT_GE(gap, waits[i] - 5ms) << i;
    EXPECT_LT(gap, waits[i] + 1500ms) << i;
  }
  EXPECT_EQ(held.finish().status, 0);
  ::kill(watch.program().pid(), SIGTERM);
  EXPECT_EQ(watch.program().finish().status, 0);
}

TEST(ModelWatch, AStoredSwitchThatIsNotABooleanReadsAsSoundsOn) {
  TemporaryHome config;
  // Valid JSON of the wrong type: text where a boolean belongs.
  writeFile(config / "velmo-dassik/defaults.json", R"({"VelmoSounds":"no"})");
  TemporaryHome velmo;
  Watch watch({{"VELMO_HOME", velmo.path().string()}, {"VELMO_PORT", std::to_string(freePort())},
               {"XDG_CONFIG_HOME", config.path().string()}},
              {});
  EXPECT_TRUE(watch.until("soundsOn true"));
  ::kill(watch.program().pid(), SIGINT);
  EXPECT_EQ(watch.program().finish().status, 0);
  // Compared after the program has ended, so a rewrite on the way out would show as well.
  EXPECT_EQ(contents(config / "velmo-dassik/defaults.json"), R"({"VelmoSounds":"no"})");
}

}  // namespace
}  // namespace velmo::testing
