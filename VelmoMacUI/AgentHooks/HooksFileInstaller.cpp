/*
 * Merges our hook entries into an agent's JSON settings file and takes them out again, keeping
 * what belongs to the user. A change loads and parses the file, drops our entries, adds the
 * current ones when installing, and writes the result after saving a backup. What load() saw of
 * the file is handed on to the replace or remove step, and the whole sequence runs inside
 * AgentFile::rereadingWhenChanged, so it must be repeatable. The layout supplies the entries,
 * their shape in the file and the test for our commands.
 */
#include "VelmoMacUI/AgentHooks/HooksFileInstaller.h"

#include "VelmoMacUI/AgentHooks/AgentFile.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <vector>

namespace velmo {
namespace fs = std::filesystem;
using json = nlohmann::json;

bool isExecutableFile(const fs::path& path) {
  struct stat st {};
  // The regular-file test is needed because a folder that can be entered also passes X_OK.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The defaults describe a file that does not exist: an empty object, no bytes to back up and no
// mode to keep.
struct HooksFileInstaller::Loaded {
  json object = json::object();
  bool existed = false;
  std::string data;
  std::optional<unsigned> mode;
  AgentFile::Seen seen;
};

namespace {

using Kind = HookFileLayout::Shape::Kind;

// The temporary file beside the agent's: ".<name>.<UUID>.json".
constexpr std::string_view temporarySuffix = ".json";

bool isBlank(std::string_view bytes) { return Text::trimmed(Text::toValidUTF8(bytes)).empty(); }

// The commands of one array element: its own "command", then those of its "hooks" array.
std::vector<std::string> commandsOf(const json& element) {
  // Accepts both a bare hook object and a matcher group, and skips parts of another type, so odd
  // user content yields fewer commands and not an error.
  std::vector<std::string> out;
  if (!element.is_object()) return out;
  if (const auto own = element.find("command"); own != element.end() && own->is_string()) out.push_back(*own);
  if (const auto hooks = element.find("hooks"); hooks != element.end() && hooks->is_array()) {
    for (const auto& hook : *hooks) {
      if (!hook.is_object()) continue;
      if (const auto command = hook.find("command"); command != hook.end() && command->is_string()) {
        out.push_back(*command);
      }
    }
  }
  return out;
}

// Makes an object with an empty "hooks" equal to one without the key, for comparing with backups
// and for telling whether anything is left.
json withoutEmptyHooks(json object) {
  if (const auto hooks = object.find("hooks"); hooks != object.end() && hooks->is_object() && hooks->empty()) {
    object.erase(hooks);
  }
  return object;
}

}  // namespace

std::string HooksFileInstaller::serialize(const json& object) { return VelmoJSON::encodePretty(object) + "\n"; }

bool HooksFileInstaller::isOurs(std::string_view command) const {
  // An empty path must be ruled out first, since searching for an empty string succeeds in every
  // command and would make all the user's hooks ours.
  return (!velmoBin_.empty() && command.find(velmoBin_) != std::string_view::npos) || layout_.recognizes(command);
}

json HooksFileInstaller::parse(std::string_view bytes) const {
  // A file that is empty or holds only white space counts as an empty object, so installing into
  // it works.
  if (isBlank(bytes)) return json::object();
  auto parsed = VelmoJSON::tryParse(bytes);
  if (!parsed || !parsed->is_object()) throw HooksFileError::malformed(file_);
  json& object = *parsed;
  if (layout_.shape.kind == Kind::named) {
    if (const auto member = object.find(layout_.shape.key); member != object.end() && !member->is_object()) {
      throw HooksFileError::malformed(file_);
    }
    return std::move(object);
  }
  const auto hooks = object.find("hooks");
  if (hooks == object.end()) return std::move(object);
  if (!hooks->is_object()) throw HooksFileError::malformed(file_);
  std::set<std::string> events;
  // Only the events we write to must hold arrays, because adding() would replace another type with
  // a new list. Other events may hold anything; removingOurs() copies what is not an array as it
  // is.
  for (const auto& entry : layout_.entries(velmoBin_)) events.insert(entry.event);
  for (const auto& event : events) {
    if (const auto member = hooks->find(event); member != hooks->end() && !member->is_array()) {
      throw HooksFileError::malformed(file_);
    }
  }
  return std::move(object);
}

// Returns a copy without our entries and sets removed to the number of things dropped: whole
// members in the named shape, single hook objects otherwise. Zero means that the object came back
// as it was.
json HooksFileInstaller::removingOurs(const json& object, std::size_t& removed) const {
  removed = 0;
  const auto allOurs = [&](const std::vector<std::string>& commands) {
    return std::all_of(commands.begin(), commands.end(), [&](const std::string& c) { return isOurs(c); });
  };
  if (layout_.shape.kind == Kind::named) {
    json out = json::object();
    for (auto member = object.begin(); member != object.end(); ++member) {
      // The member under our key goes without a look at its commands, as that key is ours as a
      // whole.
      if (member.key() == layout_.shape.key) {
        ++removed;
        continue;
      }
      if (member->is_object()) {
        std::vector<std::string> commands;
        for (const auto& value : *member) {
          if (!value.is_array()) continue;
          for (const auto& element : value) {
            const auto found = commandsOf(element);
            commands.insert(commands.end(), found.begin(), found.end());
          }
        }
        // A member under another key goes too when all its commands are ours. The empty test
        // matters: all_of is true for an empty list, so a member without commands would otherwise
        // be dropped.
        if (!commands.empty() && allOurs(commands)) {
          ++removed;
          continue;
        }
      }
      out[member.key()] = *member;
    }
    return out;
  }

  const auto hooks = object.find("hooks");
  if (hooks == object.end() || !hooks->is_object()) return object;
  json kept = json::object();
  for (auto event = hooks->begin(); event != hooks->end(); ++event) {
    if (!event->is_array()) {
      kept[event.key()] = *event;
      continue;
    }
    json elements = json::array();
    const std::size_t before = removed;
    for (const auto& element : *event) {
      if (!element.is_object()) {
        elements.push_back(element);
        continue;
      }
      // An element with a command of its own is a flat hook; it is dropped whole, without a look
      // at any inner "hooks".
      if (const auto own = element.find("command"); own != element.end() && own->is_string() && isOurs(own->get_ref<const std::string&>())) {
        ++removed;
        continue;
      }
      const auto inner = element.find("hooks");
      if (inner == element.end() || !inner->is_array()) {
        elements.push_back(element);
        continue;
      }
      // Only our hook objects go; a group the user shares with us keeps theirs.
      json left = json::array();
      for (const auto& hook : *inner) {
        const auto command = hook.is_object() ? hook.find("command") : hook.end();
        if (hook.is_object() && command != hook.end() && command->is_string() && isOurs(command->get_ref<const std::string&>())) {
          ++removed;
        } else {
          left.push_back(hook);
        }
      }
      // With three hooks of which one is ours, left holds two and the group is rebuilt with its
      // matcher and other keys. A group that held only ours is dropped, while one that was already
      // empty has equal sizes and stays.
      if (left.size() == inner->size()) {
        elements.push_back(element);
      } else if (!left.empty()) {
        json group = element;
        group["hooks"] = std::move(left);
        elements.push_back(std::move(group));
      }
    }
    // An event we took nothing from is kept exactly, even as an empty array. One that our removal
    // emptied loses its key.
    if (removed == before) {
      kept[event.key()] = *event;
    } else if (!elements.empty()) {
      kept[event.key()] = std::move(elements);
    }
  }
  json out = object;
  out["hooks"] = std::move(kept);
  return out;
}

// Expects an object already cleared by removingOurs(); in the flat and groups shapes it only
// appends, so entries of ours still present would be doubled.
json HooksFileInstaller::adding(json object) const {
  const auto entries = layout_.entries(velmoBin_);
  if (layout_.shape.kind == Kind::named) {
    json ours = json::object();
    for (const auto& entry : entries) {
      // A new key starts as null and becomes an array. Entries for the same event then share the
      // list, in the order the layout gives them.
      json& list = ours[entry.event];
      if (!list.is_array()) list = json::array();
      if (entry.matcher) {
        // In the named shape only an entry with a matcher is wrapped in a group; one without
        // stands in the list as a bare hook.
        list.push_back({{"hooks", json::array({entry.hook()})}, {"matcher", *entry.matcher}});
      } else {
        list.push_back(entry.hook());
      }
    }
    object[layout_.shape.key] = std::move(ours);
    return object;
  }
  json hooks = json::object();
  if (const auto found = object.find("hooks"); found != object.end() && found->is_object()) hooks = *found;
  for (const auto& entry : entries) {
    // Our entries go after the user's own for the event, whose order stays as it was.
    json& list = hooks[entry.event];
    if (!list.is_array()) list = json::array();
    if (layout_.shape.kind == Kind::flat) {
      list.push_back(entry.flatHook());
    } else {
      json group{{"hooks", json::array({entry.hook()})}};
      if (entry.matcher) group["matcher"] = *entry.matcher;
      list.push_back(std::move(group));
    }
  }
  object["hooks"] = std::move(hooks);
  // A version already in the file is kept, whatever its value.
  if (layout_.shape.kind == Kind::flat && !object.contains("version")) object["version"] = 1;
  return object;
}

HooksFileInstaller::Loaded HooksFileInstaller::load() const {
  Loaded loaded;
  auto contents = AgentFile::read(file_);
  if (!contents) return loaded;
  loaded.existed = true;
  loaded.mode = contents->mode;
  loaded.seen = contents->version;
  // Parsing must come before the bytes are moved away on the next line. If it throws, nothing has
  // been written yet.
  loaded.object = parse(contents->bytes);
  loaded.data = std::move(contents->bytes);
  return loaded;
}

fs::path HooksFileInstaller::saveBackup(const std::string& bytes) const {
  return AgentFile::backup(backupDir_, layout_.backupPrefix, "json", now_(), bytes);
}

std::optional<fs::path> HooksFileInstaller::write(const std::string& bytes, const Loaded& loaded) const {
  // The result is not used: this checks our own output before the backup is saved and the settings
  // file replaced.
  VelmoJSON::parse(bytes);
  std::optional<fs::path> backup;
  // The backup comes first, so the old bytes are already saved when the file is replaced. A new
  // file gets mode 0600, readable and writable by its owner alone; an existing one keeps its mode.
  if (loaded.existed) backup = saveBackup(loaded.data);
  AgentFile::replaceUnlessChanged(file_, bytes, loaded.mode.value_or(0600), temporarySuffix, loaded.seen);
  return backup;
}

// Finds the newest backup whose content equals what an uninstall would leave, and returns its raw
// bytes. Writing those brings back the user's own spacing and layout, which serialize() would
// lose.
std::optional<std::string> HooksFileInstaller::restorable(const json& object) const {
  struct Candidate {
    fs::path path;
    fs::file_time_type modified;
  };
  std::vector<Candidate> candidates;
  std::error_code error;
  fs::directory_iterator listing(backupDir_, error);
  if (error) return std::nullopt;
  // The dot ends the prefix, so "claude-settings." does not match a name such as
  // "claude-settings-old.1.json".
  const std::string prefix = layout_.backupPrefix + ".";
  for (const auto& entry : listing) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || entry.path().extension() != ".json") continue;
    std::error_code timeError;
    auto modified = fs::last_write_time(entry.path(), timeError);
    // A backup whose time cannot be read is still a candidate, but sorts last.
    if (timeError) modified = fs::file_time_type::min();
    candidates.push_back({entry.path(), modified});
  }
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    // Newest first; equal times fall back to the greater file name, so the choice does not depend
    // on the order of the listing.
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.path.filename().string() > b.path.filename().string();
  });
  const json wanted = withoutEmptyHooks(object);
  for (const auto& candidate : candidates) {
    std::optional<std::string> bytes;
    try {
      bytes = PrivateFile::read(candidate.path);
    } catch (const fs::filesystem_error&) {
      // One unreadable backup must not stop the uninstall, so the search goes on with the next.
      continue;
    }
    if (!bytes) continue;
    const auto parsed = VelmoJSON::tryParse(*bytes);
    if (parsed && parsed->is_object() && withoutEmptyHooks(*parsed) == wanted) return bytes;
  }
  return std::nullopt;
}

