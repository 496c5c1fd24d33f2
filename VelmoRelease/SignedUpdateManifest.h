#pragma once
// The signed manifest on the update server, "latest.json" there: one build, where its archive
// is, the archive's SHA-256, the lowest system version it runs on, release notes, and an
// Ed25519 signature over all of that. The release side signs it, the app verifies it, and
// both make the signed bytes with the one routine here.

#include "VelmoShared/Crypto/Crypto.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct SignedUpdateManifest {
  std::string version;
  std::int64_t build = 0;
  std::string url;        // the archive, an absolute URL
  std::string sha256;     // of the archive, 64 hexadecimal digits
  std::string minimumOS;  // one to three numbers joined by "."
  std::string notes;
  // The Ed25519 signature of the canonical bytes in URL-safe base64 without "=": 86 characters.
  std::string signature;

  // The six fields the signature covers.
  struct Unsigned {
    std::string version;
    std::int64_t build = 0;
    std::string url;
    std::string sha256;
    std::string minimumOS;
    std::string notes;

    // The signed bytes: the six fields as compact JSON with sorted keys, "/" as it is, every
    // other character but the JSON escapes as itself in UTF-8.
    std::vector<std::uint8_t> canonicalBytes() const;
    bool operator==(const Unsigned&) const = default;
  };

  Unsigned unsignedFields() const { return {version, build, url, sha256, minimumOS, notes}; }
  std::vector<std::uint8_t> canonicalBytes() const { return unsignedFields().canonicalBytes(); }

  // A copy carrying the signature of this record under the key. Throws Crypto::SigningError.
  SignedUpdateManifest signedWith(const Crypto::Ed25519SigningKey& key) const;

  // Whether the signature verifies under the public key text (standard base64 of 32 bytes,
  // "=" included). The signature may be URL-safe or standard base64, with or without "=".
  // Every fault of either text answers false.
  bool hasValidSignature(std::string_view publicKey) const;
  // The bytes of a signature text in either base64 alphabet, with or without "="; none for
  // anything else.
  static std::optional<std::vector<std::uint8_t>> signatureBytes(std::string_view signature);

  // The file form: all seven fields, sorted keys, pretty-printed, "/" as it is.
  std::string encoded() const;
  // All seven keys required with their types, others ignored. Throws DecodeError.
  static SignedUpdateManifest decode(std::string_view bytes);

  bool operator==(const SignedUpdateManifest&) const = default;

  // The release signing key file: standard base64 of the 32-byte private key, blanks and line
  // breaks around it ignored.
  struct KeyError : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  // Throws filesystem_error when the file cannot be read, KeyError when it is not base64 or
  // not 32 bytes.
  static Crypto::Ed25519SigningKey loadKey(const std::filesystem::path& file);

  // Writes the update server's files for a build into `folder`: the archive under its archive
  // name and latest.json, this manifest signed, its url `baseURL` + "/" + the archive name.
  // Returns the manifest written. Throws on the first failing step; a failure after the
  // archive's copy leaves the new archive beside the previous latest.json. std::invalid_argument
  // for a base URL that is no absolute URL and for a version and build that make no archive
  // name (UpdateChannel::checkRelease), before anything is written.
  static SignedUpdateManifest writeSiteFiles(const std::filesystem::path& zip, std::string_view version,
                                             std::int64_t build, std::string_view minimumOS, std::string_view notes,
                                             std::string_view baseURL, const Crypto::Ed25519SigningKey& key,
                                             const std::filesystem::path& folder);
};

}  // namespace velmo
