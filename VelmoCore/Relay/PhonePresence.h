#pragma once
// When each paired phone was last heard from on the local network, by key id. The LAN gate
// notes every request it admits; the hub's presence route reads the whole map. Belongs to the
// hub's loop like the other actors; nothing is persisted and nothing is ever removed (only
// admitted phones are noted, so it holds at most one entry per pairing).

#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace velmo {

class PhonePresence {
 public:
  using Date = std::chrono::system_clock::time_point;
  using Map = std::map<std::string, Date, std::less<>>;

  // Replaces whatever was stored for the key id, earlier or later.
  void saw(std::string_view keyID, Date at);
  // A copy.
  Map all() const { return lastSeen_; }

 private:
  Map lastSeen_;
};

}  // namespace velmo
