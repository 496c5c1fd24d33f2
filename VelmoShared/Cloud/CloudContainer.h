#pragma once
// The container that the app and the phone share, and which private database of it a program
// opens: the user's own over the cloud's web services once the user has signed in, else a
// SQLite file on this machine that stands for it (which no phone can read), as before.
//
//   VELMO_CLOUD_DB set and not empty   the SQLite file it names
//   a web auth token saved, or the     the web services (a build with an API token only)
//   note that the service signed the
//   user out
//   otherwise                          the SQLite file of the container in the data folder
//
// So a sign-in the service ended keeps the user's requests where the phone reads them, and
// they wait there until the user signs in again (or signs out, which chooses the file).
//
// The web services' address, environment and API token are the build's (VELMO_CLOUD_URL,
// VELMO_CLOUD_ENVIRONMENT, VELMO_CLOUD_API_TOKEN); VELMO_CLOUD_URL, VELMO_CLOUD_API_TOKEN and
// VELMO_CLOUD_CA (trust anchors in PEM) in the environment point a program at a stand-in of the
// service, as the tests do.

#include "Platform/Cloud/CloudDatabase.h"
#include "Platform/Cloud/WebServices/WebServicesCloudDatabase.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace velmo::CloudContainer {

using Environment = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view databaseSetting = "VELMO_CLOUD_DB";
inline constexpr std::string_view urlSetting = "VELMO_CLOUD_URL";
inline constexpr std::string_view apiTokenSetting = "VELMO_CLOUD_API_TOKEN";
inline constexpr std::string_view caSetting = "VELMO_CLOUD_CA";

// The container's web services as this build reaches them.
struct WebServices {
  std::string baseURL;      // the build's, or VELMO_CLOUD_URL when set and not empty
  std::string environment;  // "development" or "production"
  std::string apiToken;     // the build's, or VELMO_CLOUD_API_TOKEN; empty: no sign-in is possible
  std::uint16_t signInPort;  // of the sign-in's loopback callback, which the API token names
  std::optional<std::filesystem::path> caFile;  // VELMO_CLOUD_CA when set and not empty
};
WebServices webServices(const Environment& environment);

// VELMO_CLOUD_DB when set and not empty; else "velmo/cloud/<container>.sqlite" in
// $XDG_DATA_HOME, or in ~/.local/share. Throws badContainer for a container identifier that
// cannot name a file (empty, starting with ".", or holding other than letters, digits, ".",
// "-" and "_").
std::filesystem::path databaseFile(std::string_view containerIdentifier, const Environment& environment);
// "$VELMO_HOME/cloud/<container>.<environment>.webauth". Throws badContainer as databaseFile.
std::filesystem::path webAuthTokenFile(std::string_view containerIdentifier, const Environment& environment);

struct Choice {
  enum class Kind { sqlite, webServices };
  Kind kind;
  std::filesystem::path file;  // the SQLite file, or the web auth token's
  // "SQLite file <file>", or "web services <container> (<environment>)".
  std::string description;
  // The web services, without a token: the service ended the sign-in.
  bool signedOutByService = false;
};
// Which database privateDatabase opens, by the table above. Throws badContainer as databaseFile.
Choice choose(std::string_view containerIdentifier, const Environment& environment);

// The kinds of our records' fields, which decide over the type an answer gives a field: text
// and base64 look alike in JSON, and a zone written without types holds base64 as STRING.
std::optional<WebServicesCoding::FieldKind> fieldKind(std::string_view type, std::string_view key);

// The web services database of the container with the saved token, through the user's proxy
// (https_proxy, no_proxy). Throws CloudError.
WebServicesCloudDatabase::Options webServicesOptions(std::string_view containerIdentifier,
                                                     const Environment& environment);

// The private database of the container as chosen, opened now. Throws CloudError.
std::shared_ptr<CloudDatabase> privateDatabase(std::string_view containerIdentifier, const Environment& environment);

}  // namespace velmo::CloudContainer
