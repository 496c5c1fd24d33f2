/*
 * Turns environment variables into the hub's settings and file locations. A caller takes a map,
 * usually from processEnvironment, and passes it to each function, so nothing here is cached and a
 * test can supply its own map. The file paths are all built on home, and both ports go through
 * portOr, which falls back to a default when the text does not parse.
 */
#include "VelmoShared/Home/VelmoEnvironment.h"

#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Text/ASCII.h"

#include <pwd.h>
#include <unistd.h>


// Declared at global scope because it is the C library's variable; inside the namespace the name
// would mean a different one.
extern char** environ;

namespace velmo {
namespace fs = std::filesystem;

EnvironmentMap processEnvironment() {
  EnvironmentMap out;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view pair(*entry);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    // The split is at the first '=', so "A=b=c" gives the value "b=c". emplace keeps the first
    // entry when a name occurs twice.
    out.emplace(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
  }
  return out;
}

namespace VelmoEnvironment {
namespace {

// Unset and set-but-empty look the same to callers. The view points into the map, so it must not
// outlive it.
std::string_view value(const EnvironmentMap& environment, std::string_view key) {
  const auto it = environment.find(key);
  return it == environment.end() ? std::string_view() : std::string_view(it->second);
}

// HOME wins, then the password database's entry for the real user id, then the root folder, so the
// result is never empty.
fs::path userHome(const EnvironmentMap& environment) {
  if (auto h = value(environment, "HOME"); !h.empty()) return fs::path(h);
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
}

int portOr(std::string_view text, int fallback) {
  int port = 0;
  return !text.empty() && parsePort(text, port) ? port : fallback;
}

}  // namespace

bool parsePort(std::string_view text, int& port) {
  // Parsed wider than a port needs, so 70000 is read and then fails the range test. `port` is
  // written only on success.
  const auto parsed = Text::integer<long long>(text);
  if (!parsed || *parsed < 1 || *parsed > 65535) return false;
  port = static_cast<int>(*parsed);
  return true;
}

fs::path home(const EnvironmentMap& environment) {
  if (auto h = value(environment, "VELMO_HOME"); !h.empty()) return fs::absolute(fs::path(h));
  return userHome(environment) / ".velmo";
}

std::optional<std::string> homeProblem(const fs::path& home) {
  if (const auto why = PrivateFile::untrustedFolder(home)) {
    return "the home folder " + home.string() + " cannot be used: " + *why;
  }
  return std::nullopt;
}

int port(const EnvironmentMap& environment) { return portOr(value(environment, "VELMO_PORT"), defaultPort); }

fs::path tokenURL(const EnvironmentMap& environment) { return home(environment) / "token"; }

fs::path logURL(std::string_view name, const EnvironmentMap& environment) {
  if (!name.empty() && name[0] == '/') return fs::path(name);
  return home(environment) / fs::path(name);
}

bool lanEnabled(const EnvironmentMap& environment) { return value(environment, "VELMO_LAN") == "1"; }

int lanPort(const EnvironmentMap& environment) { return portOr(value(environment, "VELMO_LAN_PORT"), defaultLANPort); }

std::string lanBindAddress(const EnvironmentMap& environment) {
  const auto bind = value(environment, "VELMO_LAN_BIND");
  return bind.empty() ? std::string(defaultLANBindAddress) : std::string(bind);
}

fs::path pairingsURL(const EnvironmentMap& environment) { return home(environment) / "pairings.json"; }

}  // namespace VelmoEnvironment
}  // namespace velmo
