/*
 * Opens things on the desktop with the help of an environment copied at construction. tool()
 * searches that copy's PATH, and open() starts xdg-open with the same copy. reveal() first asks
 * the file manager over D-Bus with a file URL and falls back to open() on the parent folder. The
 * VELMO_NO_OPEN switch is tested at the start of both open() and reveal().
 */
#include "Platform/Desktop/Workspace.h"

#include "Platform/Process/DetachedProcess.h"
#include "Platform/Process/Executable.h"
#include "Platform/System/SdBus.h"

#include <unistd.h>

#include <exception>

extern char** environ;

namespace velmo {

Workspace::Workspace(Environment environment) : environment_(std::move(environment)) {}

Workspace Workspace::live() {
  Environment environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    // Splits at the first "=", so "A=b=c" gives A the value "b=c". An entry without one is
    // skipped, and emplace keeps the first of two entries with the same name.
    if (const auto equals = text.find('='); equals != std::string_view::npos) {
      environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  return Workspace(std::move(environment));
}

bool Workspace::disabled() const {
  const auto noOpen = environment_.find("VELMO_NO_OPEN");
  return noOpen != environment_.end() && noOpen->second == "1";
}

std::optional<std::filesystem::path> Workspace::tool(std::string_view name) const {
  const auto path = environment_.find("PATH");
  // An unset PATH falls back to the two standard folders; one that is set but empty is passed on
  // as it is.
  return Executable::find(path == environment_.end() ? "/usr/bin:/bin" : path->second, name);
}

bool Workspace::open(const std::string& target) const {
  if (disabled()) return true;
  const auto opener = tool("xdg-open");
  if (!opener) return false;
  try {
    // The opener hands the target to the viewer and ends; its status says nothing about the viewer.
    DetachedProcess::spawn(*opener, {"xdg-open", target}, environment_).wait();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

std::string Workspace::fileURL(const std::filesystem::path& file) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for those above 0x7F. A
  // space, 0x20, becomes "%20", and "é" in UTF-8 becomes "%C3%A9".
  for (const unsigned char c : std::filesystem::absolute(file).lexically_normal().string()) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

namespace {

// ShowItems on the session bus named by DBUS_SESSION_BUS_ADDRESS; false when no file manager
// answers it.
bool showItem(const std::string& url) {
  const SdBusLibrary* b = SdBusLibrary::shared();
  if (!b) return false;
  sd_bus* bus = nullptr;
  if (b->openUser(&bus) < 0 || !bus) return false;
  bool shown = false;
  // Without the limit set, the call is not made, since a file manager that hangs would hold up the
  // caller.
  if (b->setMethodCallTimeout(bus, busTimeoutMicroseconds) >= 0) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // "ass" stands for an array of strings and a string: the 1 is the array's length, followed by
    // its single URL and then the last string.
    shown = b->callMethod(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                          "org.freedesktop.FileManager1", "ShowItems", &error, &reply, "ass", 1, url.c_str(), "") >= 0;
    // The reply stays null when the call fails; the error is freed either way.
    if (reply) b->messageUnref(reply);
    b->errorFree(&error);
  }
  b->close(bus);
  b->unref(bus);
  return shown;
}

}  // namespace

bool Workspace::reveal(const std::filesystem::path& file) const {
  // Tested here as well as in open(), because showItem() would reach the file manager before
  // open() is called.
  if (disabled()) return true;
  if (showItem(fileURL(file))) return true;
  return open(std::filesystem::absolute(file).lexically_normal().parent_path().string());
}

}  // namespace velmo
