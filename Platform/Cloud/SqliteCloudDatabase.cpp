#include "Platform/Cloud/SqliteCloudDatabase.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;

constexpr int schemaVersion = 1;

// Field kinds as stored.
enum FieldKind : int { textField = 0, dateField = 1, bytesField = 2 };

[[noreturn]] void fail(sqlite3* db, int rc, std::string_view doing) {
  std::string message(doing);
  message += ": ";
  message += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  const int primary = rc & 0xff;
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) throw CloudError(CloudErrorCode::zoneBusy, message);
  throw CloudError(CloudErrorCode::internalError, message);
}

// Makes the missing folders of the path, each with mode 0700.
void makeFolders(const fs::path& folder) {
  if (folder.empty()) return;
  std::error_code error;
  if (fs::is_directory(folder, error)) return;
  makeFolders(folder.parent_path());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw CloudError(CloudErrorCode::internalError,
                     "cannot make the cloud database folder " + folder.string() + ": " + std::strerror(errno));
  }
}

// Creates the file with mode 0600 unless it exists; refuses a symbolic link or a non-file.
void makePrivateFile(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw CloudError(CloudErrorCode::internalError,
                     "cannot open the cloud database " + file.string() + ": " + std::strerror(errno));
  }
  struct stat status {};
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  ::close(fd);
  if (!regular) throw CloudError(CloudErrorCode::internalError, "the cloud database is not a file: " + file.string());
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
    if (rc != SQLITE_OK) fail(db, rc, "prepare");
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Ready for a new use: unbound and at the start.
  Statement& reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return *this;
  }

  Statement& bind(int index, std::string_view text) {
    // A non-null pointer even for the empty text, which would otherwise bind NULL.
    check(sqlite3_bind_text(statement_, index, text.empty() ? "" : text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int index, std::int64_t number) {
    check(sqlite3_bind_int64(statement_, index, number));
    return *this;
  }
  Statement& bind(int index, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
      check(sqlite3_bind_zeroblob(statement_, index, 0));
    } else {
      check(sqlite3_bind_blob(statement_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    }
    return *this;
  }

  // True while there is a row.
  bool step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc, "step");
  }
  void run() {
    while (step()) {
    }
  }

  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
  std::string text(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
  }
  CloudBytes bytes(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? CloudBytes(data, data + size) : CloudBytes();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, rc, "bind");
  }

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(db, rc, sql);
}

