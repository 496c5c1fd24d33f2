#pragma once
// The one component that talks to the cloud database for the relay of requests and replies: it
// writes and lists the alert records of the zone, reads the phone's reply records by change
// token, and, for the phone's side, reads and mirrors the sealed alerts and writes replies.
//
// A missing zone (deleted by the user, or never made) is an expected state: reads then answer
// empty, deletions succeed, and the next save makes the zone again. Operations run one at a
// time; every other failure is the database's CloudError, passed on unchanged, apart from the
// expired reply token. A record with a field larger than its kind allows (RecordLimits) is
// skipped unread, like every record that cannot be read.

#include "Platform/Cloud/CloudDatabase.h"
#include "VelmoShared/Cloud/AlertRecord.h"
#include "VelmoShared/Cloud/ReplyRecord.h"
#include "VelmoShared/Sealing/Sealed.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

// The local copy of the zone's sealed alerts and the change token they are current to.
struct ZoneMirror {
  std::map<std::string, Sealed::Bytes, std::less<>> records;
  std::optional<Sealed::Bytes> token;

  // From scratch drops every record first; then the deleted go, the changed are stored, and the
  // token is taken even when there is none.
  void apply(std::map<std::string, Sealed::Bytes, std::less<>> changed, const std::vector<std::string>& deleted,
             std::optional<Sealed::Bytes> token, bool fromScratch);
  void reset();

  bool operator==(const ZoneMirror&) const = default;
};

// One batch of the reply feed.
struct CloudKitReplyChanges {
  std::vector<ReplyRecord> replies;
  std::optional<Sealed::Bytes> token;  // pass it next time
  bool moreComing = false;
};

struct CloudKitReplyError : std::runtime_error {
  enum class Code { changeTokenExpired };
  explicit CloudKitReplyError(Code code);
  Code code;
};

namespace CloudKitAlertErrors {

// zoneNotFound or userDeletedZone, also as an item error of a partial failure (at any depth).
bool isZoneMissing(const std::exception& error) noexcept;

}  // namespace CloudKitAlertErrors

class CloudKitAlertStore {
 public:
  using KeyIDs = std::optional<std::set<std::string>>;
  using SealedAlerts = std::map<std::string, Sealed::Bytes, std::less<>>;

  // The private database of the container; opened at the first operation, so a failure to open
  // is that operation's CloudError and the next one tries again.
  explicit CloudKitAlertStore(std::string containerIdentifier);
  explicit CloudKitAlertStore(std::shared_ptr<CloudDatabase> database);

  // Writes the alert record whole over any copy of the same name, making the zone first when
  // this store has not made or confirmed it.
  void save(const AlertRecord& record);
  // Deletes a record of either type; one that is not there, or a missing zone, is success.
  void deleteRecord(std::string_view name);
  // What became of each item of a batch, in the order given: none for done, else its error.
  struct BatchResult {
    std::vector<std::optional<CloudError>> saved;
    std::vector<std::optional<CloudError>> deleted;
  };
  // Saves the alert records as save() does and deletes the names as deleteRecord() does, in one
  // batch of the database (its requests hold up to 200 items). Never throws: a failure of the
  // whole call is every item's error.
  BatchResult modify(const std::vector<AlertRecord>& saving, const std::vector<std::string>& deleting);
  // Every alert record of the zone with the key ids its sealed field was made for; nothing for
  // a record without a readable sealed field. Remembers the records' dates for listedDates().
  std::map<std::string, KeyIDs> listAlerts();
  // The "createdAt" of every record the last successful listing saw.
  std::map<std::string, Date> listedDates() const;
  // How often an operation found the zone missing or a change token refused since the store was
  // made: each time, records written before may be gone.
  std::uint64_t zoneResets() const;

  // The phone's side: every sealed alert of the zone.
  SealedAlerts sealedAlerts();
  // The same, kept in a mirror that fetches only the changes since its token.
  SealedAlerts sealedAlertsIncremental();
  // One page of reply records changed since the token (from the beginning without one, or for
  // bytes that are not a token). Throws CloudKitReplyError for an expired token.
  CloudKitReplyChanges replyChanges(const std::optional<Sealed::Bytes>& since);
  // The phone's side: writes a reply record, or several in one batch.
  void saveReply(const ReplyRecord& record);
  void saveReplies(std::span<const ReplyRecord> records);

 private:
  CloudDatabase& database();
  void ensureZone();
  // The zone is gone: made again at the next save, and counted as a reset.
  void zoneLost();
  // modify() with the store's lock held.
  BatchResult modifyHeld(std::span<const AlertRecord> saving, std::span<const std::string> deleting);
  // Every page from the token on; the last page's token.
  ChangeToken readPages(std::optional<ChangeToken> from, const std::set<std::string>& desired,
                        const std::function<void(const CloudZoneChanges&)>& page);
  // The sealed alerts changed and the names deleted since the token, the later change of a name
  // winning.
  ChangeToken readSealedAlerts(std::optional<ChangeToken> from, SealedAlerts& changed,
                               std::vector<std::string>& deleted);

  mutable std::mutex mutex_;
  std::function<std::shared_ptr<CloudDatabase>()> open_;
  std::shared_ptr<CloudDatabase> database_;
  bool zoneReady_ = false;
  std::uint64_t zoneResets_ = 0;
  std::map<std::string, Date> lastListedDates_;
  ZoneMirror mirror_;
};

}  // namespace velmo
