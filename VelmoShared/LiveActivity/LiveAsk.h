#pragma once
// The one-line summary of a pending request that a phone's lock screen shows: what kind of
// ask it is, a short redacted text, the command's risk, the edit's size, whether hidden
// characters were found, and when it expires. No secret from a command line, a URL or a
// configuration snippet may reach a lock screen or the push service, and the text must stay
// short in characters and in UTF-8 bytes, so every text is masked, made one line and cut.

#include "VelmoShared/Coding/RawValue.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Requests/CommandRisk.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo {

struct VelmoRequest;

class LiveAsk {
 public:
  enum class Kind { command, edit, question };

  // Characters (user-perceived) and UTF-8 bytes of a summary line.
  static constexpr std::size_t maxLength = 80;
  static constexpr std::size_t maxBytes = 320;
  // What every redaction writes in place of what it hides.
  static constexpr std::string_view masked = "\u2022\u2022\u2022";

  // One redaction: every match of the pattern (ICU syntax, "." matching line breaks) is
  // replaced by the template, in which "$n" stands for capture group n. When `keptWithout`
  // names a group, a match in which that group took no part is kept as it stands: such an
  // alternative only steps the search past text that cannot match.
  struct Rule {
    std::string_view pattern;
    std::string_view replacement;
    std::optional<int> keptWithout = std::nullopt;
  };

  // The text is stored as line(text); counts below zero are stored as 0.
  LiveAsk(Kind kind, std::string_view text, std::optional<CommandRisk::Level> risk = std::nullopt,
          std::optional<std::int64_t> added = std::nullopt, std::optional<std::int64_t> removed = std::nullopt,
          bool hidden = false, std::optional<Date> expiresAt = std::nullopt);

  // The summary of a permission or question; none for notices, tests and texts that come out
  // empty.
  static std::optional<LiveAsk> of(const VelmoRequest& request);
  // Applies the redaction rules in order, each over the whole current text. Should a rule
  // run out of its step budget, the whole text is masked.
  static std::string mask(std::string_view text);
  // Invisible characters made visible ("‹ESC›", "‹U+200B›"), white space runs as single
  // spaces, then the middle cut to maxLength characters and maxBytes bytes.
  static std::string line(std::string_view text);
  // The middle cut to max(length, 8) characters and maxBytes bytes: both ends of the text
  // stay, and where it can the first revealed invisible character too.
  static std::string cut(std::string_view text, std::size_t length);
  // The redaction rules in the order mask() applies them.
  static std::span<const Rule> rules();

  Kind kind() const noexcept { return kind_; }
  const std::string& text() const noexcept { return text_; }
  const std::optional<CommandRisk::Level>& risk() const noexcept { return risk_; }
  const std::optional<std::int64_t>& added() const noexcept { return added_; }
  const std::optional<std::int64_t>& removed() const noexcept { return removed_; }
  bool hidden() const noexcept { return hidden_; }
  const std::optional<Date>& expiresAt() const noexcept { return expiresAt_; }

  // "+12 −3" (U+2212) for an edit with both counts; absent otherwise.
  std::optional<std::string> counts() const;

  // Dates in the content-state form (seconds since 2001 as a number).
  nlohmann::json toJSON() const;
  // Lenient key by key: a missing or mistyped key falls back to its default; only a value
  // that is not an object fails (DecodeError).
  static LiveAsk fromJSON(const nlohmann::json& value);

  bool operator==(const LiveAsk&) const = default;

 private:
  Kind kind_;
  std::string text_;
  std::optional<CommandRisk::Level> risk_;
  std::optional<std::int64_t> added_;
  std::optional<std::int64_t> removed_;
  bool hidden_;
  std::optional<Date> expiresAt_;
};

template <>
struct RawValues<LiveAsk::Kind> {
  static constexpr std::pair<LiveAsk::Kind, std::string_view> table[] = {
      {LiveAsk::Kind::command, "command"},
      {LiveAsk::Kind::edit, "edit"},
      {LiveAsk::Kind::question, "question"},
  };
};

}  // namespace velmo

template <>
struct std::hash<velmo::LiveAsk> {
  std::size_t operator()(const velmo::LiveAsk& ask) const noexcept;
};
