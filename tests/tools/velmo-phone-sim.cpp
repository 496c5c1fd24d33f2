// velmo-phone-sim: the phone's side of the cloud zone, for tests and for trying the bridge out.
// It finds the zone as the bridge's host does: the Mac id in $VELMO_HOME/mac-id, the phone's
// key in $VELMO_HOME/pairings.json, the build's container, and its database as CloudContainer
// chooses it: VELMO_CLOUD_DB, else the web services with the token saved in $VELMO_HOME (and
// VELMO_CLOUD_URL, VELMO_CLOUD_API_TOKEN, VELMO_CLOUD_CA for a stand-in), else the local file.
//
//   velmo-phone-sim [--key KEYID] [WRITING OPTIONS] COMMAND
//   zone      prints every record of the zone, sorted by name, as
//             "<name> <kind field or -> <key ids joined by "," or ->"
//   alerts    opens this Mac's request records with the phone's key and prints one request
//             as JSON a line, sorted by record name
//   open NAME opens one message ("msg."), status ("mst."), snapshot ("cnv.") or start
//             capabilities ("cap.") record with the phone's key and prints its JSON
//   answer ID DECISION [--text T]
//             seals the phone's answer to request ID and saves its reply record
//   send AGENT SESSION TEXT [--image FILE]...
//             saves the records of one message: the chunks of its images, then the message
//   start AGENT FOLDER PROMPT [--id ID]
//             saves the phone's request to start AGENT in FOLDER with PROMPT; ID, the start's
//             id, is the record's reply id (so the hub's tmux session is "velmo-ID")
//   forget AGENT SESSION
//             saves the phone's request to forget one conversation
//   live-tokens FIELD=VALUE...
//             saves the phone's live-activity tokens, each field of the report as NAME=VALUE:
//             start, activity, activityID (texts), macs, updatedAt (integers; updatedAt is
//             the sealing time in milliseconds unless given), details (true or false)
//   lan hello says hello to the hub's LAN endpoint with the phone's key, as a scanned code's
//             phone does, so that the hub notes the phone as seen; the address is
//             VELMO_LAN_BIND (127.0.0.1 for the any-address), the port VELMO_LAN_PORT; prints
//             the Mac's name the hub answers with
//   lines     reads writing commands (answer, send, start, forget, live-tokens, with their
//             options) from standard input, one a line, a word in double quotes keeping its
//             spaces, and saves every record once the last line is read, so that they land in
//             one reply pass
// Writing options, before the command or within a line: --rid R (the reply id in the name and
// the payload; else a fresh one per command), --ts-offset S (whole seconds added to the time
// the records are sealed at), --mac M (another Mac's id in the names and the sealing). Writing
// commands print the name of every record they save, in order.
//
// The phone is the pairing of KEYID, or the first pairing of the file. A call that the cloud
// asks to wait (THROTTLED) is made again once the wait has passed. A failure prints
// "velmo-phone-sim: <message>" and exits 1; a usage error exits 2.

#include "Platform/Cloud/CloudError.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Cloud/CloudContainer.h"
#include "VelmoShared/Cloud/CloudKitAlertStore.h"
#include "VelmoShared/Cloud/MessageSchema.h"
#include "VelmoShared/Cloud/ReplyRecord.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Cloud/SealedConversation.h"
#include "VelmoShared/Cloud/StartCapabilities.h"
#include "VelmoShared/Cloud/StartCapsSchema.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Home/VelmoEnvironment.h"
#include "VelmoShared/LiveActivity/LiveTokens.h"
#include "VelmoShared/Pairing/MacID.h"
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Sealing/SealedAlert.h"
#include "VelmoShared/Text/ASCII.h"
#include "VelmoShared/VelmoRemoteClient/VelmoRemoteClient.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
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
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using namespace velmo;
namespace fs = std::filesystem;

constexpr int usageStatus = 2;

