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

// The layout number kept in the file's user_version. The constructor's CREATE script sets it as a
// literal, so the two must change together; a file with any other number but 0 is refused.
constexpr int schemaVersion = 1;

// Field kinds as stored.
enum FieldKind : int { textField = 0, dateField = 1, bytesField = 2 };

// Call it right after the failing SQLite call, since sqlite3_errmsg() describes the connection's
// latest one. The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517,
// gives 517 & 0xff = 5, SQLITE_BUSY, and so becomes zoneBusy like a plain busy.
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
  // The recursion ends here for a relative path ("a/b", then "a", then ""), or below at the first
  // folder that exists.
  if (folder.empty()) return;
  std::error_code error;
  if (fs::is_directory(folder, error)) return;
  makeFolders(folder.parent_path());
  // EEXIST passes because another process may have made the folder since the test above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw CloudError(CloudErrorCode::internalError,
                     "cannot make the cloud database folder " + folder.string() + ": " + std::strerror(errno));
  }
}

// Creates the file with mode 0600 unless it exists; refuses a symbolic link or a non-file.
void makePrivateFile(const fs::path& file) {
  // The mode counts only when the file is made; one that exists keeps its own. A new file is
  // empty, which SQLite takes as a database with no tables and user_version 0.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw CloudError(CloudErrorCode::internalError,
                     "cannot open the cloud database " + file.string() + ": " + std::strerror(errno));
  }
  struct stat status {};
  // Asked of the open descriptor, not the path, so the answer is about the very file that was
  // opened.
  const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  ::close(fd);
  if (!regular) throw CloudError(CloudErrorCode::internalError, "the cloud database is not a file: " + file.string());
}

// Owns one prepared statement. Parameters count from 1 and columns from 0, as in SQLite, and
// bind() and reset() return the statement so that calls can be chained.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    const int rc = sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement_, nullptr);
    // The destructor does not run when this throws, and has nothing to free: a failed prepare
    // leaves statement_ null.
    if (rc != SQLITE_OK) fail(db, rc, "prepare");
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Ready for a new use: unbound and at the start.
  Statement& reset() {
    // The result is ignored because it only repeats the error of the last step(), which has
    // already thrown it.
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return *this;
  }

  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so a temporary such as the result
  // of encode() may be bound.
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
    // An empty span may have a null pointer, which would bind NULL; record() would then find the
    // field stored as "null" and refuse it. A blob of length zero keeps it a blob.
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
  // Steps to the end, after which the statement no longer holds a read open, so no reset() is
  // needed to finish it.
  void run() {
    while (step()) {
    }
  }

  // NULL reads as 0, which record() relies on for the number column of fields that are not
  // integers.
  std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string text(int column) const {
    // The text must be asked for before its size: sqlite3_column_text() may convert the value, and
    // the byte count then belongs to the converted form. Using the count also keeps any zero bytes
    // inside the text.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string(data, static_cast<std::size_t>(size)) : std::string();
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, rc, "bind");
  }

  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
};

// Takes several statements parted by semicolons and stops at the first that fails. For SQL without
// parameters or wanted rows.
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
    // The result is ignored: a destructor must not throw, and SQLite may already have rolled back
    // by itself after some errors.
    if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    exec(db_, "COMMIT");
    // Set only once COMMIT has succeeded. A COMMIT that fails as busy leaves the transaction open,
    // and the destructor then rolls it back.
    done_ = true;
  }

 private:
  sqlite3* db_;
  bool done_ = false;
};

