#pragma once
// The few short lines a pending request is read by on its card (what it will do, its folder,
// the time left, a question's context and per-option notes, how many commands a line chains)
// and which card owns the allow and deny keys. Pure functions, called at every redraw.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmo {

struct VelmoRequest;

// What a permission request will do, as a person reads it at a glance.
namespace PlainAction {
struct Delete {
  std::string path;
  bool operator==(const Delete&) const = default;
};
struct Edit {
  std::string path;
  std::int64_t added = 0;
  std::int64_t removed = 0;
  bool operator==(const Edit&) const = default;
};
// An edit whose preview was cut short, so its counts are not exact.
struct EditFile {
  std::string path;
  bool operator==(const EditFile&) const = default;
};
struct Create {
  std::string path;
  std::int64_t lines = 0;
  bool operator==(const Create&) const = default;
};
// A tool name, or a tool name, a space and its sub-command.
struct Run {
  std::string name;
  bool operator==(const Run&) const = default;
};
}  // namespace PlainAction

using MacPlainAction =
    std::variant<PlainAction::Delete, PlainAction::Edit, PlainAction::EditFile, PlainAction::Create, PlainAction::Run>;

namespace MacL10n {
// "Delete %@", "Edit %1$@ (+%2$lld −%3$lld)", "Edit %@", "Create %@ (1 line)",
// "Create %1$@ (%2$lld lines)" or "Run %@".
std::string plainAction(const MacPlainAction& action);
}  // namespace MacL10n

namespace MacRequestCard {

struct Folder {
  std::string name;
  std::string path;
  bool operator==(const Folder&) const = default;
};
struct TimeLeft {
  std::string text;
  bool urgent = false;  // the last minute
  bool operator==(const TimeLeft&) const = default;
};
struct QuestionParts {
  std::optional<std::string> context;
  std::map<std::string, std::string> notes;  // by option text
  bool operator==(const QuestionParts&) const = default;
};

std::optional<MacPlainAction> plainAction(const VelmoRequest& request);
std::string headline(const VelmoRequest& request);
// Nothing without a folder, or for one named "/" or "~".
std::optional<Folder> folder(const VelmoRequest& request);
// Nothing without an expiry or once it has passed; seconds, then minutes, rounded up.
std::optional<TimeLeft> timeLeft(std::optional<std::chrono::system_clock::time_point> expiresAt,
                                 std::chrono::system_clock::time_point now);
QuestionParts questionParts(const VelmoRequest& request);
// A question with at least one option: a click on an option is the answer.
bool optionSendsAtOnce(const VelmoRequest& request);
// The commands a shell line chains (at least 1), read with the shell's quoting.
int commandCount(std::string_view command);
// "git push", "ls", "cargo build"; nothing for a line a short name would misrepresent.
std::optional<std::string> commandName(std::string_view command);

// The risk codes that may read as "Run …", and the tools whose second word is shown.
bool isRunCode(std::string_view code);
bool isSubcommandTool(std::string_view name);

}  // namespace MacRequestCard

// Which card answers the allow and the deny shortcuts.
struct MacCardKeys {
  bool allow = false;
  bool deny = false;

  // The first permission request in display order; questions never own the keys.
  static std::optional<std::string> target(const std::vector<VelmoRequest>& pending);
  // A guarded allow (a high risk, hidden characters) takes a click only.
  static MacCardKeys of(const VelmoRequest& request, bool isKeyboardTarget);

  bool operator==(const MacCardKeys&) const = default;
};

}  // namespace velmo
