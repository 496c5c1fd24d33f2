/*
 * Builds, signs, checks and stores the signed manifest of the update server. Signing and verifying
 * both start from the same six-field JSON object, turned into bytes by canonicalBytes, so they
 * agree only while that object and its encoding stay the same on both sides. writeSiteFiles is the
 * release path: it checks the names, copies the archive, hashes the copy, signs the record and
 * writes latest.json last. decode checks only that the fields exist with their types; the
 * signature is judged separately by hasValidSignature.
 */
#include "VelmoRelease/SignedUpdateManifest.h"

#include "Platform/URLSession/URLComponents.h"
#include "VelmoRelease/FileDigest.h"
#include "VelmoRelease/UpdateChannel.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velmo {
namespace J = VelmoJSON;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The key names and the set of keys here are part of what is signed. Renaming or adding one
// changes the bytes, and signatures made before no longer verify.
json unsignedJSON(const SignedUpdateManifest::Unsigned& m) {
  return json{{"version", m.version}, {"build", m.build},          {"url", m.url},
              {"sha256", m.sha256},   {"minimumOS", m.minimumOS}, {"notes", m.notes}};
}

constexpr std::string_view blanks = " \t\r\n\v\f";

}  // namespace

std::vector<std::uint8_t> SignedUpdateManifest::Unsigned::canonicalBytes() const {
  const std::string text = J::encode(unsignedJSON(*this));
  return {text.begin(), text.end()};
}

SignedUpdateManifest SignedUpdateManifest::signedWith(const Crypto::Ed25519SigningKey& key) const {
  SignedUpdateManifest out = *this;
  out.signature = Base64::encodeURL(key.sign(canonicalBytes()));
  return out;
}

// Maps the URL-safe alphabet onto the standard one and restores the padding. The usual 86
// characters leave 2 over a multiple of 4, so two "=" make 88; a padded standard text passes
// through unchanged. The number of decoded bytes is not checked here.
std::optional<std::vector<std::uint8_t>> SignedUpdateManifest::signatureBytes(std::string_view signature) {
  std::string text(signature);
  for (char& c : text) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (text.size() % 4 != 0) text += '=';
  return Base64::decode(text);
}

bool SignedUpdateManifest::hasValidSignature(std::string_view publicKey) const {
  const auto key = Base64::decode(publicKey);
  // The size is settled before the key reaches the verifier. Key text gets no alphabet mapping or
  // padding, unlike the signature.
  if (!key || key->size() != Crypto::ed25519KeyBytes) return false;
  const auto bytes = signatureBytes(signature);
  return bytes && Crypto::ed25519Verify(*key, canonicalBytes(), *bytes);
}

// The layout differs from the signed bytes, so a reader verifies by rebuilding canonicalBytes from
// the decoded fields, not from the file's text.
std::string SignedUpdateManifest::encoded() const {
  json value = unsignedJSON(unsignedFields());
  value["signature"] = signature;
  return J::encodePretty(value);
}

SignedUpdateManifest SignedUpdateManifest::decode(std::string_view bytes) {
  const json value = J::parse(bytes);
  J::requireObject(value, "manifest");
  return SignedUpdateManifest{J::requiredString(value, "version"),   J::requiredInt(value, "build"),
                              J::requiredString(value, "url"),       J::requiredString(value, "sha256"),
                              J::requiredString(value, "minimumOS"), J::requiredString(value, "notes"),
                              J::requiredString(value, "signature")};
}

Crypto::Ed25519SigningKey SignedUpdateManifest::loadKey(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw fs::filesystem_error("cannot read the key file", file, std::error_code(errno, std::generic_category()));
  // A key file is a line of 44 characters; anything much longer is no key file.
  constexpr std::size_t longest = 4096;
  // One byte more than the limit is asked for, so an overlong file shows itself: 4096 bytes pass,
  // 4097 are refused without reading the rest.
  std::string text(longest + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A short file sets the end and fail bits in the normal course, so only bad() means a read
  // error; gcount then gives the true length.
  if (in.bad()) throw fs::filesystem_error("cannot read the key file", file, std::make_error_code(std::errc::io_error));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > longest) throw KeyError(file.string() + " is no key file: it is too long");
  const std::size_t first = text.find_first_not_of(blanks);
  // A file of blanks only gives an empty view, since substr from npos would throw out_of_range.
  // For " ab\n" first is 1 and the last is 2, so the length is 2 + 1 - 1 = 2.
  const std::string_view trimmed =
      first == std::string::npos ? std::string_view() : std::string_view(text).substr(first, text.find_last_not_of(blanks) + 1 - first);
  const auto raw = Base64::decode(trimmed);
  if (!raw) throw KeyError(file.string() + " does not hold base64");
  auto key = Crypto::Ed25519SigningKey::fromRaw(*raw);
  if (!key) {
    throw KeyError(file.string() + " holds " + std::to_string(raw->size()) + " bytes, not an Ed25519 key of " +
                   std::to_string(Crypto::ed25519KeyBytes));
  }
  return std::move(*key);
}

SignedUpdateManifest SignedUpdateManifest::writeSiteFiles(const fs::path& zip, std::string_view version,
                                                          std::int64_t build, std::string_view minimumOS,
                                                          std::string_view notes, std::string_view baseURL,
                                                          const Crypto::Ed25519SigningKey& key, const fs::path& folder) {
  // Comes first because the name made from these values is joined to both the URL and the folder
  // below.
  UpdateChannel::checkRelease(version, build);
  const std::string name = UpdateManifest::zipName(version, build);
  const auto base = URLComponents::parse(baseURL);
  const auto url = base ? base->appendingPathComponent(name).string() : std::nullopt;
  if (!url) throw std::invalid_argument("the base URL " + std::string(baseURL) + " is no absolute URL");

  fs::create_directories(folder);
  const fs::path copy = folder / name;
  PrivateFile::copyThrough(zip, copy, UpdateChannel::temporaryName(name), UpdateChannel::fileMode);
  // The hash is taken of the copy, so it describes the bytes that now lie in the folder. The empty
  // signature is not among the signed fields; signedWith fills it in.
  const SignedUpdateManifest manifest =
      SignedUpdateManifest{std::string(version), build, *url, FileDigest::sha256(copy), std::string(minimumOS),
                           std::string(notes), ""}
          .signedWith(key);
  // Written after the archive is in place, so latest.json does not name an archive still being
  // copied.
  PrivateFile::writeThrough(folder / UpdateManifest::fileName, manifest.encoded(),
                            UpdateChannel::temporaryName(UpdateManifest::fileName), UpdateChannel::fileMode);
  return manifest;
}

}  // namespace velmo
