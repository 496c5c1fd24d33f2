/*
 * Finds the build and version lines in project texts and rewrites the build lines. Reading,
 * testing and rewriting all go through eachKeyLine and keyLine, so they agree on what such a line
 * is. bump reads both files, takes the next build from the two together and only then writes, and
 * withoutBuildLine names the files it would pass over.
 */
#include "VelmoRelease/ProjectVersions.h"

#include "VelmoRelease/UpdateChannel.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Text/ASCII.h"
#include "VelmoShared/Text/Text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <system_error>

namespace velmo::ProjectVersions {
namespace fs = std::filesystem;

namespace {

// A line of its own "<blanks><key><blanks>[\"]<value>[\"]<blanks>", blanks being spaces and
// tabs: what the multi-line patterns ^([ \t]*KEY[ \t]*)"?(VALUE)"?[ \t]*$ match. Read by hand,
// since std::regex recurses once per character and a long line would overflow the stack, and
// blanks are not "\s", which would cross a line end and take blank lines with the match.
struct KeyLine {
  // The three are views into the caller's text, which must outlive them; setting also uses their
  // addresses to find its place in that text.
  std::string_view line;    // without its line end
  std::string_view prefix;  // blanks, key and the blanks after it
  std::string_view value;
};

constexpr std::string_view blanks = " \t";

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// The build: ASCII digits.
std::size_t buildLength(std::string_view text) {
  // 0 when the text does not start with a digit, which keyLine takes as no match.
  return static_cast<std::size_t>(std::find_if_not(text.begin(), text.end(), isDigit) - text.begin());
}

// The version: a digit, then digits and dots.
std::size_t versionLength(std::string_view text) {
  if (text.empty() || !isDigit(text.front())) return 0;
  return static_cast<std::size_t>(
      std::find_if_not(text.begin(), text.end(), [](char c) { return isDigit(c) || c == '.'; }) - text.begin());
}

constexpr std::string_view buildKey = "CURRENT_PROJECT_VERSION:";
constexpr std::string_view versionKey = "MARKETING_VERSION:";

// Walks the line once from left to right. In `  CURRENT_PROJECT_VERSION: "41"` the prefix runs up
// to the opening quote and the value is 41, without its quotes.
std::optional<KeyLine> keyLine(std::string_view line, std::string_view key,
                               std::size_t (*valueLength)(std::string_view)) {
  // Gives the line's size when only blanks are left, so the result can go to substr, which throws
  // for a start past the end.
  const auto skipBlanks = [&](std::size_t at) { return std::min(line.find_first_not_of(blanks, at), line.size()); };
  std::size_t at = skipBlanks(0);
  if (line.substr(at, key.size()) != key) return std::nullopt;
  at = skipBlanks(at + key.size());
  const std::string_view prefix = line.substr(0, at);
  // Each quote is optional by itself, so a value with only one of them matches too.
  if (at < line.size() && line[at] == '"') ++at;
  const std::size_t length = valueLength(line.substr(at));
  if (length == 0) return std::nullopt;
  const std::string_view value = line.substr(at, length);
  at += length;
  if (at < line.size() && line[at] == '"') ++at;
  // Only blanks may follow the value: `41 # note` and `41a` are no build lines.
  if (skipBlanks(at) != line.size()) return std::nullopt;
  return KeyLine{line, prefix, value};
}

// Each line of the text that is a key line, in text order; lines end at "\n" or "\r".
template <typename Each>
void eachKeyLine(std::string_view text, std::string_view key, std::size_t (*valueLength)(std::string_view),
                 Each each) {
  // "\r\n" ends a line at "\r" and leaves an empty one before "\n", which matches no key. Text
  // after the last line end is still looked at.
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(text.find_first_of("\r\n", start), text.size());
    if (const auto found = keyLine(text.substr(start, end - start), key, valueLength)) each(*found);
    if (end == text.size()) break;
    start = end + 1;
  }
}

[[noreturn]] void fail(const char* what, const fs::path& file, int error) {
  throw fs::filesystem_error(what, file, std::error_code(error, std::generic_category()));
}

std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) fail("cannot read the project file", file, errno);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail("cannot read the project file", file, EIO);
  if (!Text::isValidUTF8(text)) fail("the project file is not UTF-8 text", file, EILSEQ);
  return text;
}

}  // namespace

