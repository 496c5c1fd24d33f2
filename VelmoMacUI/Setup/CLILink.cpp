/*
 * Keeps the bundled command-line tool reachable at a fixed path, as a symbolic link or as a copy
 * depending on where the app lives, and finds other tools by searching a list of folders.
 * Installing first asks isCurrent, then builds the new entry under a temporary name and renames it
 * into place. The search list is put together once by standard, and find walks it in order.
 */
#include "VelmoMacUI/Setup/CLILink.h"

#include "Platform/System/WholeFile.h"
#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace velmo {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

}  // namespace

CLILink::Strategy CLILink::strategy(const fs::path& appURL, const fs::path& userHome) {
  // The closing slash makes the prefixes match whole folder names: "/opt/velmo/" is under "/opt/",
  // but "/optional/" is not.
  const std::string app = standardized(appURL).string() + "/";
  for (const std::string& prefix : {std::string("/usr/"), std::string("/opt/"), standardized(userHome).string() + "/.local/"}) {
    if (app.starts_with(prefix)) return Strategy::symlink;
  }
  return Strategy::copy;
}

bool CLILink::isCurrent() const {
  std::error_code error;
  if (strategy() == Strategy::symlink) {
    const fs::path target = fs::read_symlink(linkPath(), error);
    // Compares the text stored in the link, not the file it leads to, so a link that reaches the
    // same tool by another path is not current. Anything other than a link sets the error and is
    // not current either.
    return !error && target.string() == bundledCLI_.string();
  }
  // Does not follow links, so a symbolic link to identical bytes is still replaced by a real copy.
  const auto status = fs::symlink_status(linkPath(), error);
  return !error && fs::is_regular_file(status) && AgentFile::sameContents(linkPath(), bundledCLI_);
}

void CLILink::install() const {
  // Checked before anything changes, so a missing tool leaves the existing entry alone.
  if (!isExecutableFile(bundledCLI_)) throw ClaudeHooksError::missingCLI(bundledCLI_.string());
  if (isCurrent()) return;
  const fs::path link = linkPath();
  // Made beside the link and renamed over it, so a hook never finds the path missing.
  const auto temporaryName = [&link] {
    return "." + link.filename().string() + "." + AgentFile::uuidString() + ".tmp";
  };
  if (strategy() == Strategy::copy) {
    const WholeFile::Rules rules{.mode = 0755,
                                 .folder = [](const fs::path& folder) { fs::create_directories(folder); },
                                 .temporaryName = temporaryName};
    WholeFile::Temporary(link, rules).copy(bundledCLI_).finish().renameOverTarget();
    return;
  }
  fs::create_directories(link.parent_path());
  const fs::path temporary = link.parent_path() / temporaryName();
  // Made absolute because a relative target would be resolved from the link's folder. symlink
  // refuses a name already in use, so the old entry can only be replaced by the rename.
  if (::symlink(fs::absolute(bundledCLI_).c_str(), temporary.c_str()) != 0)
    fail("cannot create link", temporary, errno);
  if (::rename(temporary.c_str(), link.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("cannot replace file", link, error);
  }
}

// PATH folders come first and so win over the fixed ones, which still help when the process was
// started with a short PATH.
ToolLocator ToolLocator::standard(const fs::path& userHome, const EnvironmentMap& environment) {
  std::vector<fs::path> candidates;
  if (const auto path = environment.find("PATH"); path != environment.end()) {
    std::string_view rest = path->second;
    for (;;) {
      const std::size_t colon = rest.find(':');
      const std::string_view piece = rest.substr(0, colon);
      // Empty pieces are dropped, so "/a::/b" gives "/a" and "/b" and the current folder is not
      // searched.
      if (!piece.empty()) candidates.emplace_back(piece);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* folder : {".local/bin", ".bun/bin", ".npm-global/bin", ".opencode/bin"}) {
    candidates.push_back(userHome / folder);
  }
  candidates.emplace_back("/opt/homebrew/bin");
  candidates.emplace_back("/usr/local/bin");
  std::vector<fs::path> directories;
  std::set<std::string> seen;
  for (auto& candidate : candidates) {
    // Two spellings of one folder count as the same, and the earlier one is kept as it was
    // written, so removing duplicates does not alter the search order.
    if (seen.insert(standardized(candidate).string()).second) directories.push_back(std::move(candidate));
  }
  return ToolLocator(std::move(directories));
}

// Checks the disk on each call, so a tool installed later in one of these folders is found without
// a new locator.
std::optional<fs::path> ToolLocator::find(const std::string& name) const {
  for (const auto& folder : directories_) {
    const fs::path candidate = folder / name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace velmo
