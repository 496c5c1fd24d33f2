#include "VelmoMacUI/Setup/CLILink.h"

#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoMacUI/AgentHooks/ClaudeHooks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace velmo {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// A copy of `source` at `temporary`, made exclusively, mode 0755.
void copyTo(const fs::path& source, const fs::path& temporary) {
  const auto contents = AgentFile::read(source);
  if (!contents) fail("cannot read file", source, ENOENT);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) fail("cannot create file", temporary, errno);
  std::string_view left = contents->bytes;
  int error = 0;
  while (!left.empty() && error == 0) {
    const ssize_t n = ::write(fd, left.data(), left.size());
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) left.remove_prefix(static_cast<std::size_t>(n));
  }
  if (error == 0 && ::fchmod(fd, 0755) != 0) error = errno;
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    fail("cannot write file", temporary, error);
  }
}

}  // namespace

CLILink::Strategy CLILink::strategy(const fs::path& appURL, const fs::path& userHome) {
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
    return !error && target.string() == bundledCLI_.string();
  }
  const auto status = fs::symlink_status(linkPath(), error);
  return !error && fs::is_regular_file(status) && AgentFile::sameContents(linkPath(), bundledCLI_);
}

void CLILink::install() const {
  if (!isExecutableFile(bundledCLI_)) throw ClaudeHooksError::missingCLI(bundledCLI_.string());
  if (isCurrent()) return;
  const fs::path link = linkPath();
  fs::create_directories(link.parent_path());
  // Made beside the link and renamed over it, so a hook never finds the path missing.
  const fs::path temporary = link.parent_path() / ("." + link.filename().string() + "." + AgentFile::uuidString() + ".tmp");
  if (strategy() == Strategy::symlink) {
    if (::symlink(fs::absolute(bundledCLI_).c_str(), temporary.c_str()) != 0) fail("cannot create link", temporary, errno);
  } else {
    copyTo(bundledCLI_, temporary);
  }
  if (::rename(temporary.c_str(), link.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("cannot replace file", link, error);
  }
}

ToolLocator ToolLocator::standard(const fs::path& userHome, const EnvironmentMap& environment) {
  std::vector<fs::path> candidates;
  if (const auto path = environment.find("PATH"); path != environment.end()) {
    std::string_view rest = path->second;
    for (;;) {
      const std::size_t colon = rest.find(':');
      const std::string_view piece = rest.substr(0, colon);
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
    if (seen.insert(standardized(candidate).string()).second) directories.push_back(std::move(candidate));
  }
  return ToolLocator(std::move(directories));
}

std::optional<fs::path> ToolLocator::find(const std::string& name) const {
  for (const auto& folder : directories_) {
    const fs::path candidate = folder / name;
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace velmo