// A failure to report as it stands.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The database as the phone app uses it: a call, or the items of a batch, that the service asks
// to wait are made again once the wait has passed, as the bridge waits, for a few minutes at
// most in all.
class PatientDatabase final : public CloudDatabase {
 public:
  explicit PatientDatabase(std::shared_ptr<CloudDatabase> database) : database_(std::move(database)) {}

  void saveZone(std::string_view zone) override {
    patiently([&] { database_->saveZone(zone); });
  }
  CloudModifyResult modifyRecords(std::string_view zone, std::span<const CloudRecord> saving,
                                  std::span<const std::string> deleting) override {
    CloudModifyResult result = patiently([&] { return database_->modifyRecords(zone, saving, deleting); });
    for (;;) {
      // The items that were asked to wait, and the longest wait among them.
      std::vector<CloudRecord> again;
      std::vector<std::string> againDeleting;
      std::vector<CloudItemResult*> targets;
      std::chrono::seconds wait{0};
      const auto waiting = [&](CloudItemResult& item) {
        if (!item.error || !item.error->retryAfter()) return false;
        wait = std::max(wait, *item.error->retryAfter());
        targets.push_back(&item);
        return true;
      };
      for (std::size_t i = 0; i < result.saved.size(); ++i) {
        if (waiting(result.saved[i])) again.push_back(saving[i]);
      }
      for (std::size_t i = 0; i < result.deleted.size(); ++i) {
        if (waiting(result.deleted[i])) againDeleting.push_back(deleting[i]);
      }
      if (targets.empty() || !waitOut(wait)) return result;
      const CloudModifyResult retried = patiently([&] { return database_->modifyRecords(zone, again, againDeleting); });
      std::size_t next = 0;
      for (const auto& item : retried.saved) *targets[next++] = item;
      for (const auto& item : retried.deleted) *targets[next++] = item;
    }
  }
  using CloudDatabase::recordZoneChanges;
  CloudZoneChanges recordZoneChanges(std::string_view zone, const std::optional<ChangeToken>& since,
                                     const std::optional<std::set<std::string>>& desiredKeys,
                                     const CloudFieldLimit& limit) override {
    return patiently([&] { return database_->recordZoneChanges(zone, since, desiredKeys, limit); });
  }
  std::vector<CloudItemResult> saveSubscriptions(std::span<const QuerySubscription> subscriptions) override {
    return patiently([&] { return database_->saveSubscriptions(subscriptions); });
  }

 private:
  static constexpr std::chrono::seconds patience{300};

  // Sleeps for the wait unless it would go past the patience; false then.
  bool waitOut(std::chrono::seconds wait) {
    if (waited_ + wait > patience) return false;
    waited_ += wait;
    std::this_thread::sleep_for(wait);
    return true;
  }
  template <typename Call>
  std::invoke_result_t<Call> patiently(Call call) {
    for (;;) {
      try {
        return call();
      } catch (const CloudError& error) {
        if (!error.retryAfter() || !waitOut(*error.retryAfter())) throw;
      }
    }
  }

  std::shared_ptr<CloudDatabase> database_;
  std::chrono::seconds waited_{0};
};

// What every command reads, each part only when a command asks for it.
class Context {
 public:
  Context(EnvironmentMap environment, std::optional<std::string> keyID, std::vector<std::string> writeOptions = {})
      : environment_(std::move(environment)),
        keyID_(std::move(keyID)),
        writeOptions_(std::move(writeOptions)),
        home_(VelmoEnvironment::home(environment_)) {}

  // The writing options given before the command, as words.
  const std::vector<std::string>& writeOptions() const { return writeOptions_; }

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

