/*
 * Decides whether an agent may start in a folder. The text and the settings list are checked
 * first, and the file system is asked only about a path that passed both.
 */
#include "VelmoShared/Start/StartFolders.h"

#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Start/StartFolder.h"
#include "VelmoShared/Start/StartSettings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace velmo::StartFolders {

std::optional<std::string> resolve(std::string_view path) {
  if (!StartFolder::isPlausiblePath(path)) return std::nullopt;
  // A plausible path has no control character and so no NUL, which means the C string below is not
  // cut short.
  const std::string given(path);
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(given.c_str(), nullptr), &std::free);
  if (!real) return std::nullopt;
  struct stat st {};
  if (::stat(real.get(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::string(real.get());
}

std::optional<std::string> allowed(std::string_view path, const StartSettings& settings, const Resolver& resolve,
                                   std::string* why) {
  if (!StartFolder::isPlausiblePath(path)) return std::nullopt;
  if (std::find(settings.folders.begin(), settings.folders.end(), path) == settings.folders.end()) return std::nullopt;
  const auto resolved = resolve(path);
  // With resolve as the resolver, even a listed "/w/p/" is refused, because it resolves to "/w/p".
  if (!resolved || *resolved != path) return std::nullopt;
  if (auto untrusted = PrivateFile::untrustedPath(std::string(path))) {
    if (why) *why = std::move(*untrusted);
    return std::nullopt;
  }
  return std::string(path);
}

}  // namespace velmo::StartFolders
