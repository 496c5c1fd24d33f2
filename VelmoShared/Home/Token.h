#pragma once
// The bearer token that guards the hub's API: 64 lower-case hex digits in the file "token" of
// the home folder. The hub creates it once; clients read it and send it with every request.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmo {

struct Token {
  class TokenError : public std::runtime_error {
   public:
    enum class Case { io, malformed };

    // `detail` words a refusal that an errno alone would not explain.
    static TokenError io(int error, std::string_view detail = {});
    static TokenError malformed();

    Case kind() const noexcept { return kind_; }
    // The errno value of an io error; 0 for malformed.
    int code() const noexcept { return code_; }

    bool operator==(const TokenError& other) const noexcept {
      return kind_ == other.kind_ && code_ == other.code_;
    }

   private:
    TokenError(Case kind, int code, const std::string& message)
        : std::runtime_error(message), kind_(kind), code_(code) {}

    Case kind_;
    int code_;
  };

  static constexpr std::string_view fileName = "token";

  // 32 bytes from the secure random source as 64 lower-case hex digits.
  static std::string generate();
  // Exactly 64 bytes, each 0-9 or a-f.
  static bool isWellFormed(std::string_view text) noexcept;

  // The token in the file (white space and line breaks at either end ignored), or nullopt when
  // the file is missing, a symbolic link, not a regular file, unreadable or not well formed.
  static std::optional<std::string> load(const std::filesystem::path& file);

  // The token in the file, or a new one written there when there is no file (written whole
  // before it takes the name, so neither a crash nor a second process ever finds a half-written
  // token file); makes a missing folder with mode 0700. An existing file is never replaced: it is refused (TokenError::io)
  // when it is a symbolic link, belongs to another user or is writable by group or others,
  // and is malformed (TokenError::malformed) when it holds no well-formed token. Folder
  // creation errors are thrown as filesystem_error. An existing file is made 0600; when group
  // or others could read it, `wasReadableByOthers` (if given) is set, since its token may be known.
  static std::string loadOrCreate(const std::filesystem::path& file, bool* wasReadableByOthers = nullptr);

  // "Bearer " followed by the token.
  static std::string authorizationHeader(std::string_view token);
  // True only for "Bearer " (exact case, one space) followed by exactly the expected token.
  static bool isAuthorized(std::optional<std::string_view> header, std::string_view expected) noexcept;
  // Compares in time that depends only on the length of `expected`.
  static bool constantTimeEquals(std::string_view candidate, std::string_view expected) noexcept;
};

}  // namespace velmo