  // The private database of the build's container, chosen as the bridge chooses it.
  CloudDatabase& database() {
    if (!database_) {
      database_ = std::make_shared<PatientDatabase>(
          CloudContainer::privateDatabase(AlertSchema::containerIdentifier().value_or(""), environment_));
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
  std::vector<std::string> writeOptions_;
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

// The conversation of a conversation record of `Schema`'s kind; nothing for a name of another kind.
template <typename Schema>
std::optional<nlohmann::json> openedConversation(const std::string& name, const CloudBytes& sealed,
                                                 const Pairing& phone) {
  const std::optional<ConversationRecordName> parsed = Schema::parse(name);
  if (!parsed) return std::nullopt;
  return SealedConversation::open(sealed, parsed->macID, parsed->sessionHash, phone.key, Schema::kind).toJSON();
}

int openCommand(Context& context, Arguments arguments) {
  if (arguments.size() != 1) return usageStatus;
  const std::string& name = arguments[0];
  const std::map<std::string, CloudRecord> records = zoneRecords(context.database());
  const auto found = records.find(name);
  if (found == records.end()) throw Failure("no record " + name);
  const auto* sealed = field<CloudBytes>(found->second, AlertSchema::Field::sealed);
  if (!sealed) throw Failure("no sealed field in " + name);
  const Pairing phone = context.pairing();
  std::optional<nlohmann::json> opened;
  if (const std::optional<std::string> macID = StartCapsSchema::parse(name)) {
    opened = SealedStartCapabilities::open(*sealed, *macID, phone.key).toJSON();
  }
  if (!opened) opened = openedConversation<MessageSchema>(name, *sealed, phone);
  if (!opened) opened = openedConversation<StatusSchema>(name, *sealed, phone);
  if (!opened) opened = openedConversation<SnapshotSchema>(name, *sealed, phone);
  if (!opened) throw Failure("not a msg., mst., cnv. or cap. record: " + name);
  std::cout << VelmoJSON::encode(*opened) << "\n";
  return 0;
}

// MARK: Writing

// The options of a writing command.
struct WriteOptions {
  std::optional<std::string> rid;    // the reply id; else a fresh one per record
  std::int64_t tsOffset = 0;         // seconds added to the time the records are sealed at
  std::optional<std::string> macID;  // another Mac's id in the names and the sealing
  std::optional<std::string> text;
  std::vector<fs::path> images;
  std::optional<std::string> startID;
};

struct Usage : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The words of one writing command without its options, which go into `options`.
std::vector<std::string> takeOptions(Arguments words, WriteOptions& options) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (!word.starts_with("--")) {
      rest.push_back(word);
      continue;
    }
    if (i + 1 >= words.size()) throw Usage(word + " needs a value");
    const std::string& value = words[++i];
    if (word == "--rid") {
      options.rid = value;
    } else if (word == "--ts-offset") {
      const std::optional<std::int64_t> seconds = Text::integer<std::int64_t>(value);
      if (!seconds) throw Usage("--ts-offset takes whole seconds");
      options.tsOffset = *seconds;
    } else if (word == "--mac") {
      options.macID = value;
    } else if (word == "--text") {
      options.text = value;
    } else if (word == "--image") {
      options.images.push_back(value);
    } else if (word == "--id") {
      options.startID = value;
    } else {
      throw Usage("unknown option " + word);
    }
  }
  return rest;
}

Sealed::Bytes fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Failure("cannot read " + path.string());
  return Sealed::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A report of the phone's live-activity tokens from NAME=VALUE words, stamped `at` unless
// one of them gives updatedAt.
LiveTokens liveTokensOf(Arguments fields, Date at) {
  LiveTokens tokens{.updatedAt = LiveTokens::stamp(at)};
  for (const std::string& field : fields) {
    const std::size_t equals = field.find('=');
    if (equals == std::string::npos) throw Usage("not NAME=VALUE: " + field);
    const std::string name = field.substr(0, equals), value = field.substr(equals + 1);
    const auto number = [&] {
      const std::optional<std::int64_t> parsed = Text::integer<std::int64_t>(value);
      if (!parsed) throw Usage(name + " takes an integer");
      return *parsed;
    };
    if (name == "start") {
      tokens.start = value;
    } else if (name == "activity") {
      tokens.activity = value;
    } else if (name == "activityID") {
      tokens.activityID = value;
    } else if (name == "macs") {
      tokens.macs = number();
    } else if (name == "updatedAt") {
      tokens.updatedAt = number();
    } else if (name == "details" && (value == "true" || value == "false")) {
      tokens.details = value == "true";
    } else {
      throw Usage("unknown live-token field " + field);
    }
  }
  return tokens;
}

// The records of one writing command, none saved yet. The options given before the command
// come first, so that the command's own override them.
std::vector<ReplyRecord> recordsOf(Context& context, Arguments commandWords) {
  std::vector<std::string> words = context.writeOptions();
  words.insert(words.end(), commandWords.begin(), commandWords.end());
  WriteOptions options;
  const std::vector<std::string> command = takeOptions(words, options);
  if (command.empty()) throw Usage("no command");
  // Each option belongs to one command.
  const std::string& name = command[0];
  if (options.text && name != "answer") throw Usage(name + " takes no --text");
  if (!options.images.empty() && name != "send") throw Usage(name + " takes no --image");
  if (options.startID && name != "start") throw Usage(name + " takes no --id");
  // A start's id is the reply id of its record.
  if (options.startID && options.rid && *options.rid != *options.startID) throw Usage("--id and --rid differ");
  const std::string macID = options.macID.value_or(context.macID());
  const std::string rid = options.startID.value_or(options.rid.value_or(ReplySchema::makeRID()));
  const Date at = std::chrono::system_clock::now() + std::chrono::seconds(options.tsOffset);
  const Pairing phone = context.pairing();
  if (name == "answer" && command.size() == 3) {
    const std::optional<VelmoAnswer::Decision> decision = fromRawValue<VelmoAnswer::Decision>(command[2]);
    if (!decision) throw Usage("unknown decision " + command[2]);
    const VelmoAnswer answer{decision, options.text, std::nullopt, std::nullopt};
    std::optional<ReplyRecord> record = ReplyRecord::make(macID, command[1], answer, phone.key, at, rid);
    if (!record) throw Failure("no answer record for request " + command[1] + " (mac id, request id or rid refused)");
    return {std::move(*record)};
  }
  if (name == "send" && command.size() == 4) {
    std::vector<Sealed::Bytes> images;
    for (const fs::path& path : options.images) images.push_back(fileBytes(path));
    std::optional<std::vector<ReplyRecord>> records =
        ReplyRecord::makeSendRecords(macID, command[1], command[2], command[3], images, phone.key, at, rid);
    if (!records) throw Failure("no message records (mac id, rid or images refused)");
    return std::move(*records);
  }
  std::optional<ReplyRecord> record;
  if (name == "start" && command.size() == 4) {
    record = ReplyRecord::makeStart(macID, command[1], command[2], command[3], phone.key, at, rid);
    if (!record) throw Failure("no start record (agent, folder, prompt, mac id or start id refused)");
  } else if (name == "forget" && command.size() == 3) {
    record = ReplyRecord::makeForget(macID, command[1], command[2], phone.key, at, rid);
    if (!record) throw Failure("no forget record (agent, session id, mac id or rid refused)");
  } else if (name == "live-tokens" && command.size() >= 2) {
    record = ReplyRecord::makeLiveTokens(macID, liveTokensOf(Arguments(command).subspan(1), at), phone.key, at, rid);
    if (!record) throw Failure("no live-token record (tokens not well formed, mac id or rid refused)");
  } else {
    throw Usage("not a writing command: " + name);
  }
  return {std::move(*record)};
}

// Words split at white space; a word in double quotes keeps its spaces.
std::vector<std::string> splitLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  bool inWord = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
      if (inWord) words.push_back(std::exchange(word, {}));
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) throw Usage("unclosed quote in: " + line);
  if (inWord) words.push_back(word);
  return words;
}

