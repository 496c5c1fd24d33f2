#pragma once
// The hub calls of reply handling that failed before anything reached the hub (no token, no
// connection): each is kept with the reply record it came from, which stays in the store, and
// tried again at the next reply pass. A call that may have reached the hub is never kept, so
// nothing is applied or started twice.
//
// The list is bounded in entries and in image bytes; the oldest entries make room and are given
// up, like those older than `lifetime`.

#include "VelmoShared/Cloud/SendPayload.h"
#include "VelmoShared/LiveActivity/LiveTokens.h"
#include "VelmoShared/Requests/VelmoRequest.h"
#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/Start/StartPayload.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <variant>
#include <vector>

namespace velmo {

// One call of reply handling into the hub, as a value that can be made again.
struct HubCall {
  struct Answer {
    std::string id;
    VelmoAnswer answer;
  };
  struct Message {
    SendPayload payload;
    std::vector<Sealed::Bytes> images;
  };
  struct Tokens {
    std::string keyID;
    LiveTokens tokens;
  };
  struct Forget {
    std::string agent;
    std::string sessionID;
  };
  struct Start {
    StartPayload payload;
  };

  std::variant<Answer, Message, Tokens, Forget, Start> value;

  // The image bytes a call holds in memory.
  std::size_t imageBytes() const;
};

class HeldCalls {
 public:
  using Date = std::chrono::system_clock::time_point;

  struct Entry {
    std::string record;  // the reply record left in the store for it
    HubCall call;
    Date since;          // when it first failed
  };

  static constexpr std::size_t capacity = 500;
  static constexpr std::chrono::seconds lifetime{900};
  // The image assembly's own cap on the images it holds.
  static constexpr std::size_t maxImageBytes = 12'582'912;

  // Adds an entry at the end; gives back the oldest entries pushed out to keep both bounds.
  std::vector<Entry> hold(Entry entry);
  // Takes every entry out, oldest first; those still failing are held again.
  std::deque<Entry> takeAll();

  // Whether an entry still needs the record of that name.
  bool holds(const std::string& record) const;
  // Older than `lifetime` at `now`; exactly `lifetime` is still kept.
  static bool expired(const Entry& entry, Date now) { return now - entry.since > lifetime; }

  std::size_t size() const noexcept { return entries_.size(); }
  std::size_t imageBytes() const noexcept { return imageBytes_; }

 private:
  std::deque<Entry> entries_;
  std::size_t imageBytes_ = 0;
};

}  // namespace velmo