void HooksFileInstaller::removeLeftovers() const {
  AgentFile::removeLeftovers(file_, temporarySuffix);
  AgentFile::removeLeftoverBackups(backupDir_, layout_.backupPrefix, "json");
}

HookInstallOutcome HooksFileInstaller::install() const {
  // Checked before anything is touched, so that no hook is written for a tool that cannot run.
  if (!isExecutableFile(velmoBin_)) throw HooksFileError::missingCLI(velmoBin_);
  removeLeftovers();
  return AgentFile::rereadingWhenChanged([&] {
    const Loaded loaded = load();
    std::size_t removed = 0;
    // Removing before adding replaces entries from an earlier install instead of doubling them.
    // When ours are already current and last in their lists, the result equals what was loaded and
    // no write or backup takes place.
    const json updated = adding(removingOurs(loaded.object, removed));
    if (loaded.existed && loaded.object == updated) return Outcome::unchanged();
    return Outcome::changed(write(serialize(updated), loaded));
  });
}

HookInstallOutcome HooksFileInstaller::uninstall() const {
  removeLeftovers();
  return AgentFile::rereadingWhenChanged([&] {
    const Loaded loaded = load();
    std::size_t removed = 0;
    const json left = removingOurs(loaded.object, removed);
    // Also covers a missing file, whose empty object has nothing to remove.
    if (removed == 0) return Outcome::unchanged();
    // Tried before the deletion below, so a backup that held just an empty object is restored as a
    // file. write() still backs up the current bytes first.
    if (const auto earlier = restorable(left)) return Outcome::changed(write(*earlier, loaded));
    // Nothing but our entries was in the file, so the file itself goes. Its bytes are saved before
    // that, as this path does not pass through write().
    if (withoutEmptyHooks(left).empty()) {
      const fs::path backup = saveBackup(loaded.data);
      AgentFile::removeUnlessChanged(file_, loaded.seen, temporarySuffix);
      return Outcome::changed(backup);
    }
    return Outcome::changed(write(serialize(left), loaded));
  });
}

}  // namespace velmo
