// velmo-phone-sim: the phone's side of the cloud zone, for tests and for trying the bridge out.
// It finds the zone as the bridge's host does: the Mac id in $VELMO_HOME/mac-id, the phone's
// key in $VELMO_HOME/pairings.json, the build's container and VELMO_CLOUD_DB.
//
//   velmo-phone-sim [--key KEYID] COMMAND
//   zone      prints every record of the zone, sorted by name, as
//             "<name> <kind field or -> <key ids joined by "," or ->"
//   alerts    opens this Mac's request records with the phone's key and prints one request
//             as JSON a line, sorted by record name
//
// The phone is the pairing of KEYID, or the first pairing of the file. A failure prints
// "velmo-phone-sim: <message>" and exits 1; a usage error exits 2.

#include "Platform/Cloud/CloudContainer.h"
#include "Platform/Cloud/CloudError.h"
#include "VelmoCore/Pairing/MacIdentity.h"
#include "VelmoCore/Pairing/PairingStore.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/CloudKitAlertStore.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/VelmoEnvironment.h"
#include "VelmoShared/Pairing/MacID.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Sealing/SealedAlert.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace velmo;
namespace fs = std::filesystem;

constexpr int usageStatus = 2;

// A failure to report as it stands.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// What every command reads, each part only when a command asks for it.
class Context {
 public:
  Context(EnvironmentMap environment, std::optional<std::string> keyID)
      : environment_(std::move(environment)), keyID_(std::move(keyID)), home_(VelmoEnvironment::home(environment_)) {}

  const fs::path& home() const { return home_; }

  // The Mac id the hub and the bridge made; a phone never makes one.
  std::string macID() const {
    std::ifstream in(MacIdentity::macIDURL(home_));
    std::string id;
    if (!(in >> id) || !MacID::isValid(id)) throw Failure("no valid mac-id in " + home_.string());
    return id;
  }

  // The phone's pairing: the one of --key, else the first.
  Pairing pairing() const {
    const std::vector<Pairing> pairings = PairingStore(home_).read();
    for (const Pairing& pairing : pairings) {
      if (!keyID_ || pairing.id == *keyID_) return pairing;
    }
    throw Failure(keyID_ ? "no pairing " + *keyID_ : "no pairing in " + home_.string());
  }

  // The private database of the build's container, where VELMO_CLOUD_DB puts it.
  CloudDatabase& database() {
    if (!database_) {
      database_ = CloudContainer::privateDatabase(AlertSchema::containerIdentifier().value_or(""), environment_);
    }
    return *database_;
  }
  // The store over the same database, as the phone app uses it.
  CloudKitAlertStore& cloud() {
    if (!cloud_) {
      database();
      cloud_ = std::make_unique<CloudKitAlertStore>(database_);
    }
    return *cloud_;
  }

 private:
  EnvironmentMap environment_;
  std::optional<std::string> keyID_;
  fs::path home_;
  std::shared_ptr<CloudDatabase> database_;
  std::unique_ptr<CloudKitAlertStore> cloud_;
};

using Arguments = std::span<const std::string>;

// Every record of the zone now, by name; none when the zone is missing.
std::map<std::string, CloudRecord> zoneRecords(CloudDatabase& database) {
  std::map<std::string, CloudRecord> records;
  std::optional<ChangeToken> token;
  try {
    for (;;) {
      CloudZoneChanges page = database.recordZoneChanges(AlertSchema::zoneName, token, std::nullopt);
      for (auto& changed : page.changed) {
        if (auto* record = std::get_if<CloudRecord>(&changed.result)) records.insert_or_assign(changed.name, std::move(*record));
      }
      for (const auto& deletion : page.deleted) records.erase(deletion.name);
      if (!page.moreComing) break;
      token = page.token;
    }
  } catch (const CloudError& error) {
    if (!CloudKitAlertErrors::isZoneMissing(error)) throw;
    return {};
  }
  return records;
}

template <typename T>
const T* field(const CloudRecord& record, std::string_view name) {
  const auto it = record.fields.find(name);
  return it == record.fields.end() ? nullptr : std::get_if<T>(&it->second);
}

// The key ids of a sealed field made for several phones, else a reply's own key id.
std::optional<std::set<std::string>> keyIDsOf(const CloudRecord& record) {
  if (const auto* sealed = field<CloudBytes>(record, AlertSchema::Field::sealed)) {
    if (auto keyIDs = SealedAlert::keyIDs(*sealed)) return keyIDs;
  }
  if (const auto* keyID = field<std::string>(record, ReplySchema::Field::keyID)) return std::set<std::string>{*keyID};
  return std::nullopt;
}

std::string joined(const std::set<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : ",") + item;
  return out;
}

int zoneCommand(Context& context, Arguments arguments) {
  if (!arguments.empty()) return usageStatus;
  for (const auto& [name, record] : zoneRecords(context.database())) {
    const auto* kind = field<std::string>(record, AlertSchema::Field::kind);
    const std::optional<std::set<std::string>> keyIDs = keyIDsOf(record);
    std::cout << name << " " << (kind && !kind->empty() ? *kind : "-") << " "
              << (keyIDs && !keyIDs->empty() ? joined(*keyIDs) : "-") << "\n";
  }
  return 0;
}

int alertsCommand(Context& context, Arguments arguments) {
  if (!arguments.empty()) return usageStatus;
  const std::string macID = context.macID();
  const Pairing phone = context.pairing();
  for (const auto& [name, sealed] : context.cloud().sealedAlerts()) {
    const std::optional<AlertSchema::RequestName> parsed = AlertSchema::parse(name);
    if (!parsed || parsed->macID != macID) continue;
    const std::optional<std::set<std::string>> keyIDs = SealedAlert::keyIDs(sealed);
    if (!keyIDs || !keyIDs->contains(phone.id)) continue;
    const VelmoRequest request = SealedAlert::open(sealed, macID, parsed->requestID, phone.key);
    std::cout << VelmoJSON::encode(request.toJSON()) << "\n";
  }
  return 0;
}

// One line per command; a new command is its function and its line here.
struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(Context&, Arguments);
};

constexpr Command commands[] = {
    {"zone", "zone", zoneCommand},
    {"alerts", "alerts", alertsCommand},
};

int usage() {
  std::cerr << "usage: velmo-phone-sim [--key KEYID] COMMAND\n";
  for (const Command& command : commands) std::cerr << "  " << command.usage << "\n";
  return usageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::optional<std::string> keyID;
  if (arguments.size() >= 2 && arguments[0] == "--key") {
    keyID = arguments[1];
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (arguments.empty()) return usage();
  for (const Command& command : commands) {
    if (arguments[0] != command.name) continue;
    try {
      Context context(processEnvironment(), keyID);
      const int status = command.run(context, Arguments(arguments).subspan(1));
      return status == usageStatus ? usage() : status;
    } catch (const CloudError& error) {
      std::cerr << "velmo-phone-sim: " << CloudError::domain << " " << error.codeNumber() << "\n";
    } catch (const std::exception& error) {
      std::cerr << "velmo-phone-sim: " << error.what() << "\n";
    }
    return 1;
  }
  return usage();
}
