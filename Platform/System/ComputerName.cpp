#include "Platform/System/ComputerName.h"

#include <fstream>
#include <iterator>

namespace velmo::ComputerName {
namespace {

bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }

// Reads one value from `at` to the end of its logical line, the way systemd reads
// environment files: quotes group, a backslash escapes, unquoted trailing blanks go.
std::string readValue(std::string_view text, std::size_t& at) {
  std::string value;
  std::size_t keep = 0;  // length of the value up to its last quoted or escaped character
  while (at < text.size() && isBlank(text[at])) ++at;
  while (at < text.size() && text[at] != '\n') {
    const char c = text[at++];
    if (c == '\'') {
      while (at < text.size() && text[at] != '\'') value.push_back(text[at++]);
      if (at < text.size()) ++at;
      keep = value.size();
    } else if (c == '"') {
      while (at < text.size() && text[at] != '"') {
        char d = text[at++];
        if (d == '\\' && at < text.size()) {
          const char next = text[at++];
          if (next == '\n') continue;
          if (next != '"' && next != '\\' && next != '`' && next != '$') value.push_back(d);
          d = next;
        }
        value.push_back(d);
      }
      if (at < text.size()) ++at;
      keep = value.size();
    } else if (c == '\\') {
      if (at < text.size()) {
        const char next = text[at++];
        if (next != '\n') value.push_back(next);
      }
      keep = value.size();
    } else {
      value.push_back(c);
      if (!isBlank(c)) keep = value.size();
    }
  }
  value.resize(keep);
  return value;
}

}  // namespace

std::string prettyHostName(std::string_view text) {
  std::string found;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (isBlank(text[at]) || text[at] == '\n')) ++at;
    if (at >= text.size()) break;
    if (text[at] == '#' || text[at] == ';') {
      while (at < text.size() && text[at] != '\n') ++at;
      continue;
    }
    const std::size_t keyStart = at;
    while (at < text.size() && text[at] != '=' && text[at] != '\n') ++at;
    if (at >= text.size() || text[at] != '=') continue;
    std::string_view key = text.substr(keyStart, at - keyStart);
    while (!key.empty() && isBlank(key.back())) key.remove_suffix(1);
    ++at;
    std::string value = readValue(text, at);
    if (key == "PRETTY_HOSTNAME") found = std::move(value);
  }
  return found;
}

std::string current(const std::filesystem::path& machineInfo) {
  std::ifstream in(machineInfo, std::ios::binary);
  if (!in) return {};
  // The file holds a few short lines; a larger one is not a machine-info file.
  constexpr std::size_t limit = 64 * 1024;
  std::string text;
  text.resize(limit + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > limit) return {};
  return prettyHostName(text);
}

}  // namespace velmo::ComputerName
