#pragma once
// Changes handed from a store to its subscribers. Each subscriber keeps only the newest few
// undelivered elements, so a slow reader loses the oldest instead of slowing the store or
// growing it; nothing is replayed to a subscriber that comes later. A feed and its streams
// belong to one loop and take no locks.
//
// The definitions are in ChangeStreamImpl.h; the store that owns a feed instantiates it for its
// element type in its own source file, so that the Asio timer stays out of the headers.

#include "Platform/Time/Clock.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace velmo {

template <typename T>
class ChangeFeed;

// One subscriber's elements, oldest first. Dropping the stream unsubscribes.
template <typename T>
class ChangeStream {
 public:
  ChangeStream(ChangeStream&&) noexcept;
  ChangeStream& operator=(ChangeStream&&) noexcept;
  ~ChangeStream();

  // The next element; nothing once the feed is gone, or when the awaiting coroutine is
  // cancelled (buffered elements stay). One reader at a time; the stream must outlive the call.
  boost::asio::awaitable<std::optional<T>> next();

 private:
  friend class ChangeFeed<T>;
  struct Subscriber;
  explicit ChangeStream(std::unique_ptr<Subscriber> subscriber) noexcept;

  std::unique_ptr<Subscriber> subscriber_;
};

template <typename T>
class ChangeFeed {
 public:
  // Each subscriber keeps at most `capacity` undelivered elements (at least 1). The clock must
  // outlive the feed.
  ChangeFeed(boost::asio::any_io_executor executor, Clock& clock, std::size_t capacity);
  // Every stream ends.
  ~ChangeFeed();
  ChangeFeed(const ChangeFeed&) = delete;
  ChangeFeed& operator=(const ChangeFeed&) = delete;

  // Every element sent from now on.
  ChangeStream<T> subscribe();
  // Never waits: a subscriber whose buffer is full drops its oldest element.
  void send(const T& element);
  std::size_t subscriberCount() const noexcept { return subscribers_.size(); }

 private:
  friend class ChangeStream<T>;

  boost::asio::any_io_executor executor_;
  Clock& clock_;
  std::size_t capacity_;
  std::vector<typename ChangeStream<T>::Subscriber*> subscribers_;
};

}  // namespace velmo
