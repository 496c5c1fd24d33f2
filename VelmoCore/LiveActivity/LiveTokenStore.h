#pragma once
// The phones' live-activity push tokens, one set per pairing key id, kept in
// "live-tokens.json" in the home folder so that they survive a restart of the hub. Only the
// hub reads and writes the file. Every operation holds one lock for its whole run, the file
// write included, so the file always matches the entries of some moment; any task or thread
// may call.

#include "VelmoShared/LiveActivity/LiveTokens.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmo {

class LiveTokenStore {
 public:
  static constexpr std::string_view fileName = "live-tokens.json";
  using Log = std::function<void(std::string_view line)>;

  // With a home folder the store reads its file at once; an unreadable or undecodable file
  // reads as empty and entries that are not well formed are dropped. Without one it lives in
  // memory only. A file that cannot be saved is reported through `log`.
  explicit LiveTokenStore(std::optional<std::filesystem::path> home, Log log = {});
  LiveTokenStore(const LiveTokenStore&) = delete;
  LiveTokenStore& operator=(const LiveTokenStore&) = delete;

  // Stores a phone's tokens and rewrites the file; false for a key id or tokens that are not
  // well formed, and for tokens older than those stored (an equal stamp replaces them).
  bool accept(std::string_view keyID, const LiveTokens& tokens);
  std::optional<LiveTokens> tokens(std::string_view keyID) const;
  std::map<std::string, LiveTokens> all() const;
  // Removes every entry whose key id is not kept; returns the removed ids.
  std::set<std::string> prune(const std::set<std::string>& keeping);
  // Forgets a token that APNs no longer takes: the activity token with its id, or the start
  // token; an entry left with neither goes.
  void drop(std::string_view keyID, std::string_view token);

  // The well-formed entries of a file's text; none when the text is not such a map.
  static std::map<std::string, LiveTokens> decode(std::string_view text);

 private:
  // With the lock held.
  void save();

  std::optional<std::filesystem::path> url_;
  Log log_;
  mutable std::mutex lock_;
  std::map<std::string, LiveTokens, std::less<>> entries_;
};

}  // namespace velmo
