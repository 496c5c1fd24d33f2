// Any answers the cloud's web services (or whatever stands at their address) may send to the
// private database. The first byte chooses the call and its options; the rest are the answers
// to its requests in turn, apart by "\n~~\n", each led by a byte whose low half chooses its HTTP
// status and whose high bit brings a rotated token in the response field. A request past the
// last answer fails as a transfer would.
// Promises: only CloudError escapes; one result per item, in the order given and by its name;
// a page of changes holds only desired fields, none over the limit; the stored token is always
// one that may go into a query, or none after the service asked for a new sign-in; every
// request carries the token stored when it goes out.

#include "FuzzSupport.h"

#include "Platform/Cloud/WebServices/WebServicesCloudDatabase.h"
#include "Platform/URLSession/URLError.h"

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace velmo;

namespace {

constexpr std::array<int, 10> statuses = {200, 200, 400, 401, 403, 404, 409, 421, 429, 503};
constexpr std::string_view separator = "\n~~\n";
constexpr std::size_t fieldLimit = 64;

struct Store final : WebAuthTokenStore {
  std::optional<std::string> token = "AQAAAAAtoken==";
  std::unique_ptr<Hold> hold() override { return std::make_unique<Hold>(); }
  std::optional<std::string> load() override { return token; }
  void save(std::string_view next) override { token = std::string(next); }
  void remove() override { token.reset(); }
  void signOutByService() override { token.reset(); }
};

std::vector<std::string_view> answers(std::string_view rest) {
  std::vector<std::string_view> out;
  while (!rest.empty()) {
    const std::size_t at = rest.find(separator);
    out.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    rest.remove_prefix(at + separator.size());
  }
  return out;
}

// The ckWebAuthToken of a request's URL, still escaped; nothing without one.
std::optional<std::string> sentToken(const std::string& url) {
  const std::size_t at = url.find("&ckWebAuthToken=");
  if (at == std::string::npos) return std::nullopt;
  return url.substr(at + 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::uint8_t choice = input.byte();
  const auto replies = answers(input.rest());

  auto store = std::make_shared<Store>();
  std::size_t next = 0;
  const auto send = [&](URLRequest request) {
    const auto sent = sentToken(request.url);
    Fuzz::require(store->token && sent == WebServicesCoding::percentEncoded(*store->token),
                  "a request carries the stored token, and none goes out without one");
    if (next == replies.size()) throw URLError(7);
    std::string_view reply = replies[next++];
    URLResponse response;
    const std::uint8_t lead = reply.empty() ? 0 : static_cast<std::uint8_t>(reply.front());
    if (!reply.empty()) reply.remove_prefix(1);
    response.status = statuses[(lead & 0x0f) % statuses.size()];
    if (lead & 0x80) response.headers.emplace_back("X-Apple-CloudKit-Web-Auth-Token", "AQAAAAnext" + std::to_string(next));
    response.body.assign(reply.begin(), reply.end());
    return response;
  };

  WebServicesCloudDatabase::Options options;
  options.service.container = "iCloud.dev.velmo.fuzz";
  options.service.environment = "development";
  options.service.apiToken = "api";
  options.tokens = store;
  if (choice & 0x10) {
    options.schema = [](std::string_view, std::string_view key) -> std::optional<WebServicesCoding::FieldKind> {
      if (key == "sealed") return WebServicesCoding::FieldKind::bytes;
      if (key == "createdAt") return WebServicesCoding::FieldKind::date;
      return std::nullopt;
    };
  }
  WebServicesCloudDatabase database(std::move(options), send);

  try {
    switch (choice % 4) {
      case 0:
        database.saveZone("velmo");
        break;
      case 1: {
        std::vector<CloudRecord> saving;
        for (int i = 0; i < 3; ++i) {
          saving.push_back({"req.m1." + std::to_string(i), "VelmoAlert", {{"sealed", CloudBytes{1, 2, 3}}}});
        }
        // A name in both lists goes out in a later request.
        const std::vector<std::string> deleting = {"req.m1.0", "req.m1.9"};
        const auto result = database.modifyRecords("velmo", saving, deleting);
        Fuzz::require(result.saved.size() == saving.size() && result.deleted.size() == deleting.size(),
                      "one result per item");
        for (std::size_t i = 0; i < saving.size(); ++i) {
          Fuzz::require(result.saved[i].item == saving[i].name, "saves in their order");
        }
        for (std::size_t i = 0; i < deleting.size(); ++i) {
          Fuzz::require(result.deleted[i].item == deleting[i], "deletions in their order");
        }
        break;
      }
      case 2: {
        std::optional<std::set<std::string>> desired;
        if (choice & 0x20) desired = std::set<std::string>{"sealed", "createdAt"};
        std::optional<ChangeToken> since;
        if (choice & 0x40) since = ChangeToken::sync("AQAAAAsince");
        const CloudFieldLimit limit = [](std::string_view, std::string_view, std::string_view) { return fieldLimit; };
        for (int page = 0; page < 3; ++page) {
          const auto changes = database.recordZoneChanges("velmo", since, desired, limit);
          for (const auto& changed : changes.changed) {
            const auto* record = std::get_if<CloudRecord>(&changed.result);
            if (!record) continue;
            Fuzz::require(record->name == changed.name, "a change is named by its record");
            for (const auto& [key, value] : record->fields) {
              Fuzz::require(!desired || desired->contains(key), "only desired fields");
              if (const auto* text = std::get_if<std::string>(&value)) Fuzz::require(text->size() <= fieldLimit, "text within the limit");
              if (const auto* bytes = std::get_if<CloudBytes>(&value)) Fuzz::require(bytes->size() <= fieldLimit, "bytes within the limit");
            }
          }
          Fuzz::require(changes.token.syncToken().has_value(), "a page's token is the service's");
          if (!changes.moreComing) break;
          since = changes.token;
        }
        break;
      }
      default: {
        std::vector<QuerySubscription> subscriptions(2);
        subscriptions[0].subscriptionID = "velmo.permission";
        subscriptions[1].subscriptionID = "velmo.reply";
        for (auto& subscription : subscriptions) {
          subscription.recordType = "VelmoAlert";
          subscription.zone = "velmo";
          subscription.predicate = {"kind", "permission"};
          subscription.firesOnRecordCreation = true;
        }
        const auto results = database.saveSubscriptions(subscriptions);
        Fuzz::require(results.size() == subscriptions.size(), "one result per subscription");
        for (std::size_t i = 0; i < results.size(); ++i) {
          Fuzz::require(results[i].item == subscriptions[i].subscriptionID, "subscriptions in their order");
        }
        break;
      }
    }
  } catch (const CloudError&) {
  }
  Fuzz::require(!store->token || WebServicesCoding::isWebAuthToken(*store->token), "the stored token is a token");
  return 0;
}
