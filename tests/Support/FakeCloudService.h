#pragma once
// tests/tools/fake-cloud-service.py, the stand-in for the cloud's web services, on a free
// loopback port with the test certificate for localhost; steered over its /_fake/ routes and
// stopped by its process id.

#include "Platform/Cloud/QuerySubscription.h"
#include "Platform/Cloud/WebServices/WebAuthTokenStore.h"
#include "Platform/Cloud/WebServices/WebServicesCloudDatabase.h"
#include "Platform/URLSession/BlockingURLSession.h"
#include "tests/Support/ScriptServer.h"
#include "tests/Support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo::testing {

class FakeCloudService {
 public:
  static constexpr const char* python = "/usr/bin/python3";
  static constexpr const char* container = "iCloud.dev.velmo.local";
  static constexpr const char* environment = "development";
  static constexpr const char* apiToken = "fake-api-token";

  static bool installed() { return std::filesystem::exists(python); }
  static std::filesystem::path script() { return supportData().parent_path().parent_path() / "tools" / "fake-cloud-service.py"; }
  static std::filesystem::path certificate() { return supportData() / "localhost-cert.pem"; }

  // `flags` after the certificate's, as the script takes them.
  explicit FakeCloudService(const std::vector<std::string>& flags = {}) {
    std::vector<std::string> arguments = {python, script().string(), "--cert", certificate().string(),
                                          "--key", (supportData() / "localhost-key.pem").string()};
    arguments.insert(arguments.end(), flags.begin(), flags.end());
    server_ = std::make_unique<ScriptServer>(std::move(arguments));
    // The first line says the port once it listens.
    const std::string& line = server_->firstLine();
    if (!line.starts_with("port ")) throw std::runtime_error("the fake cloud service did not start: " + line);
    port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  }
  FakeCloudService(const FakeCloudService&) = delete;
  FakeCloudService& operator=(const FakeCloudService&) = delete;

  std::uint16_t port() const { return port_; }
  std::string baseURL() const { return "https://localhost:" + std::to_string(port_); }
  // What points a program with this home folder at the fake, its database at the web services.
  std::map<std::string, std::string> programEnvironment(const std::filesystem::path& home) const {
    return {{"VELMO_HOME", home.string()},
            {"VELMO_CLOUD_URL", baseURL()},
            {"VELMO_CLOUD_API_TOKEN", apiToken},
            {"VELMO_CLOUD_CA", certificate().string()},
            {"VELMO_CLOUD_DB", ""}};
  }

  // A request to one of the /_fake/ routes; its JSON answer.
  nlohmann::json steer(const std::string& method, const std::string& route, const nlohmann::json& body = nullptr) const {
    URLRequest request;
    request.method = method;
    request.url = baseURL() + "/_fake/" + route;
    if (!body.is_null()) {
      const std::string text = body.dump();
      request.body.assign(text.begin(), text.end());
      request.headers.emplace_back("Content-Type", "application/json");
    }
    const URLResponse response = client().data(std::move(request));
    if (response.status != 200) throw std::runtime_error("the fake refused " + route);
    return nlohmann::json::parse(response.body.begin(), response.body.end());
  }
  // A new web auth token, as a sign-in gives one; of the user that users/current then answers
  // (as the service says it: userRecordName, firstName, lastName), else of "_fakeuser".
  std::string issueToken(const nlohmann::json& user = nullptr) const {
    return steer("POST", "tokens", user.is_null() ? nlohmann::json(nullptr) : nlohmann::json{{"user", user}})
        .at("token")
        .get<std::string>();
  }
  // Every token made so far stops working.
  void revokeTokens() const { steer("POST", "revoke"); }
  // The next `count` requests of the operation answer with this status and body.
  void failNext(const std::string& operation, int status, const nlohmann::json& body, int count = 1) const {
    steer("POST", "fail", {{"operation", operation}, {"status", status}, {"body", body}, {"count", count}});
  }
  // The next result for this record or subscription is the error dictionary.
  void failItem(const std::string& name, const nlohmann::json& error) const {
    steer("POST", "item-fail", {{"name", name}, {"error", error}});
  }
  nlohmann::json stats() const { return steer("GET", "stats"); }
  // The operations of the requests so far, in order.
  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    const auto now = stats();
    for (const auto& request : now.at("requests")) out.push_back(request.at("operation").get<std::string>());
    return out;
  }

 private:
  BlockingURLSession& client() const {
    if (!client_) client_ = std::make_unique<BlockingURLSession>(URLSessionConfiguration{certificate()});
    return *client_;
  }
  std::unique_ptr<ScriptServer> server_;
  std::uint16_t port_ = 0;
  mutable std::unique_ptr<BlockingURLSession> client_;
};