// Saves the records in one batch, as the phone app does, and prints each name in order.
int save(Context& context, const std::vector<ReplyRecord>& records) {
  context.cloud().saveReplies(records);
  for (const ReplyRecord& record : records) std::cout << record.name() << "\n";
  return 0;
}

// Every line is made first, so a bad one saves nothing, and the rest land in one pass.
int linesCommand(Context& context, Arguments arguments) {
  if (!arguments.empty()) return usageStatus;
  std::vector<ReplyRecord> records;
  for (std::string line; std::getline(std::cin, line);) {
    const std::vector<std::string> words = splitLine(line);
    if (words.empty()) continue;
    for (ReplyRecord& record : recordsOf(context, words)) records.push_back(std::move(record));
  }
  return save(context, records);
}

int lanCommand(Context& context, Arguments arguments) {
  if (arguments.size() != 1 || arguments[0] != "hello") return usageStatus;
  const EnvironmentMap environment = processEnvironment();
  std::string address = VelmoEnvironment::lanBindAddress(environment);
  if (address == VelmoEnvironment::defaultLANBindAddress) address = "127.0.0.1";
  const Pairing pairing = context.pairing();
  const auto link = PairingLink::make("", {address}, VelmoEnvironment::lanPort(environment), pairing.key, pairing.name,
                                      std::nullopt);
  if (!link) throw Failure("the pairing's key cannot make a link");
  boost::asio::io_context io;
  std::optional<RemoteHello> hello;
  std::exception_ptr failed;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<RemoteHello> {
        VelmoRemoteClient client(io.get_executor(), *link);
        co_return co_await client.hello();
      },
      [&](std::exception_ptr error, RemoteHello value) {
        failed = error;
        if (!error) hello = std::move(value);
      });
  io.run();
  if (failed) std::rethrow_exception(failed);
  std::cout << hello->mac << "\n";
  return 0;
}

