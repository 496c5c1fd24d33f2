#pragma once
// A strings table: the "Localizable.strings" form of a language folder. Entries are
// `"key" = "value";`, with /* */ and // comments, C escapes in quoted texts and \UXXXX for a
// UTF-16 code unit (two of them for a surrogate pair). A bare `"key";` maps the key to
// itself; unquoted words of letters, digits and _$+/:.- are allowed as in property lists.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class StringsTable {
 public:
  // Larger files are not tables we ship.
  static constexpr std::size_t maxBytes = 4 * 1024 * 1024;

  // The entries of the text (UTF-8, an optional byte-order mark first); nothing when any
  // part of it does not parse, so a broken file never yields half its texts.
  static std::optional<StringsTable> parse(std::string_view text);
  // The table of a file; nothing when it is missing, unreadable, too large or broken.
  static std::optional<StringsTable> load(const std::filesystem::path& file);

  const std::string* find(std::string_view key) const;
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace velmo
