/*
 * Finds a program by trying each search path entry in turn. find() builds the full candidate list,
 * then returns the first one that passes the file check.
 */
#include "Platform/Process/Executable.h"

#include <sys/stat.h>
#include <unistd.h>

namespace velmo::Executable {

bool isExecutableFile(const std::filesystem::path& file) noexcept {
  struct stat st {};
  // The regular-file test matters because directories can pass the X_OK check too.
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

std::vector<std::filesystem::path> candidates(std::string_view searchPath, std::string_view name) {
  std::vector<std::filesystem::path> out;
  while (!searchPath.empty()) {
    const std::size_t colon = searchPath.find(':');
    // Without a colon, substr takes all that is left. For "/usr/bin::/bin" and "ls" the result is
    // "/usr/bin/ls", then "/bin/ls".
    const std::string_view entry = searchPath.substr(0, colon);
    if (!entry.empty()) out.emplace_back(std::string(entry) + "/" + std::string(name));
    if (colon == std::string_view::npos) break;
    searchPath.remove_prefix(colon + 1);
  }
  return out;
}

std::optional<std::filesystem::path> find(std::string_view searchPath, std::string_view name) {
  for (auto& candidate : candidates(searchPath, name)) {
    if (isExecutableFile(candidate)) return std::move(candidate);
  }
  return std::nullopt;
}

}  // namespace velmo::Executable
