/*
 * Makes, reads and checks the bearer token kept in a file. Both load and loadOrCreate open the
 * file through openForReading and parse it with readToken, but load answers every failure with
 * nullopt while loadOrCreate first vets the owner and mode and throws a TokenError that says what
 * was wrong. When there is no file, loadOrCreate generates a token and writes it. On the request
 * side, authorizationHeader builds the header and isAuthorized takes it apart and compares. The
 * calls share no state but the file itself.
 */
#include "VelmoShared/Home/Token.h"

#include "Platform/System/FileDescriptor.h"
#include "VelmoShared/Crypto/SecureRandom.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Text/Text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace velmo {
namespace fs = std::filesystem;
namespace {

constexpr std::size_t tokenBytes = 32;
// Far above any token file; a bigger file cannot hold a token worth reading.
constexpr std::size_t maxFileBytes = 64 * 1024;
constexpr std::string_view scheme = "Bearer ";

// Opens an existing file for reading without following a symbolic link at its last
// component and without blocking on a FIFO. 0 or the errno value.
int openForReading(const fs::path& file, FileDescriptor& d, struct stat& st) {
  // With O_NOFOLLOW a symbolic link fails with ELOOP, which adoptExisting gives its own message.
  // O_NONBLOCK lets a FIFO open at once without a writer, so callers must still test S_ISREG
  // before reading.
  d.reset(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!d) return errno;
  // The status comes from the open descriptor, not the path, so the checks and the read concern
  // the same file even if the name is given to another one meanwhile.
  if (::fstat(d.get(), &st) != 0) return errno;
  return 0;
}

std::optional<std::string> readToken(int fd) {
  std::string contents;
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // A signal may interrupt the read before any byte arrives; that is no failure, so the read
      // is tried again.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    contents.append(buffer.data(), static_cast<std::size_t>(n));
    // Tested after each chunk, so memory stays bounded at the limit plus one 4096-byte buffer,
    // however large the file is or while it grows.
    if (contents.size() > maxFileBytes) return std::nullopt;
  }
  if (!Text::isValidUTF8(contents)) return std::nullopt;
  std::string token = Text::trimmed(contents);
  if (!Token::isWellFormed(token)) return std::nullopt;
  return token;
}

// An existing token file, checked before its contents are trusted.
std::string adoptExisting(const fs::path& file, bool* wasReadableByOthers) {
  FileDescriptor d;
  struct stat st {};
  if (const int error = openForReading(file, d, st); error != 0) {
    if (error == ELOOP) throw Token::TokenError::io(error, "the token file is a symbolic link");
    throw Token::TokenError::io(error);
  }
  if (st.st_uid != ::geteuid()) throw Token::TokenError::io(EPERM, "the token file belongs to another user");
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw Token::TokenError::io(EPERM, "the token file is writable by group or others");
  }
  if (!S_ISREG(st.st_mode)) throw Token::TokenError::malformed();
  auto token = readToken(d.get());
  if (!token) throw Token::TokenError::malformed();
  // Tightened only after the token has passed, so a refused file keeps its mode. `st` was filled
  // before this call, which is why the next line can still tell whether group or others had read
  // access.
  if (::fchmod(d.get(), 0600) != 0) throw Token::TokenError::io(errno);
  if (wasReadableByOthers) *wasReadableByOthers = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
  return *token;
}

}  // namespace

Token::TokenError Token::TokenError::io(int error, std::string_view detail) {
  std::string message = detail.empty() ? std::error_code(error, std::generic_category()).message() : std::string(detail);
  message += " (errno " + std::to_string(error) + ")";
  return TokenError(Case::io, error, message);
}

Token::TokenError Token::TokenError::malformed() {
  return TokenError(Case::malformed, 0, "the token file does not hold a well-formed token");
}

std::string Token::generate() {
  static constexpr char digits[] = "0123456789abcdef";
  std::array<std::uint8_t, tokenBytes> bytes{};
  SecureRandom::fill(bytes);
  std::string out;
  out.reserve(2 * tokenBytes);
  for (const std::uint8_t b : bytes) {
    // High half first, so the byte 0xA7 becomes "a7" and 32 bytes give exactly the 64 digits that
    // isWellFormed asks for.
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

bool Token::isWellFormed(std::string_view text) noexcept {
  if (text.size() != 2 * tokenBytes) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::string> Token::load(const fs::path& file) {
  FileDescriptor d;
  struct stat st {};
  if (openForReading(file, d, st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return readToken(d.get());
}

std::string Token::loadOrCreate(const fs::path& file, bool* wasReadableByOthers) {
  // Cleared up front, so the caller reads a definite value also when a new token is made or an
  // exception leaves early.
  if (wasReadableByOthers) *wasReadableByOthers = false;
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  PrivateFile::makeFolder(folder);
  // A file removed, or made by another process, between the two steps sends us round once more.
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      return adoptExisting(file, wasReadableByOthers);
    } catch (const TokenError& e) {
      // Only a missing file leads on to creation. Every other refusal goes to the caller, so a
      // file that is malformed or has the wrong owner is not overwritten.
      if (!(e.kind() == TokenError::Case::io && e.code() == ENOENT)) throw;
    }
    // Written whole before it takes the name: a crash mid-write leaves no token file, rather
    // than an empty one that every later start would refuse.
    std::string token = generate();
    try {
      // On a false result the token just generated is dropped, and the next round adopts whatever
      // file then has the name.
      if (PrivateFile::create(file, token + "\n")) return token;
    } catch (const fs::filesystem_error& error) {
      throw TokenError::io(error.code().value());
    }
  }
  throw TokenError::io(ENOENT);
}

std::string Token::authorizationHeader(std::string_view token) { return std::string(scheme) + std::string(token); }

bool Token::isAuthorized(std::optional<std::string_view> header, std::string_view expected) noexcept {
  // An empty expected token must be refused here: constantTimeEquals finds two empty texts equal,
  // so a bare "Bearer " would otherwise pass.
  if (!header || expected.empty()) return false;
  // A header shorter than the scheme gives a shorter piece and fails here. The substr below relies
  // on that, since a start past the end would throw inside a noexcept function.
  if (header->substr(0, scheme.size()) != scheme) return false;
  return constantTimeEquals(header->substr(scheme.size()), expected);
}

bool Token::constantTimeEquals(std::string_view candidate, std::string_view expected) noexcept {
  // A length mismatch is recorded rather than returned, and the loop still covers all of
  // `expected`. For "ab" against the candidate "a" the accumulator starts at 1, the missing byte
  // is read as 0xFF, and since bits are only ever added the result is false.
  unsigned accumulator = candidate.size() == expected.size() ? 0u : 1u;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto e = static_cast<unsigned char>(expected[i]);
    const auto c = i < candidate.size() ? static_cast<unsigned char>(candidate[i]) : 0xFFu;
    accumulator |= static_cast<unsigned>(e ^ c);
  }
  return accumulator == 0;
}

}  // namespace velmo
