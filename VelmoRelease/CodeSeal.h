#pragma once
// The code seal of an installed app folder, standing for a code signature: CodeSeal.json lists
// the app's identifier, its maker's team, every file with its SHA-256 and mode and every
// symbolic link with its target; CodeSeal.sig beside it is the Ed25519 signature of those
// bytes. The release side seals a folder and the updater checks one with the one listing here,
// so nothing may write into an app folder once it is sealed.

#include "VelmoShared/Crypto/Crypto.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct CodeSeal {
  struct File {
    std::string path;  // relative to the app folder, "/" between names
    std::string sha256;
    unsigned mode = 0;  // permission bits, written as four octal digits
    bool operator==(const File&) const = default;
  };
  struct Link {
    std::string path;
    std::string target;  // as the link holds it
    bool operator==(const Link&) const = default;
  };

  std::string identifier;
  std::string team;
  std::vector<File> files;  // by path
  std::vector<Link> links;  // by path
  // What the folder holds that is neither file, folder nor link (a FIFO, a device, a socket).
  // Never sealed: listing it makes a seal that cannot be written, and a sealed app that has one
  // fails its check.
  std::vector<std::string> others;

  // The identifier the app is sealed under, the one its Info.json names.
  static constexpr std::string_view appIdentifier = "io.velmodassik.mac";

  static constexpr std::string_view file = "share/velmo-dassik/CodeSeal.json";
  static constexpr std::string_view signatureFile = "share/velmo-dassik/CodeSeal.sig";

  // The tree of `app` as it stands, but for the seal's own two files. Links are not followed.
  // Throws filesystem_error when a folder cannot be listed or a file cannot be read.
  static CodeSeal list(const std::filesystem::path& app, std::string_view identifier, std::string_view team);

  // Sorted keys, pretty-printed. Throws std::invalid_argument for a path that is not UTF-8.
  std::string encoded() const;
  // Every key required with its type, a mode as four octal digits. Throws DecodeError.
  static CodeSeal decode(std::string_view bytes);

  // Lists `app` and writes both files into it (mode 0644): the seal's bytes, and its signature
  // in URL-safe base64 without padding and a final line feed. Throws std::invalid_argument when
  // the folder holds anything that cannot be sealed, filesystem_error when writing fails.
  static CodeSeal seal(const std::filesystem::path& app, std::string_view identifier, std::string_view team,
                       const Crypto::Ed25519SigningKey& key);

  bool operator==(const CodeSeal&) const = default;
};

}  // namespace velmo
