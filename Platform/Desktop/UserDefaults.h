#pragma once
// The tray app's own small settings, such as whether a new request rings: one JSON object,
// read once and written whole on every change. A stored value of another type than the one
// asked for reads as missing, so each caller keeps its own default for it.
//
// Main thread only.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmo {

class UserDefaults {
 public:
  using Environment = std::map<std::string, std::string, std::less<>>;

  // How the file is read and written; the app passes the private writer of its files. `read`
  // gives nothing for a missing file and may throw; `write` writes the text whole and may throw.
  struct FileAccess {
    std::function<std::optional<std::string>(const std::filesystem::path&)> read;
    std::function<void(const std::filesystem::path&, std::string_view)> write;
  };

  // Deeper than any value the app stores (a frame is two levels); a file that nests deeper
  // counts as empty.
  static constexpr int maxDepth = 64;

  // $XDG_CONFIG_HOME/velmo-dassik/defaults.json, with ~/.config in place of a variable that is
  // unset or not an absolute path.
  static std::filesystem::path defaultFile(const Environment& environment);

  // Over the file: what it holds now is read at once. A file that cannot be read, is not a
  // JSON object or nests deeper than maxDepth counts as empty, and the next change replaces it.
  static std::unique_ptr<UserDefaults> file(std::filesystem::path file, FileAccess access);
  // In memory only, starting from the JSON object `text` (empty when it is not one); for tests.
  static std::unique_ptr<UserDefaults> inMemory(std::string_view text = "{}");

  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The Boolean under the key; nothing when the key is missing or holds another type.
  std::optional<bool> boolean(std::string_view key) const;
  // The text under the key; nothing when the key is missing or holds another type. The app
  // only reads texts that the user put there, such as the update channel.
  std::optional<std::string> string(std::string_view key) const;
  // Stores the Boolean under the key, every other key kept, and writes the file. A write that
  // fails keeps the value for this run.
  void setBoolean(std::string_view key, bool value);

  // Named numbers under one key, such as a window's frame.
  using Numbers = std::map<std::string, double, std::less<>>;
  // Nothing when the key is missing or holds anything but an object of numbers.
  std::optional<Numbers> numbers(std::string_view key) const;
  // Stores them under the key as one object, every other key kept, and writes the file.
  void setNumbers(std::string_view key, const Numbers& values);

  // The whole object as compact JSON text, keys sorted.
  std::string text() const;

 private:
  struct State;
  explicit UserDefaults(std::unique_ptr<State> state);
  void save() const;
  std::unique_ptr<State> state_;
};

}  // namespace velmo
