#pragma once
// A velmod serving on a free loopback port with its own home folder, and requests to it.

#include "tests/Platform/HTTPTestSupport.h"
#include "tests/Support/Eventually.h"
#include "tests/Support/Ports.h"
#include "tests/Support/TemporaryHome.h"
#include "tests/e2e/HubProcess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmo::testing {

// A Claude permission request: the hub holds it for the phone when relay.json says always.
inline const std::string permissionHook =
    R"({"hook_event_name":"PermissionRequest","session_id":"e2e","transcript_path":"/tmp/e2e.jsonl","cwd":"/tmp",)"
    R"("tool_name":"Bash","tool_input":{"command":"rm -rf build"}})";

using HTTP::testing::Client;
using HTTP::testing::ParsedResponse;

struct HTTPCall {
  std::string method = "GET";
  std::string target = "/health";
  // Header lines, each without its line break.
  std::vector<std::string> fields;
  std::string body;

  std::string bytes() const {
    std::string out = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& field : fields) out += field + "\r\n";
    if (method != "GET" || !body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
  }
};

class RunningHub {
 public:
  // `prepare` may put files into the home folder before the hub starts.
  explicit RunningHub(std::vector<std::string> extraArguments = {},
                      const std::function<void(const std::filesystem::path&)>& prepare = {},
                      std::map<std::string, std::string> environment = {}, HubProcess::ChildSetup setup = nullptr)
      : port_(freePort()) {
    if (prepare) prepare(home_.home());
    std::vector<std::string> arguments{"--port", std::to_string(port_)};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    process_ = std::make_unique<HubProcess>(std::move(arguments), home_.home(), std::move(environment), setup);
    banner_ = process_->firstLine().value_or("");
  }

  std::uint16_t port() const { return port_; }
  const std::filesystem::path& home() const { return home_.home(); }
  HubProcess& process() { return *process_; }
  const std::string& banner() const { return banner_; }
  std::string token() const { return trimmed(contents(home() / "token")); }
  std::string bearer() const { return "Authorization: Bearer " + token(); }

  ParsedResponse call(const HTTPCall& request) const {
    Client client(port_);
    if (!client.connected()) throw std::runtime_error("the hub does not accept connections; it said " + banner_);
    client.send(request.bytes());
    return client.readResponse();
  }

  // A hook post with the token.
  HTTPCall hook(std::string agent, std::string body, std::string query = "") const {
    return HTTPCall{"POST", "/v1/hooks/" + agent + query, {bearer(), "Content-Type: application/json"},
                    std::move(body)};
  }

  // The pending requests as the hub lists them; an empty list when it lists nothing readable.
  nlohmann::json pending() const {
    nlohmann::json list = nlohmann::json::parse(call(HTTPCall{"GET", "/v1/requests?state=pending", {bearer()}, ""}).body,
                                                nullptr, false);
    return list.is_array() ? list : nlohmann::json::array();
  }
  // The first pending request that `matches`, once the hub lists one; none after the patience.
  std::optional<nlohmann::json> pendingOnce(const std::function<bool(const nlohmann::json&)>& matches) const {
    std::optional<nlohmann::json> found;
    eventually(
        [&] {
          for (const auto& request : pending()) {
            if (!matches(request)) continue;
            found = request;
            return true;
          }
          return false;
        },
        hubPatience);
    return found;
  }

  // The conversation as GET /v1/conversations/<agent>/<session> gives it; null when the hub has
  // none.
  nlohmann::json conversation(const std::string& agent, const std::string& session) const {
    const ParsedResponse got = call(HTTPCall{"GET", "/v1/conversations/" + agent + "/" + session, {bearer()}, ""});
    return got.status == 200 ? nlohmann::json::parse(got.body) : nlohmann::json();
  }

 private:
  static std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }

  TemporaryHome home_;
  std::uint16_t port_;
  std::unique_ptr<HubProcess> process_;
  std::string banner_;
};

// One hub shared by the tests of a suite: class MySuite : public SharedHubTest<MySuite> {}.
template <typename Suite>
class SharedHubTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hub = new RunningHub(); }
  static void TearDownTestSuite() {
    EXPECT_EQ(hub->process().stop().status, 0);
    delete hub;
    hub = nullptr;
  }
  void SetUp() override { ASSERT_NE(hub->banner().find("listening"), std::string::npos) << hub->banner(); }

  static inline RunningHub* hub = nullptr;
};

}  // namespace velmo::testing