std::vector<std::int64_t> builds(std::string_view text) {
  std::vector<std::int64_t> out;
  eachKeyLine(text, buildKey, buildLength, [&](const KeyLine& line) {
    if (const auto number = Text::integer<std::int64_t>(line.value)) out.push_back(*number);
  });
  return out;
}

std::vector<std::string> marketingVersions(std::string_view text) {
  std::vector<std::string> out;
  eachKeyLine(text, versionKey, versionLength, [&](const KeyLine& line) { out.emplace_back(line.value); });
  return out;
}

std::int64_t nextBuild(std::span<const std::string> texts) {
  // Starting from 0 makes the first build 1 when no text has one; builds 41 and 43 give 44.
  std::int64_t largest = 0;
  for (const std::string& text : texts) {
    for (const std::int64_t build : builds(text)) largest = std::max(largest, build);
  }
  // Checked before the addition, since overflow of a signed integer is undefined.
  if (largest == std::numeric_limits<std::int64_t>::max()) {
    throw std::overflow_error("the build number " + std::to_string(largest) + " has no next one");
  }
  return largest + 1;
}

bool hasBuildLine(std::string_view text) {
  bool found = false;
  eachKeyLine(text, buildKey, buildLength, [&](const KeyLine&) { found = true; });
  return found;
}

std::string setting(std::int64_t build, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  const char* kept = text.data();
  // kept marks the end of what is already dealt with. Each match first copies the text between
  // kept and its line, then the line's prefix and the new quoted number. The line end is not part
  // of the match, so it is copied with the next stretch, or by the last append.
  eachKeyLine(text, buildKey, buildLength, [&](const KeyLine& line) {
    out.append(kept, line.line.data());
    out += line.prefix;
    out += "\"" + std::to_string(build) + "\"";
    kept = line.line.data() + line.line.size();
  });
  out.append(kept, text.data() + text.size());
  return out;
}

Bump bump(const fs::path& repo, bool ios, bool mac, bool dryRun) {
  const fs::path paths[2] = {repo / iosProject, repo / macProject};
  // Both texts count even when one project is selected: with iOS at 41 and Mac at 43, an iOS bump
  // gives 44. Reading both first also means an unreadable file stops the bump before any write.
  const std::string texts[2] = {readText(paths[0]), readText(paths[1])};
  const bool selected[2] = {ios, mac};
  Bump out{nextBuild(texts), {}, std::nullopt};
  for (int i = 0; i < 2; ++i) {
    if (!selected[i]) continue;
    out.files.emplace_back(i == 0 ? iosProject : macProject);
    // The iOS version wins when both are selected; Mac's is taken only if the iOS text has none.
    if (!out.marketingVersion) {
      const auto versions = marketingVersions(texts[i]);
      if (!versions.empty()) out.marketingVersion = versions.front();
    }
    // A file passed over here is still named in out.files, so that list tells what was selected,
    // not what was written.
    if (dryRun || !hasBuildLine(texts[i])) continue;
    struct stat st {};
    // The mode is read before the write because a rename puts a new file in the old one's place,
    // which would not have the old mode by itself.
    if (::stat(paths[i].c_str(), &st) != 0) fail("cannot read the project file", paths[i], errno);
    PrivateFile::writeThrough(paths[i], setting(out.build, texts[i]),
                              UpdateChannel::temporaryName(paths[i].filename().string()), st.st_mode & 07777);
  }
  return out;
}

std::vector<std::string> withoutBuildLine(const fs::path& repo, std::span<const std::string> files) {
  std::vector<std::string> out;
  for (const std::string& file : files) {
    // Reads each file anew, so the answer is for the disk as it stands now.
    if (!hasBuildLine(readText(repo / file))) out.push_back(file);
  }
  return out;
}

}  // namespace velmo::ProjectVersions