// Keeps absent and empty apart: no arguments are stored as null, an empty list as [].
nlohmann::json optionalJSON(const auto& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// A missing key and a null both give nothing; a value of the wrong type throws a JSON exception,
// which decode() turns into a CloudError.
template <typename T>
std::optional<T> optionalFrom(const nlohmann::json& body, const char* key) {
  const auto it = body.find(key);
  if (it == body.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

// The id and the zone are left out because they have columns of their own. The key names must
// match those in decode(), and they are also the format of files already written.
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

// Keys read with at() must be present, while those read with optionalFrom() may be missing. A new
// key that old files lack therefore has to be read the second way.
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

// The text and bytes values of the fields table, read by row through one blob handle, so that
// a value's size is known before any of it is read.
class FieldValues {
 public:
  explicit FieldValues(sqlite3* db) : db_(db) {}
  ~FieldValues() { close(); }
  FieldValues(const FieldValues&) = delete;
  FieldValues& operator=(const FieldValues&) = delete;

  // Moves to the row, whose value must be text or bytes; its size in bytes.
  std::size_t open(std::int64_t row) {
    // Reopening moves the same handle to another row, which is cheaper than opening a new one for
    // each field. The flag 0 opens it for reading only.
    const int rc = blob_ ? sqlite3_blob_reopen(blob_, row)
                         : sqlite3_blob_open(db_, "main", "fields", "value", row, 0, &blob_);
    if (rc != SQLITE_OK) {
      // The message is copied before close(), which may replace the connection's error text.
      // Closing drops a handle that a failed reopen has made useless, so the next open() starts
      // afresh.
      const std::string message = std::string("read field: ") + sqlite3_errmsg(db_);
      close();
      throw CloudError(CloudErrorCode::internalError, message);
    }
    return static_cast<std::size_t>(sqlite3_blob_bytes(blob_));
  }
  // The value of the row last opened, of that size.
  template <typename Value>
  Value read(std::size_t size) {
    // The size must be the one open() returned for this row: a larger one makes the read fail, a
    // smaller one cuts the value short.
    Value value(size, {});
    if (size == 0) return value;
    const int rc = sqlite3_blob_read(blob_, value.data(), static_cast<int>(size), 0);
    if (rc != SQLITE_OK) fail(db_, rc, "read field");
    return value;
  }
  void close() {
    if (blob_) sqlite3_blob_close(blob_);
    blob_ = nullptr;
  }

 private:
  sqlite3* db_;
  sqlite3_blob* blob_ = nullptr;
};

// SQLite integers are signed, so a number above 2^63 - 1 would come back negative and break the
// order of the feed; it is refused instead.
std::int64_t toStored(std::uint64_t number) {
  if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw CloudError(CloudErrorCode::internalError, "change number out of range");
  }
  return static_cast<std::int64_t>(number);
}

}  // namespace

// The SQLite handle with its cached statements. It does no locking of its own; after construction
// it is used under the mutex of SqliteCloudDatabase.
struct SqliteCloudDatabase::Connection {
  sqlite3* db = nullptr;
  // Keyed by the address of the SQL, not its characters: pass string literals, which live as long
  // as the program. A buffer built at run time could be freed and its address reused for other
  // SQL.
  std::map<const char*, std::unique_ptr<Statement>> statements;

  ~Connection() {
    // Before the close: with statements left unfinalized, sqlite3_close_v2() would only defer
    // closing. A null db, from a failed open, is allowed there.
    statements.clear();
    sqlite3_close_v2(db);
  }

  // One prepared statement per SQL text, kept for the connection's life.
  Statement& statement(const char* sql) {
    // A second call with the same SQL resets the statement the first caller still refers to, so
    // finish with one use, rows included, before asking again.
    auto& slot = statements[sql];
    if (!slot) slot = std::make_unique<Statement>(db, sql);
    return slot->reset();
  }

  void exec(const char* sql) { velmo::exec(db, sql); }
  void makeChangesUnique();
  std::variant<CloudRecord, CloudError> record(std::string_view zone, const std::string& name, const std::string& type,
                                               const std::optional<std::set<std::string>>& desiredKeys,
                                               const CloudFieldLimit& limit, FieldValues& values);

  // A zone's row: the generation tells a remade zone from the one before it, and lastChange is the
  // highest number given out.
  struct ZoneRow {
    std::uint64_t generation;
    std::uint64_t lastChange;
  };
  // The last change is never below a record's number, so that a record written into the file
  // past the counter can neither take a new change's number nor come back in every page.
  std::optional<ZoneRow> zone(std::string_view name) {
    // If the counter says 5 but a record holds 8, this gives 8 and the next change becomes 9. The
    // coalesce is needed because a zone without records has no max(change), and max() of several
    // values is NULL if one of them is.
    auto& query = statement(
        "SELECT generation, max(lastChange, coalesce((SELECT max(change) FROM records WHERE zone = ?1), 0)) "
        "FROM zones WHERE name = ?1");
    query.bind(1, name);
    if (!query.step()) return std::nullopt;
    const ZoneRow row{static_cast<std::uint64_t>(query.integer(0)), static_cast<std::uint64_t>(query.integer(1))};
    // Ends the read at once, as only one row can match; the strings and numbers needed are already
    // copied.
    query.reset();
    return row;
  }
};

// The record with its desired fields, or why it cannot be handed up: a field over the limit
// (found before its value is read) or one not stored as its kind.
std::variant<CloudRecord, CloudError> SqliteCloudDatabase::Connection::record(
    std::string_view zone, const std::string& name, const std::string& type,
    const std::optional<std::set<std::string>>& desiredKeys, const CloudFieldLimit& limit, FieldValues& values) {
  // What is known of a field without loading its value; row leads the blob handle to the value
  // later.
  struct Field {
    std::int64_t row;
    std::string key;
    std::int64_t kind;
    std::string storage;
    std::int64_t number;
  };
  std::vector<Field> wanted;
  // The CASE hands over only integers, so a large text or blob is not fetched here. The value
  // column has no declared type, so typeof() gives the kind of value that was bound.
  auto& query = statement(
      "SELECT rowid, key, kind, typeof(value), CASE WHEN typeof(value) = 'integer' THEN value END "
      "FROM fields WHERE zone = ?1 AND record = ?2");
  query.bind(1, zone).bind(2, name);
  while (query.step()) {
    std::string key = query.text(1);
    if (!CloudRules::isDesired(key, desiredKeys)) continue;
    wanted.push_back({query.integer(0), std::move(key), query.integer(2), query.text(3), query.integer(4)});
  }
  query.reset();

  CloudRecord record{name, type, {}};
  for (auto& field : wanted) {
    // Names the field, so it must be called before field.key is moved into the record.
    const auto unreadable = [&] {
      return CloudError(CloudErrorCode::internalError,
                        "field " + field.key + " of " + name + " is stored as " + field.storage);
    };
    // A date is a count of nanoseconds since the clock's epoch, as modifyRecords() stores it. It
    // is not measured against the size limit.
    if (field.kind == dateField) {
      if (field.storage != "integer") return unreadable();
      record.fields.emplace(std::move(field.key), CloudDate(std::chrono::duration_cast<CloudDate::duration>(
                                                      nanoseconds(field.number))));
      continue;
    }
    if (field.storage != "text" && field.storage != "blob") return unreadable();
    // A blob handle opens text and blobs but not integers or NULL, hence the test above. The size
    // check comes before read(), which allocates the whole value.
    const std::size_t size = values.open(field.row);
    if (auto error = CloudRules::checkFieldSize(limit, type, name, field.key, size)) return std::move(*error);
    if (field.kind == textField) {
      record.fields.emplace(std::move(field.key), values.read<std::string>(size));
    } else {
      record.fields.emplace(std::move(field.key), values.read<CloudBytes>(size));
    }
  }
  return record;
}

// Files made before change numbers were declared unique can hold records that share one (or
// hold none above 0, so that no feed reports them). Each such record moves to a new number
// after the zone's last change: every reader, whatever its token, then reads it once more,
// which the feed allows, and no record and no token is lost. Then the index keeps the rule.
void SqliteCloudDatabase::Connection::makeChangesUnique() {
  // The index is the sign that the work was done, so later openings stop here. The statement is
  // reset first because SQLite will not drop an index while the connection has a read open.
  auto& made = statement("SELECT 1 FROM sqlite_schema WHERE type = 'index' AND name = 'recordChanges'");
  const bool done = made.step();
  made.reset();
  if (done) return;

  struct Moving {
    std::string zone;
    std::string name;
  };
  std::vector<Moving> moving;
  // Collected in full before any update, so that renumbering cannot change what the query is still
  // reading. With a and b both at 3 and c at 5, a and b move to 6 and 7, in order of name, and c
  // stays; a reader whose token is at 5 then gets a and b.
  auto& shared = statement(
      "SELECT r.zone, r.name FROM records AS r WHERE r.change < 1 OR EXISTS "
      "(SELECT 1 FROM records AS o WHERE o.zone = r.zone AND o.change = r.change AND o.name <> r.name) "
      "ORDER BY r.zone, r.change, r.name");
  while (shared.step()) moving.push_back({shared.text(0), shared.text(1)});
  shared.reset();

  std::optional<std::string> zone;
  std::int64_t next = 0;
  // Writes back the counter of the zone just handled; does nothing before the first one.
  const auto finishZone = [&] {
    if (zone) statement("UPDATE zones SET lastChange = ?2 WHERE name = ?1").bind(1, *zone).bind(2, next).run();
  };
  for (const auto& record : moving) {
    // The rows come sorted by zone, so a different name means that the last zone is complete.
    if (record.zone != zone) {
      finishZone();
      zone = record.zone;
      // Starts from the higher of the counter and the records' numbers, and never below 0, so the
      // first new number is at least 1 and above every number in the zone.
      auto& last = statement(
          "SELECT max(coalesce((SELECT lastChange FROM zones WHERE name = ?1), 0), "
          "coalesce((SELECT max(change) FROM records WHERE zone = ?1), 0), 0)");
      last.bind(1, *zone);
      next = last.step() ? last.integer(0) : 0;
      last.reset();
    }
    if (next == std::numeric_limits<std::int64_t>::max()) {
      throw CloudError(CloudErrorCode::internalError, "change number out of range");
    }
    statement("UPDATE records SET change = ?3 WHERE zone = ?1 AND name = ?2")
        .bind(1, record.zone)
        .bind(2, record.name)
        .bind(3, ++next)
        .run();
  }
  // The loop finishes a zone only on meeting the next, so the last one is finished here.
  finishZone();
  // Comes last, because a unique index cannot be made while two records of a zone share a number.
  // It also serves the feed, which looks up a zone and reads upwards by change.
  exec(
      "DROP INDEX IF EXISTS recordsByChange;"
      "CREATE UNIQUE INDEX recordChanges ON records (zone, change);");
}

// A page size of 0 is raised to 1: recordZoneChanges() takes the last record of a full page for
// its token, so a page must be able to hold one.
SqliteCloudDatabase::SqliteCloudDatabase(Options options)
    : pageSize_(std::max<std::size_t>(options.pageSize, 1)), connection_(std::make_unique<Connection>()) {
  makeFolders(options.file.parent_path());
  makePrivateFile(options.file);
  // Without SQLITE_OPEN_CREATE, so the file has to be made first, with its private mode.
  const int rc = sqlite3_open_v2(options.file.c_str(), &connection_->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                                 nullptr);
  if (rc != SQLITE_OK) fail(connection_->db, rc, "open " + options.file.string());
  sqlite3_extended_result_codes(connection_->db, 1);
  // SQLite takes an int of milliseconds. A negative timeout becomes 0, which means no waiting, and
  // a huge one becomes the largest int.
  sqlite3_busy_timeout(connection_->db, static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
                                            options.busyTimeout.count(), 0, std::numeric_limits<int>::max())));

  auto& mode = connection_->statement("PRAGMA journal_mode = WAL");
  if (!mode.step() || mode.text(0) != "wal") {
    throw CloudError(CloudErrorCode::internalError, "the cloud database cannot use WAL mode");
  }
  mode.reset();
  // Off by default and set for each connection; inside a transaction it would do nothing. Without
  // it, deleteZone() would leave the zone's records, fields and subscriptions behind.
  connection_->exec("PRAGMA foreign_keys = ON");

  // Holds the write lock from the version check to the end, so when two processes open a new file
  // together, the second waits and then finds the tables made.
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
  connection_->makeChangesUnique();
  transaction.commit();
}

