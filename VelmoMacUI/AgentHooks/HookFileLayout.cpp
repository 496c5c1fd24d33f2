/*
 * Writes the commands that agents run and recognizes them again later in a settings file.
 * velmoCommand() makes the quoted form, and runsVelmo() accepts that form as well as unquoted ones
 * and other paths to the tool. The two must stay in step: a change to the word order or quoting in
 * one needs the same in the other. Entry turns itself into one of two JSON forms.
 */
#include "VelmoMacUI/AgentHooks/HookFileLayout.h"

#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace {

// White space as the hooks files' commands may hold it: ASCII and Unicode spaces alike.
std::size_t whitespaceAt(std::string_view text, std::size_t at) {
  // Returns the length in bytes of the white space at this position, or 0 when there is none. The
  // position must lie inside the text.
  const auto c = static_cast<unsigned char>(text[at]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
  // The lead byte gives the length of the UTF-8 sequence: U+2003 is E2 80 83, so 0xE2 gives 3. A
  // sequence cut off by the end of the text counts as no space.
  std::size_t length = (c >= 0xf0) ? 4 : (c >= 0xe0) ? 3 : (c >= 0xc0) ? 2 : 1;
  if (at + length > text.size()) return 0;
  const std::u32string scalar = Text::scalars(text.substr(at, length));
  return scalar.size() == 1 && scalar[0] != U'\uFFFD' && Text::isWhitespaceOrNewline(scalar[0]) ? length : 0;
}

std::size_t skipWhitespace(std::string_view text, std::size_t at) {
  for (std::size_t n; at < text.size() && (n = whitespaceAt(text, at)) > 0;) at += n;
  return at;
}

bool runsVelmo(std::string_view command, std::string_view subcommand, std::string_view agent) {
  static constexpr std::string_view tool = "velmo";
  // Each occurrence is tried, since a folder may bear the tool's name. In '/opt/velmo/bin/velmo'
  // hook claude the first is followed by "/" and fails, and the second matches.
  for (std::size_t found = command.find(tool); found != std::string_view::npos; found = command.find(tool, found + 1)) {
    std::size_t at = found + tool.size();
    if (at < command.size() && (command[at] == '\'' || command[at] == '"')) ++at;
    std::size_t next = skipWhitespace(command, at);
    if (next == at || command.substr(next, subcommand.size()) != subcommand) continue;
    at = next + subcommand.size();
    next = skipWhitespace(command, at);
    if (next == at || command.substr(next, agent.size()) != agent) continue;
    at = next + agent.size();
    // The agent's word must end here, so "hook claude-x" is not taken for the agent "claude".
    if (at == command.size() || whitespaceAt(command, at) > 0) return true;
  }
  return false;
}

}  // namespace

nlohmann::json ClaudeHooks::Entry::hook() const {
  nlohmann::json out{{"type", "command"}, {"command", command}, {"timeout", timeout}};
  if (name) out["name"] = *name;
  if (statusMessage) out["statusMessage"] = *statusMessage;
  if (background) {
    out["async"] = true;
    out["asyncRewake"] = true;
  }
  return out;
}

nlohmann::json ClaudeHooks::Entry::flatHook() const {
  nlohmann::json out{{"command", command}, {"timeout", timeout}};
  if (matcher) out["matcher"] = *matcher;
  if (failClosed) out["failClosed"] = true;
  // The null must be written out: a missing key would not say that the limit is lifted.
  if (unlimitedLoops) out["loop_limit"] = nullptr;
  return out;
}

bool HookFileLayout::isVelmoHook(std::string_view command, std::string_view agent) {
  return runsVelmo(command, "hook", agent);
}

bool HookFileLayout::isVelmoListener(std::string_view command, std::string_view agent) {
  return runsVelmo(command, "listen", agent);
}

std::string velmoCommand(std::string_view velmoBin, std::string_view subcommand, std::string_view agent,
                         std::optional<std::string_view> event, std::optional<int> wait) {
  std::string out = "'";
  for (const char c : velmoBin) {
    // The path /a'b becomes '/a'\''b'. Only the path is quoted, so the subcommand, agent and event
    // must be plain words.
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "' ";
  out += subcommand;
  out += ' ';
  out += agent;
  if (event) {
    out += " --event ";
    out += *event;
  }
  if (wait) out += " --wait " + std::to_string(*wait);
  return out;
}

}  // namespace velmo