// One line per command; a new command is its function and its line here. A writing command has
// no function: recordsOf makes its records from all its words.
struct Command {
  std::string_view name;
  std::string_view usage;
  int (*run)(Context&, Arguments) = nullptr;
};

constexpr Command commands[] = {
    {"zone", "zone", zoneCommand},
    {"alerts", "alerts", alertsCommand},
    {"open", "open NAME", openCommand},
    {"answer", "answer ID DECISION [--text T]"},
    {"send", "send AGENT SESSION TEXT [--image FILE]..."},
    {"start", "start AGENT FOLDER PROMPT [--id ID]"},
    {"forget", "forget AGENT SESSION"},
    {"live-tokens", "live-tokens FIELD=VALUE...  (start, activity, activityID, macs, details, updatedAt)"},
    {"lines", "lines  (writing commands on standard input)", linesCommand},
    {"lan", "lan hello", lanCommand},
};

int usage() {
  std::cerr << "usage: velmo-phone-sim [--key KEYID] [--rid R] [--ts-offset S] [--mac M] COMMAND\n";
  for (const Command& command : commands) std::cerr << "  " << command.usage << "\n";
  return usageStatus;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::optional<std::string> keyID;
  std::vector<std::string> writeOptions;
  while (arguments.size() >= 2 && arguments[0].starts_with("--")) {
    if (arguments[0] == "--key") {
      keyID = arguments[1];
    } else if (arguments[0] == "--rid" || arguments[0] == "--ts-offset" || arguments[0] == "--mac") {
      writeOptions.insert(writeOptions.end(), arguments.begin(), arguments.begin() + 2);
    } else {
      return usage();
    }
    arguments.erase(arguments.begin(), arguments.begin() + 2);
  }
  if (arguments.empty()) return usage();
  for (const Command& command : commands) {
    if (arguments[0] != command.name) continue;
    try {
      Context context(processEnvironment(), keyID, writeOptions);
      const int status = command.run ? command.run(context, Arguments(arguments).subspan(1))
                                     : save(context, recordsOf(context, arguments));
      return status == usageStatus ? usage() : status;
    } catch (const Usage& error) {
      std::cerr << "velmo-phone-sim: " << error.what() << "\n";
      return usage();
    } catch (const CloudError& error) {
      std::cerr << "velmo-phone-sim: " << CloudError::domain << " " << error.codeNumber() << "\n";
    } catch (const std::exception& error) {
      std::cerr << "velmo-phone-sim: " << error.what() << "\n";
    }
    return 1;
  }
  return usage();
}
