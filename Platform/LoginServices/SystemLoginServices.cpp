#include "Platform/LoginServices/SystemLoginServices.h"

#include "Platform/System/WholeFile.h"

#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>

namespace velmo {
namespace fs = std::filesystem;
namespace {

[[noreturn]] void fail(const char* what, const fs::path& path, int error) {
  throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

std::string commandLine(const fs::path& program, const std::vector<std::string>& arguments) {
  std::string out = program.filename().string();
  for (const auto& argument : arguments) out += " " + argument;
  return out;
}

bool isUTF8(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

// What keeps a desktop entry's Exec from naming this program, if anything: the format has no
// control characters and no bytes that are not UTF-8; and GLib, which starts the entries of
// most desktops, looks for a program named with "%%" as written before it would read that as
// "%", so it never starts one with a "%" in its path.
std::optional<std::string> unnameableInExec(std::string_view path) {
  if (!isUTF8(path)) return "bytes that are not UTF-8";
  for (const char c : path) {
    if ((c >= 0 && c < ' ') || c == 0x7f) return "a control character";
    if (c == '%') return "\"%\"";
  }
  return std::nullopt;
}

// Quoted as a desktop entry's Exec reads a program: within double quotes a backslash goes
// before each of `"`, "`", "$" and "\"; and since Exec is a string value, whose own escapes
// are read first, every backslash of that is then written twice.
std::string execArgument(const std::string& path) {
  std::string out = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    out += c == '\\' ? "\\\\" : std::string(1, c);
  }
  return out + "\"";
}

std::optional<std::string> textAt(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The first line of the user's copy of the hub's unit.
constexpr std::string_view ownUnitMark = "# Velmo Dassik's copy of its hub's unit, written by setup";

// The unit or the entry written whole, 0644 as such files are: a temporary file beside it,
// renamed over it. The folder must pass the check, which makes it when it is missing.
void writeWhole(const fs::path& file, const std::string& text, const SystemLoginServices::FolderCheck& check) {
  const WholeFile::Rules rules{
      .mode = 0644,
      .folder =
          [&check](const fs::path& folder) {
            if (const auto why = check(folder)) throw UntrustedFolder(folder, *why);
          },
      .temporaryName =
          [&file] { return "." + file.filename().string() + "." + std::to_string(std::random_device{}()) + ".tmp"; }};
  WholeFile::write(file, text, rules);
}

// What keeps systemd from running a program by this path, if anything: it takes the path as
// written, but refuses quotes, backslashes and control characters, and a line not UTF-8.
std::optional<std::string> unnameableInUnit(std::string_view path) {
  if (!isUTF8(path)) return "bytes that are not UTF-8";
  for (const char c : path) {
    if ((c >= 0 && c < ' ') || c == 0x7f) return "a control character";
    if (c == '"' || c == '\'') return "a quote";
    if (c == '\\') return "a backslash";
  }
  return std::nullopt;
}

// In ExecStart "%" starts a specifier, so it is doubled; the quotes keep spaces in the path.
std::string execStart(const fs::path& program) {
  if (const auto why = unnameableInUnit(program.native())) throw UnsupportedProgramPath(program, *why);
  std::string out = "ExecStart=\"";
  for (const char c : program.native()) out += c == '%' ? std::string("%%") : std::string(1, c);
  return out + "\"";
}

bool isExecutable(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

UntrustedFolder::UntrustedFolder(const fs::path& folder, const std::string& why)
    : std::runtime_error("nothing written into " + folder.string() + ": " + why), folder_(folder), why_(why) {}

UnsupportedProgramPath::UnsupportedProgramPath(const fs::path& program, const std::string& why)
    : std::runtime_error("cannot start " + program.string() + " at login: its path holds " + why), program_(program) {}

std::string SystemLoginServices::autostartText() const {
  const fs::path program = appProgramPath();
  if (const auto why = unnameableInExec(program.native())) throw UnsupportedProgramPath(program, *why);
  return "[Desktop Entry]\nType=Application\nName=Velmo Dassik\nExec=" + execArgument(program.native()) +
         "\nX-GNOME-Autostart-enabled=true\n";
}

std::string SystemLoginServices::hubUnitText(std::string_view unit, const fs::path& program) {
  const std::string line = execStart(program);
  std::string out;
  for (std::size_t at = 0; at < unit.size();) {
    const std::size_t end = std::min(unit.find('\n', at), unit.size());
    const std::string_view current = unit.substr(at, end - at);
    out += current.starts_with("ExecStart=") ? std::string_view(line) : current;
    if (end < unit.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

bool SystemLoginServices::isOwnHubUnit(std::string_view text) {
  return text.starts_with(ownUnitMark) && text.substr(ownUnitMark.size()).starts_with('\n');
}

bool SystemLoginServices::pointHubUnitAt(const fs::path& unit, const fs::path& program,
                                         const FolderCheck& folderCheck) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(unit, error))) return false;
  // Read only from a folder that is ours: what another user left there is not ours to run.
  if (const auto why = folderCheck(unit.parent_path())) throw UntrustedFolder(unit.parent_path(), *why);
  const auto text = textAt(unit);
  if (!text) fail("cannot read file", unit, errno);
  const std::string wanted = hubUnitText(*text, program);
  if (wanted == *text) return false;
  writeWhole(unit, wanted, folderCheck);
  return true;
}

bool SystemLoginServices::inTrustedFolder(const fs::path& file) const {
  // A status is only read: a folder that is not there is not made, and holds nobody's file.
  std::error_code error;
  if (fs::symlink_status(file.parent_path(), error).type() == fs::file_type::not_found) return true;
  return !folderCheck_(file.parent_path());
}

void SystemLoginServices::systemctl(const std::vector<std::string>& arguments) const {
  const CommandResult result = runner_.run(systemctl_, arguments);
  if (result.status != 0) throw CommandFailure(commandLine(systemctl_, arguments), result.status, result.output);
}

ServiceStatus SystemLoginServices::status(AppService service) const {
  if (service == AppService::app) {
    if (!isExecutable(appProgramPath())) return ServiceStatus::notFound;
    try {
      const bool ours = textAt(autostartEntry()) == autostartText() && inTrustedFolder(autostartEntry());
      return ours ? ServiceStatus::enabled : ServiceStatus::notRegistered;
    } catch (const UnsupportedProgramPath&) {
      return ServiceStatus::notRegistered;
    }
  }
  std::error_code error;
  // A prefix without the hub (a build tree) has nothing the unit could run.
  if (!fs::is_regular_file(hubUnit(), error) || !isExecutable(hubProgram())) return ServiceStatus::notFound;
  try {
    const CommandResult result = runner_.run(systemctl_, {"--user", "is-enabled", std::string(hubUnitName)});
    const std::string answer = result.output.substr(0, result.output.find('\n'));
    const bool enabled = result.status == 0 && answer == "enabled" && inTrustedFolder(userHubUnit());
    return enabled ? ServiceStatus::enabled : ServiceStatus::notRegistered;
  } catch (const std::exception&) {
    return ServiceStatus::notRegistered;
  }
}

void SystemLoginServices::registerService(AppService service) const {
  if (service == AppService::app) {
    writeWhole(autostartEntry(), autostartText(), folderCheck_);
    return;
  }
  const auto installed = textAt(hubUnit());
  if (!installed) fail("cannot read file", hubUnit(), errno);
  writeWhole(userHubUnit(), std::string(ownUnitMark) + "\n" + hubUnitText(*installed, hubProgram()), folderCheck_);
  // enable reloads the manager, which then reads the new unit, before it starts it.
  systemctl({"--user", "enable", "--now", std::string(hubUnitName)});
}

void SystemLoginServices::unregisterService(AppService service) const {
  if (service == AppService::app) {
    if (::unlink(autostartEntry().c_str()) != 0 && errno != ENOENT) fail("cannot delete file", autostartEntry(), errno);
    return;
  }
  systemctl({"--user", "disable", "--now", std::string(hubUnitName)});
}

}  // namespace velmo
