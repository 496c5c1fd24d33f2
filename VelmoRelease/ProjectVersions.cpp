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
#include <regex>
#include <stdexcept>
#include <system_error>

namespace velmo::ProjectVersions {
namespace fs = std::filesystem;

namespace {

// Multi-line, so "^" and "$" hold at every line's ends; blanks are spaces and tabs only, since
// "\s" would cross a line end and take the blank lines around a match with it.
const std::regex& buildLine() {
  static const std::regex pattern(R"re(^([ \t]*CURRENT_PROJECT_VERSION:[ \t]*)"?(\d+)"?[ \t]*$)re",
                                  std::regex::ECMAScript | std::regex::multiline);
  return pattern;
}

const std::regex& versionLine() {
  static const std::regex pattern(R"re(^[ \t]*MARKETING_VERSION:[ \t]*"?([0-9][0-9.]*)"?[ \t]*$)re",
                                  std::regex::ECMAScript | std::regex::multiline);
  return pattern;
}

template <typename Each>
void eachMatch(std::string_view text, const std::regex& pattern, Each each) {
  for (std::cregex_iterator at(text.data(), text.data() + text.size(), pattern), end; at != end; ++at) each(*at);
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
  eachMatch(text, buildLine(), [&](const std::cmatch& match) {
    if (const auto number = Text::integer<std::int64_t>(std::string_view(match[2].first, match[2].second))) {
      out.push_back(*number);
    }
  });
  return out;
}

std::vector<std::string> marketingVersions(std::string_view text) {
  std::vector<std::string> out;
  eachMatch(text, versionLine(), [&](const std::cmatch& match) { out.push_back(match[1].str()); });
  return out;
}

std::int64_t nextBuild(std::span<const std::string> texts) {
  std::int64_t largest = 0;
  for (const std::string& text : texts) {
    for (const std::int64_t build : builds(text)) largest = std::max(largest, build);
  }
  if (largest == std::numeric_limits<std::int64_t>::max()) {
    throw std::overflow_error("the build number " + std::to_string(largest) + " has no next one");
  }
  return largest + 1;
}

std::string setting(std::int64_t build, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  const char* kept = text.data();
  eachMatch(text, buildLine(), [&](const std::cmatch& match) {
    out.append(kept, match[0].first);
    out.append(match[1].first, match[1].second);
    out += "\"" + std::to_string(build) + "\"";
    kept = match[0].second;
  });
  out.append(kept, text.data() + text.size());
  return out;
}

Bump bump(const fs::path& repo, bool ios, bool mac, bool dryRun) {
  const fs::path paths[2] = {repo / iosProject, repo / macProject};
  const std::string texts[2] = {readText(paths[0]), readText(paths[1])};
  const bool selected[2] = {ios, mac};
  Bump out{nextBuild(texts), {}, std::nullopt};
  for (int i = 0; i < 2; ++i) {
    if (!selected[i]) continue;
    out.files.emplace_back(i == 0 ? iosProject : macProject);
    if (!out.marketingVersion) {
      const auto versions = marketingVersions(texts[i]);
      if (!versions.empty()) out.marketingVersion = versions.front();
    }
    if (dryRun || !std::regex_search(texts[i], buildLine())) continue;
    struct stat st {};
    if (::stat(paths[i].c_str(), &st) != 0) fail("cannot read the project file", paths[i], errno);
    PrivateFile::writeThrough(paths[i], setting(out.build, texts[i]),
                              UpdateChannel::temporaryName(paths[i].filename().string()), st.st_mode & 07777);
  }
  return out;
}

}  // namespace velmo::ProjectVersions
