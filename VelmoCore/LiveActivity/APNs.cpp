#include "VelmoCore/LiveActivity/APNs.h"

#include "Platform/System/FileDescriptor.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Coding/Hex.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Text/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

namespace velmo::APNs {
namespace {

// An APNs key is a few hundred bytes; anything much larger cannot be one.
constexpr std::size_t maxKeyFileBytes = 64 * 1024;

// The file's bytes, up to one past the limit. Only regular files: opening does not wait for a
// writer on a named pipe, and a device is refused before any read. As for apns.json, a key that
// another user owns or may write is theirs, not ours: refused, and reported once. The file may
// be reached through a link; the file it leads to is the one judged.
std::optional<std::string> readKeyFile(const std::filesystem::path& file) {
  const FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (in.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (!PrivateFile::trusted(file, st.st_uid, st.st_mode)) return std::nullopt;
  std::string bytes;
  std::array<char, 4096> chunk{};
  while (bytes.size() <= maxKeyFileBytes) {
    const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return bytes;
}

std::span<const std::uint8_t> bytesOf(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

Crypto::P256SigningKey loadKey(const std::filesystem::path& file) {
  const auto text = readKeyFile(file);
  if (!text) throw KeyError(KeyError::Kind::unreadable);
  if (text->size() > maxKeyFileBytes) throw KeyError(KeyError::Kind::notAKey);
  if (!Text::isValidUTF8(*text)) throw KeyError(KeyError::Kind::unreadable);
  auto key = Crypto::P256SigningKey::fromPEM(*text);
  if (!key) throw KeyError(KeyError::Kind::notAKey);
  return std::move(*key);
}

std::string providerToken(std::string_view keyID, std::string_view teamID, Date issuedAt,
                          const Crypto::P256SigningKey& key) {
  // Written by hand: the shared encoder sorts keys, and APNs documents this order.
  const std::int64_t iat = std::chrono::floor<std::chrono::seconds>(issuedAt.time_since_epoch()).count();
  const std::string header = R"({"alg":"ES256","kid":")" + std::string(keyID) + "\"}";
  const std::string claims = R"({"iss":")" + std::string(teamID) + R"(","iat":)" + std::to_string(iat) + "}";
  const std::string input = Base64::encodeURL(bytesOf(header)) + "." + Base64::encodeURL(bytesOf(claims));
  const auto signature = key.sign(bytesOf(input));
  return input + "." + Base64::encodeURL(signature);
}

std::string tokenTag(std::string_view deviceToken) {
  return Hex::lower(Crypto::sha256(bytesOf(deviceToken))).substr(0, 8);
}

}  // namespace velmo::APNs