// A token store in memory that counts its holds.
class MemoryTokenStore final : public WebAuthTokenStore {
 public:
  explicit MemoryTokenStore(std::optional<std::string> token = std::nullopt) : token_(std::move(token)) {}

  std::unique_ptr<Hold> hold() override {
    struct Held final : Hold {
      explicit Held(std::mutex& mutex) : lock(mutex) {}
      std::unique_lock<std::mutex> lock;
    };
    ++holds;
    return std::make_unique<Held>(holding_);
  }
  std::optional<std::string> load() override {
    const std::lock_guard lock(mutex_);
    return token_;
  }
  void save(std::string_view token) override {
    const std::lock_guard lock(mutex_);
    token_ = std::string(token);
    signedOutByService = false;
    ++saves;
  }
  void remove() override {
    const std::lock_guard lock(mutex_);
    token_.reset();
    signedOutByService = false;
  }
  void signOutByService() override {
    const std::lock_guard lock(mutex_);
    token_.reset();
    signedOutByService = true;
  }

  int holds = 0;
  int saves = 0;
  bool signedOutByService = false;

 private:
  std::mutex holding_;
  std::mutex mutex_;
  std::optional<std::string> token_;
};

// The options of a database over the fake, signed in with a token it made.
inline WebServicesCloudDatabase::Options fakeDatabaseOptions(const FakeCloudService& service,
                                                             std::shared_ptr<WebAuthTokenStore> tokens,
                                                             std::size_t pageSize = 200) {
  WebServicesCloudDatabase::Options options;
  options.service.baseURL = service.baseURL();
  options.service.container = FakeCloudService::container;
  options.service.environment = FakeCloudService::environment;
  options.service.apiToken = FakeCloudService::apiToken;
  options.service.session.caFile = FakeCloudService::certificate();
  options.tokens = std::move(tokens);
  options.pageSize = pageSize;
  return options;
}

// A subscription as the fake keeps it, read back as ours.
inline QuerySubscription subscriptionOf(const nlohmann::json& saved) {
  QuerySubscription s;
  s.subscriptionID = saved.at("subscriptionID").get<std::string>();
  s.recordType = saved.at("query").at("recordType").get<std::string>();
  const auto& filter = saved.at("query").at("filterBy").at(0);
  s.predicate = {filter.at("fieldName").get<std::string>(), filter.at("fieldValue").at("value").get<std::string>()};
  s.zone = saved.at("zoneID").at("zoneName").get<std::string>();
  for (const auto& fires : saved.at("firesOn")) {
    if (fires == "create") s.firesOnRecordCreation = true;
    if (fires == "update") s.firesOnRecordUpdate = true;
  }
  const auto& info = saved.at("notificationInfo");
  auto& out = s.notificationInfo;
  const auto text = [&](const char* key) {
    return info.contains(key) ? std::optional(info.at(key).get<std::string>()) : std::nullopt;
  };
  const auto list = [&](const char* key) {
    return info.contains(key) ? std::optional(info.at(key).get<std::vector<std::string>>()) : std::nullopt;
  };
  out.titleLocalizationKey = text("titleLocalizationKey");
  out.titleLocalizationArgs = list("titleLocalizationArgs");
  out.alertLocalizationKey = text("alertLocalizationKey");
  out.alertLocalizationArgs = list("alertLocalizationArgs");
  out.soundName = text("soundName");
  out.shouldSendMutableContent = info.value("shouldSendMutableContent", false);
  return s;
}

}  // namespace velmo::testing
