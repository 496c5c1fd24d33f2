/*
 * Holds the tokens in a map that is filled once from the file and then changed in memory first,
 * with the file following through the home writer. Callers add with accept(), and take away with
 * prune() and drop(); these three call save() only after a real change. The same checks on key id
 * and tokens guard both ways in, the file and accept(), so the map holds well-formed entries only.
 */
#include "VelmoCore/LiveActivity/LiveTokenStore.h"

#include "VelmoCore/Actors/HomeWriter.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Pairing/PairingLink.h"

#include <nlohmann/json.hpp>

namespace velmo {
namespace {

using nlohmann::json;

}  // namespace

LiveTokenStore::LiveTokenStore(const std::filesystem::path& home, HomeWriter& writer, Log log)
    : url_(home / fileName), writer_(&writer), log_(std::move(log)) {
  std::optional<std::string> text;
  try {
    text = PrivateFile::read(*url_);
  } catch (const std::exception&) {
  }
  if (!text) return;
  for (auto& [keyID, tokens] : decode(*text)) entries_.emplace(keyID, std::move(tokens));
}

std::map<std::string, LiveTokens> LiveTokenStore::decode(std::string_view text) {
  std::map<std::string, LiveTokens> out;
  const auto value = VelmoJSON::tryParse(text);
  if (!value || !value->is_object()) return {};
  try {
    for (auto it = value->begin(); it != value->end(); ++it) {
      // Decoding comes before the checks, so an entry that throws empties the result even under a
      // bad key id, while one that decodes but is not well formed is just skipped.
      LiveTokens tokens = LiveTokens::fromJSON(it.value());
      if (PairingLink::isKeyID(it.key()) && tokens.isWellFormed()) out.emplace(it.key(), std::move(tokens));
    }
  } catch (const DecodeError&) {
    return {};  // one entry that does not decode spoils the whole file
  }
  return out;
}

bool LiveTokenStore::accept(std::string_view keyID, const LiveTokens& tokens) {
  if (!PairingLink::isKeyID(keyID) || !tokens.isWellFormed()) return false;
  const auto found = entries_.find(keyID);
  if (found != entries_.end()) {
    // With a stored stamp of 100, tokens stamped 99 are refused, and those stamped 100 or 101
    // replace the entry whole.
    if (tokens.updatedAt < found->second.updatedAt) return false;
    found->second = tokens;
  } else {
    entries_.emplace(std::string(keyID), tokens);
  }
  save();
  return true;
}

std::optional<LiveTokens> LiveTokenStore::tokens(std::string_view keyID) const {
  const auto found = entries_.find(keyID);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::map<std::string, LiveTokens> LiveTokenStore::all() const {
  return {entries_.begin(), entries_.end()};
}

std::set<std::string> LiveTokenStore::prune(const std::set<std::string>& keeping) {
  std::set<std::string> removed;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (keeping.contains(it->first)) {
      ++it;
    } else {
      removed.insert(it->first);
      it = entries_.erase(it);
    }
  }
  if (!removed.empty()) save();
  return removed;
}

void LiveTokenStore::drop(std::string_view keyID, std::string_view token) {
  const auto found = entries_.find(keyID);
  if (found == entries_.end()) return;
  // The changes go to a copy, so that comparing it with the entry shows whether the token matched
  // at all; without a match the file is not written again.
  LiveTokens copy = found->second;
  if (copy.activity == token) {
    copy.activity.reset();
    copy.activityID.reset();
  }
  if (copy.start == token) copy.start.reset();
  if (copy == found->second) return;
  if (copy.isEmpty()) {
    entries_.erase(found);
  } else {
    found->second = std::move(copy);
  }
  save();
}

void LiveTokenStore::save() {
  if (!url_) return;
  // A write that fails leaves the entries as changed in memory: they are gone after the next
  // restart, so say so.
  HomeWriter::Done report = [log = log_](std::exception_ptr failure) {
    if (!failure || !log) return;
    int code = 0;
    try {
      std::rethrow_exception(failure);
    } catch (const std::filesystem::filesystem_error& error) {
      code = error.code().value();
    } catch (...) {
    }
    log("live tokens: cannot save " + std::string(fileName) + " (errno " + std::to_string(code) + ")");
  };
  // With no entries left the file is removed rather than written as an empty object; a missing
  // file reads as an empty store.
  if (entries_.empty()) {
    writer_->remove(*url_, std::move(report));
    return;
  }
  json object = json::object();
  for (const auto& [keyID, tokens] : entries_) object[keyID] = tokens.toJSON();
  writer_->write(*url_, VelmoJSON::encode(object), std::move(report));
}

}  // namespace velmo
