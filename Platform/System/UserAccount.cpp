/*
 * Finds folders from the environment, the account database and /proc. A value from the environment
 * counts when it is an absolute path; otherwise homeFolder() asks the account record and
 * configHome() builds on the home folder it is given.
 */
#include "Platform/System/UserAccount.h"

#include <pwd.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace velmo::UserAccount {
namespace fs = std::filesystem;

fs::path homeFolder(std::optional<std::string_view> homeVariable) {
  if (homeVariable && homeVariable->starts_with('/')) return fs::path(*homeVariable);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; 16384 bytes is then the first guess.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    // The record did not fit, so the buffer doubles: from 16384 it can reach 1048576 bytes, and
    // ERANGE at that size ends in "/".
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // pw_dir points into buffer, so it is copied into a path before the buffer goes.
    if (error == 0 && found && found->pw_dir && found->pw_dir[0] == '/') return fs::path(found->pw_dir);
    return fs::path("/");
  }
}

fs::path configHome(const std::map<std::string, std::string, std::less<>>& environment, const fs::path& home) {
  // XDG: a relative path is invalid and ignored.
  const auto found = environment.find("XDG_CONFIG_HOME");
  if (found != environment.end() && found->second.starts_with('/')) return fs::path(found->second);
  return home / ".config";
}

std::optional<fs::path> installPrefix() {
  std::error_code error;
  const fs::path executable = fs::canonical("/proc/self/exe", error);
  if (error || !executable.has_parent_path() || !executable.parent_path().has_parent_path()) return std::nullopt;
  return executable.parent_path().parent_path();
}

}  // namespace velmo::UserAccount
