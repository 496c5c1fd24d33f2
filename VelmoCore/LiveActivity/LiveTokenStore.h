#pragma once
// The phones' live-activity push tokens, one set per pairing key id, kept in
// "live-tokens.json" in the home folder so that they survive a restart of the hub. Only the
// hub reads and writes the file. The store belongs to the hub's loop and takes no lock: every
// change hands the whole file (or its removal) to the home writer, whose writes land in order,
// so the file always matches the entries of some moment.

#include "VelmoShared/LiveActivity/LiveTokens.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace velmo {

class HomeWriter;

class LiveTokenStore {
 public:
  static constexpr std::string_view fileName = "live-tokens.json";
  using Log = std::function<void(std::string_view line)>;

  // A store in memory only: no file is read or written.
  LiveTokenStore() = default;
  // A store kept in the home folder, whose file it reads at once; an unreadable or undecodable
  // file reads as empty and entries that are not well formed are dropped. Its writes go through
  // `writer`, which must outlive it; a file that cannot be saved is reported through `log`, on
  // the writer's loop.
  LiveTokenStore(const std::filesystem::path& home, HomeWriter& writer, Log log = {});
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
  void save();

  std::optional<std::filesystem::path> url_;
  HomeWriter* writer_ = nullptr;
  Log log_;
  std::map<std::string, LiveTokens, std::less<>> entries_;
};

}  // namespace velmo