SqliteCloudDatabase::~SqliteCloudDatabase() = default;

// Does nothing when the zone exists: its records, generation and change numbers stay.
void SqliteCloudDatabase::saveZone(std::string_view zone) {
  CloudRules::checkZoneName(zone);
  const std::lock_guard lock(mutex_);
  auto& c = *connection_;
  Transaction transaction(c.db, Transaction::write);
  if (!c.zone(zone)) {
    // The counter lives outside the zones table, so it survives a zone's deletion. The first zone
    // gets 1 and the counter goes to 2; deleted and made again, that zone gets 2 or more.
    auto& next = c.statement("SELECT value FROM meta WHERE key = 'nextGeneration'");
    if (!next.step()) throw CloudError(CloudErrorCode::internalError, "the cloud database has no generation counter");
    const std::int64_t generation = next.integer(0);
    next.reset();
    c.statement("INSERT INTO zones (name, generation, lastChange) VALUES (?1, ?2, 0)").bind(1, zone).bind(2, generation).run();
    c.statement("UPDATE meta SET value = ?1 WHERE key = 'nextGeneration'").bind(1, generation + 1).run();
  }
  transaction.commit();
}

// Saves first, then deletes, so a name in both ends as a tombstone. Each item gets its own result
// in the order given, and a refused one does not stop the others; an exception undoes them all.
CloudModifyResult SqliteCloudDatabase::modifyRecords(std::string_view zone, std::span<const CloudRecord> saving,
                                                     std::span<const std::string> deleting) {
  CloudRules::checkZoneName(zone);
  const std::lock_guard lock(mutex_);
  auto& c = *connection_;
  Transaction transaction(c.db, Transaction::write);
  const auto row = c.zone(zone);
  // Counts on from zone(), which is no lower than any record's number, so ++lastChange cannot meet
  // the unique index. With no zone it stays 0, as every item is then refused.
  std::uint64_t lastChange = row ? row->lastChange : 0;

  const auto clearFields = [&](const std::string& name) {
    c.statement("DELETE FROM fields WHERE zone = ?1 AND record = ?2").bind(1, zone).bind(2, name).run();
  };

  CloudModifyResult result;
  for (const auto& record : saving) {
    std::optional<CloudError> error = CloudRules::problem(record);
    if (!error && !row) error = CloudRules::zoneNotFound(zone);
    if (!error) {
      // Updates the row in place, which also brings a tombstone back to life. A record saved twice
      // keeps only its later number: from 7, saving a, b, a gives 8, 9, 10, and the feed reports b
      // at 9 and a at 10. The row must exist before its fields, which refer to it.
      c.statement(
           "INSERT INTO records (zone, name, type, change, deleted) VALUES (?1, ?2, ?3, ?4, 0) "
           "ON CONFLICT (zone, name) DO UPDATE SET type = excluded.type, change = excluded.change, deleted = 0")
          .bind(1, zone)
          .bind(2, record.name)
          .bind(3, record.type)
          .bind(4, toStored(++lastChange))
          .run();
      // A save replaces the whole record: stored fields that the new one lacks are gone.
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
      // A tombstone counts as absent, so deleting a name twice gives unknownItem the second time
      // and uses no second number.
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

  // Written once for the whole batch, and not at all when every item was refused.
  if (row && lastChange != row->lastChange) {
    c.statement("UPDATE zones SET lastChange = ?2 WHERE name = ?1").bind(1, zone).bind(2, toStored(lastChange)).run();
  }
  transaction.commit();
  return result;
}

CloudZoneChanges SqliteCloudDatabase::recordZoneChanges(std::string_view zone, const std::optional<ChangeToken>& since,
                                                        const std::optional<std::set<std::string>>& desiredKeys,
                                                        const CloudFieldLimit& limit) {
  CloudRules::checkZoneName(zone);
  const std::lock_guard lock(mutex_);
  auto& c = *connection_;
  // One read transaction, so the page and the zone's last change are of the same moment.
  Transaction transaction(c.db, Transaction::read);
  // The first read fixes the snapshot that the rest of the transaction sees, even if another
  // process commits meanwhile.
  const auto row = c.zone(zone);
  if (!row) throw CloudRules::zoneNotFound(zone);
  if (since) CloudRules::checkToken(*since, row->generation, row->lastChange);

  struct Change {
    std::string name;
    std::string type;
    std::uint64_t change;
    bool deleted;
  };
  std::vector<Change> page;
  // Asks for one record more than a page to learn whether others follow. With a page size of 2 and
  // changes 4, 6, 9 and 11, the first call reads 4, 6 and 9, drops 9 and returns token 6 with
  // moreComing; the next reads 9 and 11 and ends with the zone's last change. Without a token it
  // starts above 0.
  auto& query = c.statement(
      "SELECT name, type, change, deleted FROM records WHERE zone = ?1 AND change > ?2 ORDER BY change LIMIT ?3");
  query.bind(1, zone)
      .bind(2, toStored(since ? since->change() : 0))
      .bind(3, toStored(static_cast<std::uint64_t>(pageSize_) + 1));
  while (query.step()) {
    page.push_back({query.text(0), query.text(1), static_cast<std::uint64_t>(query.integer(2)), query.integer(3) != 0});
  }
  query.reset();

  CloudZoneChanges changes{{}, {}, ChangeToken(row->generation, row->lastChange), page.size() > pageSize_};
  if (changes.moreComing) {
    page.resize(pageSize_);
    // Must follow the resize: taken from the extra record, the token would skip that record for
    // good.
    changes.token = ChangeToken(row->generation, page.back().change);
  }
  FieldValues values(c.db);
  for (auto& change : page) {
    if (change.deleted) {
      changes.deleted.push_back({std::move(change.name), std::move(change.type)});
    } else {
      // A record that cannot be handed up puts its error in its place, and the token still moves
      // past it, so one such record does not block the feed.
      auto result = c.record(zone, change.name, change.type, desiredKeys, limit, values);
      changes.changed.push_back({std::move(change.name), std::move(result)});
    }
  }
  // An open blob handle counts as a read in progress and would keep the snapshot held after
  // COMMIT.
  values.close();
  transaction.commit();
  return changes;
}

// As in modifyRecords(), a refused item gets its error and the others are still saved.
std::vector<CloudItemResult> SqliteCloudDatabase::saveSubscriptions(std::span<const QuerySubscription> subscriptions) {
  const std::lock_guard lock(mutex_);
  auto& c = *connection_;
  Transaction transaction(c.db, Transaction::write);
  std::vector<CloudItemResult> results;
  for (const auto& subscription : subscriptions) {
    std::optional<CloudError> error = CloudRules::problem(subscription);
    if (!error && !c.zone(subscription.zone)) error = CloudRules::zoneNotFound(subscription.zone);
    if (!error) {
      // An id already in use is overwritten, and may move to another zone this way.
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
  // Counts only the rows of zones deleted by the statement itself, not those that the foreign keys
  // remove with them, so 0 means there was no such zone.
  if (sqlite3_changes(c.db) == 0) throw CloudRules::zoneNotFound(zone);
  transaction.commit();
}

// One body that decode() cannot read makes the whole call throw.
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
