/*
 * Turns the home folder and the environment into the base folders of setup, and shortens paths
 * again for display. The three folders pass through standardized before they are stored, which is
 * what lets tilde and equality compare plain text.
 */
#include "VelmoMacUI/AgentHooks/SetupPaths.h"

#include "Platform/System/UserAccount.h"

namespace velmo {
namespace fs = std::filesystem;

fs::path standardized(const fs::path& path) {
  // lexically_normal can leave a trailing slash, as "/a/link/.." becomes "/a/", so the loop strips
  // it. Symbolic links are not followed.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

SetupPaths::SetupPaths(const fs::path& userHome, const std::optional<fs::path>& codexHome,
                       const std::optional<fs::path>& configHome)
    : userHome_(standardized(userHome)),
      codexHome_(standardized(codexHome.value_or(userHome / ".codex"))),
      configHome_(standardized(configHome.value_or(userHome / ".config"))) {}

SetupPaths SetupPaths::live(const fs::path& userHome, const EnvironmentMap& environment) {
  return SetupPaths(userHome, codexHome(environment), UserAccount::configHome(environment, userHome));
}

std::optional<fs::path> SetupPaths::codexHome(const EnvironmentMap& environment) {
  const auto found = environment.find("CODEX_HOME");
  // Returning nothing lets the constructor fall back to ".codex" in the home folder.
  if (found == environment.end() || !found->second.starts_with('/')) return std::nullopt;
  return fs::path(found->second);
}

std::array<fs::path, 4> SetupPaths::antigravityDirs() const {
  return {inHome(".gemini/antigravity"), inHome(".gemini/antigravity-ide"), inHome(".gemini/antigravity-cli"),
          inHome(".antigravity")};
}

std::array<fs::path, 4> SetupPaths::devinDirs() const {
  return {inHome(".config/devin"), inHome(".devin"), inHome(".codeium/windsurf"), inHome(".windsurf")};
}

std::string SetupPaths::tilde(const fs::path& path) const {
  const std::string home = userHome_.string();
  const std::string text = standardized(path).string();
  if (text == home) return "~";
  // The root as home would give "~/" + the rest; every path is inside it.
  const std::string folder = home == "/" ? home : home + "/";
  // The slash at the end of folder keeps siblings out: with home "/home/a", "/home/ab/x" stays
  // whole and "/home/a/x" becomes "~/x".
  if (text.starts_with(folder)) return "~/" + text.substr(folder.size());
  return text;
}

}  // namespace velmo
