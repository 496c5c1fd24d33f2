#pragma once
// Whether a folder path names exactly a folder that the user allowed. A path reaches the
// starter only in the form that was allowed: a trailing slash, a link or "." and ".." make
// another string, and strings are compared byte for byte. The folder must also be the user's
// alone, up to "/".

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct StartSettings;

namespace StartFolders {

using Resolver = std::function<std::optional<std::string>(std::string_view path)>;

// The canonical absolute form of a plausible path (every link followed, "." and ".." removed,
// no trailing slash) when it names an existing directory; nothing otherwise.
std::optional<std::string> resolve(std::string_view path);

// The path when it is plausible, one of the settings' folders, resolves to itself, and no other
// user can have made it or swap it (PrivateFile::untrustedPath): an agent started there reads
// the folder's own hooks and instructions as ours. When that last rule refuses it, `why` gets
// the reason.
std::optional<std::string> allowed(std::string_view path, const StartSettings& settings, const Resolver& resolve,
                                   std::string* why = nullptr);

}  // namespace StartFolders
}  // namespace velmo