// One transaction; rolled back unless committed. A write transaction takes the write lock at
// its start, so two writers never both read first and then fail to upgrade.
class Transaction {
 public:
  enum Kind { read, write };
  Transaction(sqlite3* db, Kind kind) : db_(db) { exec(db, kind == write ? "BEGIN IMMEDIATE" : "BEGIN"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    exec(db_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

nlohmann::json optionalJSON(const auto& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

template <typename T>
std::optional<T> optionalFrom(const nlohmann::json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

std::string encode(const QuerySubscription& subscription) {
  const auto& info = subscription.notificationInfo;
  const nlohmann::json body = {
      {"recordType", subscription.recordType},
      {"predicateKey", subscription.predicate.key},
      {"predicateValue", subscription.predicate.value},
      {"firesOnRecordCreation", subscription.firesOnRecordCreation},
      {"firesOnRecordUpdate", subscription.firesOnRecordUpdate},
      {"titleLocalizationKey", optionalJSON(info.titleLocalizationKey)},
      {"titleLocalizationArgs", optionalJSON(info.titleLocalizationArgs)},
      {"alertLocalizationKey", optionalJSON(info.alertLocalizationKey)},
      {"alertLocalizationArgs", optionalJSON(info.alertLocalizationArgs)},
      {"soundName", optionalJSON(info.soundName)},
      {"shouldSendMutableContent", info.shouldSendMutableContent},
  };
  // Replaced, not refused: names come from callers and need not be valid UTF-8.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

QuerySubscription decode(std::string id, std::string zone, const std::string& text) {
  try {
    const auto body = nlohmann::json::parse(text);
    QuerySubscription s;
    s.subscriptionID = std::move(id);
    s.zone = std::move(zone);
    s.recordType = body.at("recordType").get<std::string>();
    s.predicate = {body.at("predicateKey").get<std::string>(), body.at("predicateValue").get<std::string>()};
    s.firesOnRecordCreation = body.at("firesOnRecordCreation").get<bool>();
    s.firesOnRecordUpdate = body.at("firesOnRecordUpdate").get<bool>();
    auto& info = s.notificationInfo;
    info.titleLocalizationKey = optionalFrom<std::string>(body, "titleLocalizationKey");
    info.titleLocalizationArgs = optionalFrom<std::vector<std::string>>(body, "titleLocalizationArgs");
    info.alertLocalizationKey = optionalFrom<std::string>(body, "alertLocalizationKey");
    info.alertLocalizationArgs = optionalFrom<std::vector<std::string>>(body, "alertLocalizationArgs");
    info.soundName = optionalFrom<std::string>(body, "soundName");
    info.shouldSendMutableContent = body.at("shouldSendMutableContent").get<bool>();
    return s;
  } catch (const nlohmann::json::exception& error) {
    throw CloudError(CloudErrorCode::internalError, std::string("unreadable subscription: ") + error.what());
  }
}

std::int64_t toStored(std::uint64_t number) {
  if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw CloudError(CloudErrorCode::internalError, "change number out of range");
  }
  return static_cast<std::int64_t>(number);
}

}  // namespace

struct SqliteCloudDatabase::Connection {
  sqlite3* db = nullptr;
  std::map<const char*, std::unique_ptr<Statement>> statements;

  ~Connection() {
    statements.clear();
    sqlite3_close_v2(db);
  }

  // One prepared statement per SQL text, kept for the connection's life.
  Statement& statement(const char* sql) {
    auto& slot = statements[sql];
    if (!slot) slot = std::make_unique<Statement>(db, sql);
    return slot->reset();
  }

  void exec(const char* sql) { velmo::exec(db, sql); }

  struct ZoneRow {
    std::uint64_t generation;
    std::uint64_t lastChange;
  };
  std::optional<ZoneRow> zone(std::string_view name) {
    auto& query = statement("SELECT generation, lastChange FROM zones WHERE name = ?1");
    query.bind(1, name);
    if (!query.step()) return std::nullopt;
    const ZoneRow row{static_cast<std::uint64_t>(query.integer(0)), static_cast<std::uint64_t>(query.integer(1))};
    query.reset();
    return row;
  }
};

SqliteCloudDatabase::SqliteCloudDatabase(Options options)
    : pageSize_(std::max<std::size_t>(options.pageSize, 1)), connection_(std::make_unique<Connection>()) {
  makeFolders(options.file.parent_path());
  makePrivateFile(options.file);
  const int rc = sqlite3_open_v2(options.file.c_str(), &connection_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
  if (rc != SQLITE_OK) fail(connection_->db, rc, "open " + options.file.string());
  sqlite3_extended_result_codes(connection_->db, 1);
  sqlite3_busy_timeout(connection_->db, static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
                                            options.busyTimeout.count(), 0, std::numeric_limits<int>::max())));

  auto& mode = connection_->statement("PRAGMA journal_mode = WAL");
  if (!mode.step() || mode.text(0) != "wal") {
    throw CloudError(CloudErrorCode::internalError, "the cloud database cannot use WAL mode");
  }
  mode.reset();
  connection_->exec("PRAGMA foreign_keys = ON");

  Transaction transaction(connection_->db, Transaction::write);
  auto& version = connection_->statement("PRAGMA user_version");
  const auto found = version.step() ? version.integer(0) : 0;
  version.reset();
  if (found == 0) {
    connection_->exec(
        "CREATE TABLE meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
        "INSERT INTO meta (key, value) VALUES ('nextGeneration', 1);"
        "CREATE TABLE zones (name TEXT PRIMARY KEY, generation INTEGER NOT NULL UNIQUE,"
        "  lastChange INTEGER NOT NULL);"
        "CREATE TABLE records (zone TEXT NOT NULL REFERENCES zones (name) ON DELETE CASCADE,"
        "  name TEXT NOT NULL, type TEXT NOT NULL, change INTEGER NOT NULL, deleted INTEGER NOT NULL,"
        "  PRIMARY KEY (zone, name));"
        "CREATE INDEX recordsByChange ON records (zone, change);"
        "CREATE TABLE fields (zone TEXT NOT NULL, record TEXT NOT NULL, key TEXT NOT NULL,"
        "  kind INTEGER NOT NULL, value, PRIMARY KEY (zone, record, key),"
        "  FOREIGN KEY (zone, record) REFERENCES records (zone, name) ON DELETE CASCADE);"
        "CREATE TABLE subscriptions (id TEXT PRIMARY KEY,"
        "  zone TEXT NOT NULL REFERENCES zones (name) ON DELETE CASCADE, body TEXT NOT NULL);"
        "PRAGMA user_version = 1;");
  } else if (found != schemaVersion) {
    throw CloudError(CloudErrorCode::internalError,
                     "the cloud database has an unknown layout (version " + std::to_string(found) + ")");
  }
  transaction.commit();
}

SqliteCloudDatabase::~SqliteCloudDatabase() = default;

void SqliteCloudDatabase::saveZone(std::string_view zone) {
  CloudRules::checkZoneName(zone);
  const std::lock_guard lock(mutex_);
  auto& c = *connection_;
  Transaction transaction(c.db, Transaction::write);
  if (!c.zone(zone)) {
    auto& next = c.statement("SELECT value FROM meta WHERE key = 'nextGeneration'");
    if (!next.step()) throw CloudError(CloudErrorCode::internalError, "the cloud database has no generation counter");
    const std::int64_t generation = next.integer(0);
    next.reset();
    c.statement("INSERT INTO zones (name, generation, lastChange) VALUES (?1, ?2, 0)").bind(1, zone).bind(2, generation).run();
    c.statement("UPDATE meta SET value = ?1 WHERE key = 'nextGeneration'").bind(1, generation + 1).run();
  }
  transaction.commit();
}

CloudModifyResult SqliteCloudDatabase::modifyRecords(std::string_view zone, std::span<const CloudRecord> saving,
                                                     std::span<const std::string> deleting) {
  CloudRules::checkZoneName(zone);
  const std::lock_guard lock(mutex_);
  auto& c = *connection_;
  Transaction transaction(c.db, Transaction::write);
  const auto row = c.zone(zone);
  std::uint64_t lastChange = row ? row->lastChange : 0;

  const auto clearFields = [&](const std::string& name) {
    c.statement("DELETE FROM fields WHERE zone = ?1 AND record = ?2").bind(1, zone).bind(2, name).run();
  };

  CloudModifyResult result;
  for (const auto& record : saving) {
    std::optional<CloudError> error = CloudRules::problem(record);
    if (!error && !row) error = CloudRules::zoneNotFound(zone);
    if (!error) {
      c.statement(
           "INSERT INTO records (zone, name, type, change, deleted) VALUES (?1, ?2, ?3, ?4, 0) "
           "ON CONFLICT (zone, name) DO UPDATE SET type = excluded.type, change = excluded.change, deleted = 0")
          .bind(1, zone)
          .bind(2, record.name)
          .bind(3, record.type)
          .bind(4, toStored(++lastChange))
          .run();
      clearFields(record.name);
      for (const auto& [key, value] : record.fields) {
        auto& insert = c.statement("INSERT INTO fields (zone, record, key, kind, value) VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.bind(1, zone).bind(2, record.name).bind(3, key);
        if (const auto* text = std::get_if<std::string>(&value)) {
          insert.bind(4, std::int64_t{textField}).bind(5, *text);
        } else if (const auto* date = std::get_if<CloudDate>(&value)) {
          const auto count = std::chrono::duration_cast<nanoseconds>(date->time_since_epoch()).count();
          insert.bind(4, std::int64_t{dateField}).bind(5, static_cast<std::int64_t>(count));
        } else {
          insert.bind(4, std::int64_t{bytesField}).bind(5, std::span<const std::uint8_t>(std::get<CloudBytes>(value)));
        }
        insert.run();
      }
    }
    result.saved.push_back({record.name, std::move(error)});
  }

  for (const auto& name : deleting) {
    std::optional<CloudError> error;
    if (!row) {
      error = CloudRules::zoneNotFound(zone);
    } else {
      auto& find = c.statement("SELECT deleted FROM records WHERE zone = ?1 AND name = ?2");
      find.bind(1, zone).bind(2, name);
      const bool present = find.step() && find.integer(0) == 0;
      find.reset();
      if (!present) {
        error = CloudRules::unknownItem(name);
      } else {
        c.statement("UPDATE records SET deleted = 1, change = ?3 WHERE zone = ?1 AND name = ?2")
            .bind(1, zone)
            .bind(2, name)
            .bind(3, toStored(++lastChange))
            .run();
        clearFields(name);
      }
    }
    result.deleted.push_back({name, std::move(error)});
  }

  if (row && lastChange != row->lastChange) {
    c.statement("UPDATE zones SET lastChange = ?2 WHERE name = ?1").bind(1, zone).bind(2, toStored(lastChange)).run();
  }
  transaction.commit();
  return result;
}

CloudZoneChanges SqliteCloudDatabase::recordZoneChanges(std::string_view zone, const std::optional<ChangeToken>& since,
                                                        const std::optional<std::set<std::string>>& desiredKeys) {
  CloudRules::checkZoneName(zone);
  const std::lock_guard lock(mutex_);
  auto& c = *connection_;
  // One read transaction, so the page and the zone's last change are of the same moment.
  Transaction transaction(c.db, Transaction::read);
  const auto row = c.zone(zone);
  if (!row) throw CloudRules::zoneNotFound(zone);
  if (since) CloudRules::checkToken(*since, row->generation, row->lastChange);

  auto& page = c.statement(
      "SELECT r.name, r.type, r.change, r.deleted, f.key, f.kind, f.value "
      "FROM (SELECT name, type, change, deleted FROM records WHERE zone = ?1 AND change > ?2 "
      "      ORDER BY change LIMIT ?3) AS r "
      "LEFT JOIN fields AS f ON f.zone = ?1 AND f.record = r.name "
      "ORDER BY r.change");
  page.bind(1, zone)
      .bind(2, toStored(since ? since->change() : 0))
      .bind(3, toStored(static_cast<std::uint64_t>(pageSize_) + 1));

  CloudZoneChanges changes{{}, {}, ChangeToken(row->generation, row->lastChange), false};
  std::size_t seen = 0;
  std::uint64_t lastChangeInPage = 0;
  std::int64_t current = -1;
  while (page.step()) {
    const std::int64_t change = page.integer(2);
    if (change != current) {
      current = change;
      if (++seen > pageSize_) {
        changes.moreComing = true;
        break;
      }
      lastChangeInPage = static_cast<std::uint64_t>(change);
      if (page.integer(3) != 0) {
        changes.deleted.push_back({page.text(0), page.text(1)});
      } else {
        changes.changed.push_back({page.text(0), CloudRecord{page.text(0), page.text(1), {}}});
      }
    }
    if (page.integer(3) != 0 || page.isNull(4)) continue;
    const std::string key = page.text(4);
    if (desiredKeys && !desiredKeys->contains(key)) continue;
    auto& fields = std::get<CloudRecord>(changes.changed.back().result).fields;
    switch (page.integer(5)) {
      case textField:
        fields.emplace(key, page.text(6));
        break;
      case dateField:
        fields.emplace(key, CloudDate(std::chrono::duration_cast<CloudDate::duration>(nanoseconds(page.integer(6)))));
        break;
      default:
        fields.emplace(key, page.bytes(6));
        break;
    }
  }
  page.reset();
  if (changes.moreComing) changes.token = ChangeToken(row->generation, lastChangeInPage);
  transaction.commit();
  return changes;
}

std::vector<CloudItemResult> SqliteCloudDatabase::saveSubscriptions(std::span<const QuerySubscription> subscriptions) {
  const std::lock_guard lock(mutex_);
  auto& c = *connection_;
  Transaction transaction(c.db, Transaction::write);
  std::vector<CloudItemResult> results;
  for (const auto& subscription : subscriptions) {
    std::optional<CloudError> error = CloudRules::problem(subscription);
    if (!error && !c.zone(subscription.zone)) error = CloudRules::zoneNotFound(subscription.zone);
    if (!error) {
      c.statement(
           "INSERT INTO subscriptions (id, zone, body) VALUES (?1, ?2, ?3) "
           "ON CONFLICT (id) DO UPDATE SET zone = excluded.zone, body = excluded.body")
          .bind(1, subscription.subscriptionID)
          .bind(2, subscription.zone)
          .bind(3, encode(subscription))
          .run();
    }
    results.push_back({subscription.subscriptionID, std::move(error)});
  }
  transaction.commit();
  return results;
}

void SqliteCloudDatabase::deleteZone(std::string_view zone) {
  const std::lock_guard lock(mutex_);
  auto& c = *connection_;
  Transaction transaction(c.db, Transaction::write);
  c.statement("DELETE FROM zones WHERE name = ?1").bind(1, zone).run();
  if (sqlite3_changes(c.db) == 0) throw CloudRules::zoneNotFound(zone);
  transaction.commit();
}

std::vector<QuerySubscription> SqliteCloudDatabase::subscriptions() const {
  const std::lock_guard lock(mutex_);
  auto& c = *connection_;
  Transaction transaction(c.db, Transaction::read);
  auto& query = c.statement("SELECT id, zone, body FROM subscriptions ORDER BY id");
  std::vector<QuerySubscription> out;
  while (query.step()) out.push_back(decode(query.text(0), query.text(1), query.text(2)));
  query.reset();
  transaction.commit();
  return out;
}

}  // namespace velmo
