#pragma once
// The current text of a file an agent is about to overwrite, so that its Write shows as a
// diff against what is there. The path comes from the agent, so only small regular files
// are read, never through a final symbolic link, never a file that holds secrets (its old
// contents would travel with the request to the phone and the cloud).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmo::FilePeek {

// Largest file, in bytes, that is read.
inline constexpr std::size_t maxBytes = 262144;

// Whether a path names a file whose contents are secrets.
using SecretTest = bool (*)(std::string_view path);

// The whole UTF-8 text of the file at an absolute path; nullopt for a relative path, a
// symbolic link, anything but a regular file, a file larger than maxBytes, text that is not
// UTF-8, a secret file, or any error.
std::optional<std::string> text(const std::string& path);
// The same, and nothing for a file in the hub's home folder or any folder below it (after every
// link), nor for a file that is one of theirs under another name (a hard link): the token, the
// pairings, the settings and the start scripts there are secrets too.
std::optional<std::string> text(const std::string& path, const std::filesystem::path& hubHome);

// The same with the secret test and, when given, the secret folder; nothing too when it cannot
// tell whether the file is the secret folder's.
std::optional<std::string> peek(const std::string& path, SecretTest isSecret,
                                const std::optional<std::filesystem::path>& secretFolder = std::nullopt);

}  // namespace velmo::FilePeek
