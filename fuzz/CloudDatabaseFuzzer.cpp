// A cloud database file as another program may have left it: rows of the first layout, whose
// change numbers were not unique, written straight into SQLite. The first byte is the page
// size; then each record takes three bytes (name, flags, change number as a signed byte) and
// each of its fields three more (name, how the value is stored, its size, near the limit of
// that field). The file is opened, read page by page and through the alert store.
// Promises: the file opens; a feed from the beginning gives every record once, changed or
// deleted, and the same again once the file is opened anew; nothing over its kind's limit is
// handed up; only cloud errors escape the store.

#include "FuzzSupport.h"

#include "tests/Support/CloudTestSupport.h"

#include "Platform/Cloud/SqliteCloudDatabase.h"
#include "VelmoShared/Cloud/CloudKitAlertStore.h"
#include "VelmoShared/Cloud/RecordLimits.h"

#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

using namespace velmo;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t maxRecords = 24;
constexpr std::array<std::string_view, 5> prefixes = {"ans.0a1b2c3d.abc.", "req.0a1b2c3d.", "msg.0a1b2c3d.",
                                                      "cap.0a1b2c3d.", "other."};
constexpr std::array<std::string_view, 6> keys = {"sealed", "keyID", "createdAt", "kind", "label", "note"};

// One folder for the run's files, removed at exit.
struct Folder {
  fs::path path;
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "velmo-cloud-fuzz-XXXXXX").string();
    Fuzz::require(::mkdtemp(pattern.data()) != nullptr, "a temporary folder can be made");
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

const fs::path& folder() {
  static const Folder made;
  return made.path;
}

void run(sqlite3* db, const char* sql) {
  Fuzz::require(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, "the fixture's SQL runs");
}

