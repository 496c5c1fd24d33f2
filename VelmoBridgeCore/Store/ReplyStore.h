#pragma once
// The phone's reply records as the bridge reads them: the changes since a token, and deleting
// one by name.

#include "VelmoShared/Cloud/ReplyRecord.h"
#include "VelmoShared/Sealing/Sealed.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmo {

// An opaque position in the reply feed: stored and handed back unchanged.
struct ReplyChangeToken {
  Sealed::Bytes data;
  bool operator==(const ReplyChangeToken&) const = default;
};

struct ReplyBatch {
  std::vector<ReplyRecord> replies;      // in the store's order
  std::optional<ReplyChangeToken> token;  // the position after this batch; absent when none
  bool moreComing = false;               // another call with the new token gives more

  bool operator==(const ReplyBatch&) const = default;
};

struct ReplyStoreError : std::runtime_error {
  enum class Code { changeTokenExpired };

  explicit ReplyStoreError(Code code = Code::changeTokenExpired);
  static ReplyStoreError changeTokenExpired() { return ReplyStoreError(Code::changeTokenExpired); }

  Code code;
  bool operator==(const ReplyStoreError& other) const noexcept { return code == other.code; }
};

class ReplyStore {
 public:
  virtual ~ReplyStore() = default;

  // From the beginning without a token. ReplyStoreError::changeTokenExpired when the token is no
  // longer taken: fetch again without it. Any other error is a store failure.
  virtual boost::asio::awaitable<ReplyBatch> fetchReplies(std::optional<ReplyChangeToken> since) = 0;
  // A record that is already gone counts as deleted.
  virtual boost::asio::awaitable<void> deleteReply(std::string name) = 0;
  // What became of each name, in the order given: none for deleted, else what it threw. By
  // default with deleteReply() for each name in turn; a store that takes a batch in one request
  // sends it so. Never throws.
  virtual boost::asio::awaitable<std::vector<std::exception_ptr>> deleteReplies(std::vector<std::string> names);
};

}  // namespace velmo

template <>
struct std::hash<velmo::ReplyStoreError> {
  std::size_t operator()(const velmo::ReplyStoreError& error) const noexcept {
    return std::hash<int>()(static_cast<int>(error.code));
  }
};
