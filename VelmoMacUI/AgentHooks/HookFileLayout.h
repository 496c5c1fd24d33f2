#pragma once
// One hook that setup wants an agent to run, in the two JSON forms agents nest it in, and what
// the hooks-file installer must know about one agent's shared settings file.

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

namespace ClaudeHooks {

// The entry type serves every agent; it lives with Claude Code's hooks, the first of them.
struct Entry {
  std::string event{};
  std::optional<std::string> matcher{};
  std::string command{};
  int timeout = 0;
  bool background = false;
  std::optional<std::string> name{};
  std::optional<std::string> statusMessage{};
  bool failClosed = false;
  bool unlimitedLoops = false;

  // "type", "command", "timeout", and "name", "statusMessage", "async" + "asyncRewake" when set.
  nlohmann::json hook() const;
  // "command", "timeout", and "matcher", "failClosed", "loop_limit" (a JSON null) when set.
  nlohmann::json flatHook() const;

  bool operator==(const Entry&) const = default;
};

}  // namespace ClaudeHooks

struct HookFileLayout {
  // Where our entries go in the file.
  struct Shape {
    enum class Kind {
      named,   // one top-level object under `key`, wholly ours
      groups,  // "hooks": event -> array of matcher groups, one group per entry
      flat,    // "hooks": event -> array of hook objects, and a top-level "version"
    };
    Kind kind = Kind::groups;
    std::string key;  // for `named` only

    static Shape named(std::string key) { return {Kind::named, std::move(key)}; }
    static Shape groups() { return {Kind::groups, {}}; }
    static Shape flat() { return {Kind::flat, {}}; }
    bool operator==(const Shape&) const = default;
  };

  using Entries = std::function<std::vector<ClaudeHooks::Entry>(std::string_view velmoBin)>;
  using Recognizer = std::function<bool(std::string_view command)>;

  HookFileLayout(std::string agent, std::string backupPrefix, Shape shape, Entries entries, Recognizer recognizes)
      : agent(std::move(agent)),
        shape(std::move(shape)),
        backupPrefix(std::move(backupPrefix)),
        entries(std::move(entries)),
        recognizes(std::move(recognizes)) {}

  std::string agent;
  Shape shape;
  std::string backupPrefix;
  Entries entries;
  Recognizer recognizes;

  // Whether the command runs `velmo hook <agent>` (or `velmo listen <agent>`) from any path:
  // the tool's name, an optional closing quote, white space, the subcommand, white space, the
  // agent's word, then white space or the end. Agent names are plain words (letters, digits,
  // "-", "_"), so the word is matched as it is written.
  static bool isVelmoHook(std::string_view command, std::string_view agent);
  static bool isVelmoListener(std::string_view command, std::string_view agent);
};

// The command line an agent runs: the tool's path in single quotes, the subcommand and the
// agent, then "--event" and "--wait" when given. A "'" in the path is written as '\'' so the
// shell still reads one word.
std::string velmoCommand(std::string_view velmoBin, std::string_view subcommand, std::string_view agent,
                         std::optional<std::string_view> event = std::nullopt, std::optional<int> wait = std::nullopt);

}  // namespace velmo
