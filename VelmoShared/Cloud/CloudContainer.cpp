/*
 * Decides from the environment, the build's settings and the saved sign-in which database stands
 * behind a container, and opens it. choose makes the decision without opening a database, and
 * privateDatabase acts on it, so a program can show the choice in the same terms. Paths and
 * settings are worked out afresh on each call and nothing is cached here, so a sign-in or sign-out
 * takes effect the next time a database is opened. Databases already open are not switched.
 */
#include "VelmoShared/Cloud/CloudContainer.h"

#include "Platform/Cloud/SqliteCloudDatabase.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Cloud/WebAuthTokenFile.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

namespace velmo::CloudContainer {
namespace {

namespace fs = std::filesystem;
using FieldKind = WebServicesCoding::FieldKind;

// A missing key and an empty value look the same to callers, which is why an empty setting counts
// as unset. The view points into the environment's own string, so it must not outlive the map.
std::string_view value(const Environment& environment, std::string_view key) {
  const auto it = environment.find(key);
  return it == environment.end() ? std::string_view() : std::string_view(it->second);
}

// The identifier becomes part of a file name. Without "/" and a leading "." it cannot name another
// folder, nor be "." or "..".
bool isFileName(std::string_view identifier) {
  return !identifier.empty() && identifier.size() <= 255 && identifier.front() != '.' &&
         std::all_of(identifier.begin(), identifier.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
                  c == '_';
         });
}

void checkIdentifier(std::string_view containerIdentifier) {
  if (!isFileName(containerIdentifier)) {
    throw CloudError(CloudErrorCode::badContainer, "not a container identifier: " + std::string(containerIdentifier));
  }
}

fs::path dataFolder(const Environment& environment) {
  // A relative XDG_DATA_HOME is ignored, as it would make the database depend on the working
  // directory.
  if (const auto xdg = value(environment, "XDG_DATA_HOME"); !xdg.empty() && fs::path(xdg).is_absolute()) {
    return fs::path(xdg);
  }
  fs::path home(value(environment, "HOME"));
  if (home.empty()) {
    // getpwuid returns storage that a later call may overwrite, so the folder is copied into the
    // path at once.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  return home / ".local" / "share";
}

enum class SignIn { none, signedIn, signedOutByService };

// A token that cannot be read is still a sign-in: the web services then say what is wrong,
// where falling back to the local file would hide it from the user.
SignIn signInOf(const fs::path& tokenFile) {
  WebAuthTokenFile tokens(tokenFile);
  try {
    if (tokens.load()) return SignIn::signedIn;
  } catch (const std::exception&) {
    return SignIn::signedIn;
  }
  // Reached only when load worked but found no token. The note then tells a sign-in that the
  // service ended from none at all.
  try {
    return tokens.signedOutByService() ? SignIn::signedOutByService : SignIn::none;
  } catch (const std::exception&) {
    // An unreadable note counts as signed out by the service, which keeps the web services chosen
    // instead of moving requests to a file that no phone reads.
    return SignIn::signedOutByService;
  }
}

}  // namespace

std::optional<FieldKind> fieldKind(std::string_view type, std::string_view key) {
  if (type != AlertSchema::recordType && type != ReplySchema::recordType) return std::nullopt;
  // Tested before the record types part ways, so this one name means bytes in alerts and replies
  // alike.
  if (key == AlertSchema::Field::sealed) return FieldKind::bytes;
  if (type == ReplySchema::recordType) {
    if (key == ReplySchema::Field::keyID) return FieldKind::text;
    return std::nullopt;
  }
  if (key == AlertSchema::Field::createdAt) return FieldKind::date;
  if (key == AlertSchema::Field::agent || key == AlertSchema::Field::kind || key == AlertSchema::Field::label) {
    return FieldKind::text;
  }
  return std::nullopt;
}

WebServices webServices(const Environment& environment) {
  // Set by the build, which checks their forms.
  WebServices out{VELMO_CLOUD_URL, VELMO_CLOUD_ENVIRONMENT, VELMO_CLOUD_API_TOKEN, VELMO_CLOUD_SIGN_IN_PORT, {}};
  if (const auto url = value(environment, urlSetting); !url.empty()) out.baseURL = std::string(url);
  if (const auto token = value(environment, apiTokenSetting); !token.empty()) out.apiToken = std::string(token);
  if (const auto ca = value(environment, caSetting); !ca.empty()) out.caFile = fs::path(ca);
  return out;
}

fs::path databaseFile(std::string_view containerIdentifier, const Environment& environment) {
  // Checked even when a setting names the file, so a bad identifier fails the same way in every
  // setup.
  checkIdentifier(containerIdentifier);
  if (const auto setting = value(environment, databaseSetting); !setting.empty()) return fs::path(setting);
  // With XDG_DATA_HOME=/d, the container "a.b" gives /d/velmo/cloud/a.b.sqlite.
  return dataFolder(environment) / "velmo" / "cloud" / (std::string(containerIdentifier) + ".sqlite");
}

fs::path webAuthTokenFile(std::string_view containerIdentifier, const Environment& environment) {
  checkIdentifier(containerIdentifier);
  // The service environment is part of the name, so sign-ins for development and production do not
  // overwrite each other.
  return VelmoEnvironment::home(environment) / "cloud" /
         (std::string(containerIdentifier) + "." + webServices(environment).environment + ".webauth");
}

// The order of the tests is the order of precedence: an explicit database file wins over a saved
// sign-in, and the token file is not read unless the build or the environment gives an API token.
// The identifier is checked before any of them, by databaseFile.
Choice choose(std::string_view containerIdentifier, const Environment& environment) {
  const fs::path sqlite = databaseFile(containerIdentifier, environment);
  const auto local = [&] { return Choice{Choice::Kind::sqlite, sqlite, "SQLite file " + sqlite.string()}; };
  // Asked again here because databaseFile returns a path without telling whether the setting or
  // the default gave it.
  if (!value(environment, databaseSetting).empty()) return local();
  const WebServices service = webServices(environment);
  const fs::path token = webAuthTokenFile(containerIdentifier, environment);
  if (service.apiToken.empty()) return local();
  const SignIn signIn = signInOf(token);
  if (signIn == SignIn::none) return local();
  // The last member is true only for a sign-in that the service ended, so callers can ask the user
  // to sign in again.
  return Choice{Choice::Kind::webServices, token,
                "web services " + std::string(containerIdentifier) + " (" + service.environment + ")",
                signIn == SignIn::signedOutByService};
}

WebServicesCloudDatabase::Options webServicesOptions(std::string_view containerIdentifier,
                                                     const Environment& environment) {
  const WebServices service = webServices(environment);
  WebServicesCloudDatabase::Options options;
  options.service.baseURL = service.baseURL;
  options.service.container = std::string(containerIdentifier);
  options.service.environment = service.environment;
  options.service.apiToken = service.apiToken;
  options.service.session = URLSessionConfiguration{service.caFile, URLProxy::fromEnvironment(environment)};
  // The same path that choose looked at, so the database uses the sign-in on which the choice was
  // based.
  options.tokens = std::make_shared<WebAuthTokenFile>(webAuthTokenFile(containerIdentifier, environment));
  options.schema = fieldKind;
  return options;
}

std::shared_ptr<CloudDatabase> privateDatabase(std::string_view containerIdentifier, const Environment& environment) {
  const Choice choice = choose(containerIdentifier, environment);
  if (choice.kind == Choice::Kind::webServices) {
    return std::make_shared<WebServicesCloudDatabase>(webServicesOptions(containerIdentifier, environment));
  }
  // For this kind choice.file is the SQLite file; for the web services it is the token file and
  // must not be opened as a database.
  return std::make_shared<SqliteCloudDatabase>(SqliteCloudDatabase::Options{choice.file});
}

}  // namespace velmo::CloudContainer
