// velmo-model: the tray app's models and texts from the command line, for tests and for trying
// them out.
//
//   velmo-model [--resources DIR] COMMAND
//   texts      prints every text of the app as "<key><TAB><text>", sorted by key, in the
//              user's language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), placeholders as they
//              stand; a line feed in a text is written as "\n"
//   watch [--chime-log] [--trace]
//              runs the app's model over the hub of VELMO_HOME and VELMO_PORT and prints its
//              state, then one line per change, each led by the UTC time in milliseconds:
//              "hub online", "pending ID,ID", "notices AGENT:TITLE,...", "icon pending 2",
//              "bridge TEXT", "soundsOn true"; --chime-log adds "ring" for each ring of the
//              chime, --trace "connect" for each attempt to reach the hub. Runs until SIGTERM
//              or SIGINT.
//   sounds on|off
//              sets the chime's switch in the user's defaults and prints "soundsOn true" or
//              "soundsOn false"
//   answer ID allow|deny|always|text T
//              answers a pending request as the panel does, once the model has read the
//              hub's list, and prints the result ("applied", "notFound", ...), then
//              "message TEXT" when the panel shows a notice
//   pair [NAME] [--end]
//              offers a pairing as the pairing window does and prints "offer ID NAME",
//              "qr SIDE" and "pairings ID,ID"; "error TEXT" and exit 1 when no offer can be
//              made. With --end the window stays open until standard input ends, then closes
//              and prints the pairings again
//   forget ID  forgets a paired phone and prints "pairings ID,ID"
//   test KEYID sends a test to a paired phone and prints its state as it changes ("sending",
//              "waiting ID", "received lan", "noAnswer", "notSent") until it settles, within
//              15 s (else exit 1); a test that is not sent prints its state and exits 1
//   blocker [--confirming]
//              once the hub is checked, prints the reason to hold back an install, or "none"
//
// DIR holds the language folders (<language>.lproj/Localizable.strings) in place of the app's
// own resources. A usage error exits 2, any other error 1.

#include "tests/tools/ModelCommands.h"
#include "VelmoMacUI/MenuBar/MacL10n.h"
#include "VelmoMacUI/MenuBar/MacL10nTable.h"
#include "VelmoShared/Localization/Localizer.h"

#include <filesystem>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velmo;
namespace fs = std::filesystem;

constexpr int usageStatus = 2;

using Arguments = std::span<const std::string>;

int texts(Arguments arguments) {
  if (!arguments.empty()) return usageStatus;
  for (const auto& entry : MacL10n::texts) {
    std::string text = MacL10n::localizer().string(entry.key, entry.english);
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.replace(at, 1, "\\n");
    std::cout << entry.key << '\t' << text << '\n';
  }
  return 0;
}

struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(Arguments arguments);
};

constexpr Command commands[] = {
    {"texts", "texts", texts},
    {"watch", "watch [--chime-log] [--trace]", ModelCommands::watch},
    {"sounds", "sounds on|off", ModelCommands::sounds},
    {"answer", "answer ID allow|deny|always|text T", ModelCommands::answer},
    {"pair", "pair [NAME] [--end]", ModelCommands::pair},
    {"forget", "forget ID", ModelCommands::forget},
    {"test", "test KEYID", ModelCommands::test},
    {"blocker", "blocker [--confirming]", ModelCommands::blocker},
};

int usage() {
  std::cerr << "usage: velmo-model [--resources DIR] COMMAND\ncommands:\n";
  for (const auto& command : commands) std::cerr << "  " << command.usage << "\n";
  return usageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() >= 2 && arguments[0] == "--resources") {
    std::error_code error;
    if (!fs::is_directory(arguments[1], error)) {
      std::cerr << "velmo-model: " << arguments[1] << " is not a folder\n";
      return 1;
    }
    MacL10n::useResources(fs::absolute(arguments[1]));
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (arguments.empty()) return usage();
  for (const auto& command : commands) {
    if (command.name != arguments.front()) continue;
    const int status = command.run(Arguments(arguments).subspan(1));
    return status == usageStatus ? usage() : status;
  }
  return usage();
}