// The value of a field as the byte picks it, of `size` bytes where that applies.
void bindValue(sqlite3_stmt* insert, std::uint8_t storage, std::size_t size) {
  switch (storage % 5) {
    case 0: {
      const std::string text(size, 'x');
      sqlite3_bind_text(insert, 4, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      break;
    }
    case 1:
      sqlite3_bind_zeroblob(insert, 4, static_cast<int>(size));
      break;
    case 2:
      sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(size) * 1'000'000'007);
      break;
    case 3:
      sqlite3_bind_null(insert, 4);
      break;
    default:
      sqlite3_bind_double(insert, 4, 0.5);
      break;
  }
}

// Writes the records the input describes; their names, each deleted or not.
std::map<std::string, bool> writeFile(const fs::path& file, Fuzz::Input& input) {
  sqlite3* db = nullptr;
  Fuzz::require(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK,
                "the fixture opens");
  run(db, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF");
  run(db, velmo::testing::firstCloudLayout);
  run(db, "BEGIN; INSERT INTO zones VALUES ('velmo', 1, 0)");
  sqlite3_stmt* record = nullptr;
  sqlite3_stmt* field = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO records VALUES ('velmo', ?1, ?2, ?3, ?4)", -1, &record, nullptr);
  sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO fields VALUES ('velmo', ?1, ?2, ?3, ?4)", -1, &field, nullptr);
  std::map<std::string, bool> written;
  for (std::size_t n = 0; n < maxRecords && !input.rest().empty(); ++n) {
    const std::uint8_t which = input.byte();
    const std::uint8_t flags = input.byte();
    const auto change = static_cast<std::int8_t>(input.byte());
    const std::string name = std::string(prefixes[which % prefixes.size()]) + std::to_string(which / prefixes.size());
    const bool deleted = (flags & 1) != 0;
    const std::string type = (flags & 2) != 0 ? "VelmoReply" : "VelmoAlert";
    sqlite3_bind_text(record, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(record, 2, type.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(record, 3, change);
    sqlite3_bind_int64(record, 4, deleted ? 1 : 0);
    sqlite3_step(record);
    sqlite3_reset(record);
    written.try_emplace(name, deleted);
    for (int f = 0; f < ((flags >> 2) & 3); ++f) {
      const std::string_view key = keys[input.byte() % keys.size()];
      const std::uint8_t storage = input.byte();
      const std::size_t limit = RecordLimits::maxFieldBytes(type, name, key);
      const std::array<std::size_t, 6> sizes = {0, 1, 16, limit - 1, limit, limit + 1};
      const std::size_t size = sizes[input.byte() % sizes.size()];
      sqlite3_bind_text(field, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(field, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      // The stored kind: text, date, bytes, or one no writer uses.
      const int kinds[] = {0, 1, 2, 7};
      sqlite3_bind_int(field, 3, kinds[storage & 3]);
      bindValue(field, static_cast<std::uint8_t>(storage >> 2), size);
      sqlite3_step(field);
      sqlite3_reset(field);
    }
  }
  sqlite3_finalize(record);
  sqlite3_finalize(field);
  run(db, "COMMIT");
  sqlite3_close(db);
  return written;
}

bool withinLimits(const CloudRecord& record) {
  for (const auto& [key, value] : record.fields) {
    std::size_t size = 0;
    if (const auto* text = std::get_if<std::string>(&value)) size = text->size();
    if (const auto* bytes = std::get_if<CloudBytes>(&value)) size = bytes->size();
    if (size > RecordLimits::maxFieldBytes(record.type, record.name, key)) return false;
  }
  return true;
}

// Every record from the beginning: deleted or not, by name.
std::map<std::string, bool> feed(SqliteCloudDatabase& db) {
  std::map<std::string, bool> seen;
  std::optional<ChangeToken> token;
  for (int pages = 0;; ++pages) {
    Fuzz::require(pages <= static_cast<int>(maxRecords) + 1, "the feed ends");
    const auto page = db.recordZoneChanges("velmo", token, std::nullopt, RecordLimits::maxFieldBytes);
    for (const auto& changed : page.changed) {
      Fuzz::require(seen.emplace(changed.name, false).second, "a record comes once");
      if (const auto* record = std::get_if<CloudRecord>(&changed.result)) {
        Fuzz::require(withinLimits(*record), "no field over its limit is handed up");
      }
    }
    for (const auto& deletion : page.deleted) {
      Fuzz::require(seen.emplace(deletion.name, true).second, "a record comes once");
    }
    if (!page.moreComing) return seen;
    token = page.token;
  }
}

void readAsTheStores(const std::shared_ptr<SqliteCloudDatabase>& db) {
  CloudKitAlertStore store(db);
  try {
    for (const auto& [name, sealed] : store.sealedAlerts()) {
      Fuzz::require(sealed.size() <= RecordLimits::alertSealedBytes, "a sealed alert keeps its limit");
    }
    store.listAlerts();
    std::optional<Sealed::Bytes> token;
    for (int pages = 0; pages <= static_cast<int>(maxRecords) + 1; ++pages) {
      const auto batch = store.replyChanges(token);
      for (const auto& reply : batch.replies) {
        Fuzz::require(!reply.keyID() || reply.keyID()->size() <= RecordLimits::keyIDBytes, "a key id keeps its limit");
        Fuzz::require(!reply.sealed() || reply.sealed()->size() <= RecordLimits::replySealedBytes,
                      "a sealed reply keeps its limit");
      }
      if (!batch.moreComing) break;
      token = batch.token;
    }
  } catch (const CloudError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::size_t pageSize = 1 + input.byte() % 8;
  const fs::path file = folder() / "cloud.sqlite";
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  const auto written = writeFile(file, input);

  std::map<std::string, bool> first;
  {
    auto db = std::make_shared<SqliteCloudDatabase>(SqliteCloudDatabase::Options{file, pageSize});
    first = feed(*db);
    Fuzz::require(first == written, "every record is in the feed once, as written");
    readAsTheStores(db);
  }
  SqliteCloudDatabase again({file, pageSize});
  Fuzz::require(feed(again) == first, "opening the file anew changes nothing");
  return 0;
}
