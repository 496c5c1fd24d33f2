/*
 * Keeps settings in one JSON object in memory and mirrors it to a file through the caller's
 * FileAccess. file() and inMemory() both fill a State through State::object(), which turns
 * unusable text into an empty object, so `values` is an object from the start and the getters can
 * look keys up directly. The setters change memory first and then call save(), which writes the
 * whole of text(), or does nothing when there is no file.
 */
#include "Platform/Desktop/UserDefaults.h"

#include "Platform/System/UserAccount.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace fs = std::filesystem;

struct UserDefaults::State {
  nlohmann::json values = nlohmann::json::object();
  std::optional<fs::path> file;
  FileAccess access;

  // Copying, writing and freeing a value recurse once per level: deeper than maxDepth, the
  // file is not read, and moved, never copied.
  static nlohmann::json object(std::string_view text) {
    struct TooDeep {};
    try {
      // The last argument turns parse exceptions off: malformed text gives a discarded value,
      // which is not an object and so ends as the empty one. TooDeep comes from the callback and
      // leaves the parser while the nesting is still shallow.
      nlohmann::json parsed = nlohmann::json::parse(
          text,
          [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            // With maxDepth 64, an event at depth 63 passes and one at 64 throws.
            if (depth >= maxDepth) throw TooDeep{};  // the outermost value is at 0
            return true;
          },
          false);
      if (parsed.is_object()) return parsed;
    } catch (const TooDeep&) {
    }
    return nlohmann::json::object();
  }
};

fs::path UserDefaults::defaultFile(const Environment& environment) {
  const auto home = environment.find("HOME");
  const fs::path user =
      UserAccount::homeFolder(home == environment.end() ? std::nullopt : std::optional<std::string_view>(home->second));
  return UserAccount::configHome(environment, user) / "velmo-dassik" / "defaults.json";
}

std::unique_ptr<UserDefaults> UserDefaults::file(fs::path file, FileAccess access) {
  auto state = std::make_unique<State>();
  try {
    // `file` and `access` are used here before they are moved into the state below.
    if (const auto text = access.read(file)) state->values = State::object(*text);
  } catch (...) {
    // Unreadable: the defaults hold until the next change writes the file again.
  }
  state->file = std::move(file);
  state->access = std::move(access);
  return std::unique_ptr<UserDefaults>(new UserDefaults(std::move(state)));
}

std::unique_ptr<UserDefaults> UserDefaults::inMemory(std::string_view text) {
  auto state = std::make_unique<State>();
  state->values = State::object(text);
  return std::unique_ptr<UserDefaults>(new UserDefaults(std::move(state)));
}

UserDefaults::UserDefaults(std::unique_ptr<State> state) : state_(std::move(state)) {}
UserDefaults::~UserDefaults() = default;

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  const auto found = state_->values.find(key);
  // The type is checked first because get<bool>() throws on a value of another type.
  if (found == state_->values.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

std::optional<std::string> UserDefaults::string(std::string_view key) const {
  const auto found = state_->values.find(key);
  if (found == state_->values.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void UserDefaults::setBoolean(std::string_view key, bool value) {
  // Adds a missing key, and replaces a value of any other type.
  state_->values[std::string(key)] = value;
  save();
}

std::optional<UserDefaults::Numbers> UserDefaults::numbers(std::string_view key) const {
  const auto found = state_->values.find(key);
  if (found == state_->values.end() || !found->is_object()) return std::nullopt;
  Numbers out;
  for (const auto& [name, value] : found->items()) {
    // One entry that is not a number rejects the whole set, so a caller never gets half a frame.
    // Integers pass and are converted to double.
    if (!value.is_number()) return std::nullopt;
    out.emplace(name, value.get<double>());
  }
  return out;
}

void UserDefaults::setNumbers(std::string_view key, const Numbers& values) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : values) object[name] = value;
  // The object is built apart and put in whole, so names from an earlier set do not linger.
  state_->values[std::string(key)] = std::move(object);
  save();
}

void UserDefaults::save() const {
  if (!state_->file) return;
  try {
    state_->access.write(*state_->file, text() + "\n");
  } catch (...) {
    // Kept in memory; the next change tries the file again.
  }
}

std::string UserDefaults::text() const {
  // An indent of -1 gives one line without spaces. Invalid UTF-8 in a string is replaced, where
  // the default handler would throw.
  return state_->values.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmo
