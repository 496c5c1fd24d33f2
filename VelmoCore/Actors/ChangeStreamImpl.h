/*
 * Each subscriber has its own bounded buffer and a timer that serves as a wake-up signal. next()
 * waits on that timer with no real deadline, and send() or the feed's destructor cancels it to
 * resume the reader. Feed and subscribers point at each other, and whichever is destroyed first
 * clears the other's link.
 */
#pragma once
// The definitions of ChangeStream and ChangeFeed. Include only from the source file that
// instantiates them (template class ChangeFeed<T>; template class ChangeStream<T>;).

#include "VelmoCore/Actors/ChangeStream.h"

#include "Platform/Time/Timer.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace velmo {

template <typename T>
struct ChangeStream<T>::Subscriber {
  explicit Subscriber(ChangeFeed<T>& feed) : feed(&feed), wake(feed.executor_, feed.clock_) {
    // The feed keeps this raw address, which stays valid when the stream is moved, since only the
    // owning pointer changes hands.
    feed.subscribers_.push_back(this);
  }
  ~Subscriber() {
    if (feed) std::erase(feed->subscribers_, this);
  }
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  void deliver(const T& element) {
    // With capacity 2 and a, b buffered, c leaves b, c. The capacity is at least 1, so the buffer
    // is never empty here.
    if (buffer.size() >= feed->capacity_) buffer.pop_front();
    buffer.push_back(element);
    if (reading) wake.cancel();
  }

  ChangeFeed<T>* feed;  // until the feed goes away
  std::deque<T> buffer;
  Timer wake;
  bool reading = false;  // a next() call waits for an element
};

template <typename T>
ChangeStream<T>::ChangeStream(std::unique_ptr<Subscriber> subscriber) noexcept : subscriber_(std::move(subscriber)) {}
template <typename T>
ChangeStream<T>::ChangeStream(ChangeStream&&) noexcept = default;
// The subscriber held before the assignment is destroyed, which unsubscribes it.
template <typename T>
ChangeStream<T>& ChangeStream<T>::operator=(ChangeStream&&) noexcept = default;
template <typename T>
ChangeStream<T>::~ChangeStream() = default;

template <typename T>
boost::asio::awaitable<std::optional<T>> ChangeStream<T>::next() {
  Subscriber* subscriber = subscriber_.get();
  if (!subscriber) co_return std::nullopt;
  // What is buffered is handed out first, even after the feed is gone; only an empty buffer with a
  // live feed waits.
  if (subscriber->buffer.empty() && subscriber->feed) {
    subscriber->reading = true;
    co_await subscriber->wake.waitUntil(Clock::time_point::max());
    subscriber->reading = false;
  }
  if (subscriber->buffer.empty()) co_return std::nullopt;
  T element = std::move(subscriber->buffer.front());
  subscriber->buffer.pop_front();
  co_return element;
}

template <typename T>
ChangeFeed<T>::ChangeFeed(boost::asio::any_io_executor executor, Clock& clock, std::size_t capacity)
    : executor_(std::move(executor)), clock_(clock), capacity_(std::max<std::size_t>(capacity, 1)) {}

template <typename T>
ChangeFeed<T>::~ChangeFeed() {
  // Clearing `feed` keeps a stream that outlives the feed from reaching into it on destruction.
  for (auto* subscriber : std::exchange(subscribers_, {})) {
    subscriber->feed = nullptr;
    subscriber->wake.cancel();
  }
}

template <typename T>
ChangeStream<T> ChangeFeed<T>::subscribe() {
  return ChangeStream<T>(std::make_unique<typename ChangeStream<T>::Subscriber>(*this));
}

template <typename T>
void ChangeFeed<T>::send(const T& element) {
  for (auto* subscriber : subscribers_) subscriber->deliver(element);
}

}  // namespace velmo
