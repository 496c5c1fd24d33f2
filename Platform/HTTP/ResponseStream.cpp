/*
 * Holds the pieces of a streamed body between the tasks that produce them and the connection that
 * writes them. Writing or finishing wakes the connection, which takes the whole queue at once and
 * looks at the finishing flag only when the queue is empty.
 */
#include "Platform/HTTP/ResponseStream.h"

#include <utility>

namespace velmo::HTTP {

bool ResponseStream::write(std::string bytes) {
  if (isEnded()) return false;
  return write(std::make_shared<const std::string>(std::move(bytes)));
}

bool ResponseStream::write(Piece bytes) {
  if (isEnded()) return false;
  if (!bytes || bytes->empty()) return true;  // an empty chunk would end a chunked body
  queuedBytes_ += bytes->size();
  queue_.push_back(std::move(bytes));
  wake();
  return true;
}

void ResponseStream::finish() {
  if (isEnded()) return;
  finishing_ = true;
  wake();
}

void ResponseStream::cut() {
  if (terminated_) return;
  // Taken out before terminate(), which clears closer_; by the time it runs, the stream already
  // counts as terminated.
  auto closer = std::exchange(closer_, nullptr);
  terminate();
  if (closer) closer();
}

void ResponseStream::onTermination(std::function<void()> handler) {
  if (terminated_) {
    if (handler) handler();
    return;
  }
  onTermination_ = std::move(handler);
}

std::deque<ResponseStream::Piece> ResponseStream::takeQueued() {
  queuedBytes_ = 0;
  return std::exchange(queue_, {});
}

void ResponseStream::terminate() {
  if (terminated_) return;
  // Set first, so a handler that calls back into write() or cut() returns at once.
  terminated_ = true;
  queue_.clear();
  queuedBytes_ = 0;
  waker_ = nullptr;
  closer_ = nullptr;
  // Moved out first: the handler may drop the last reference to whatever owns this stream.
  if (auto handler = std::exchange(onTermination_, nullptr)) handler();
}

void ResponseStream::wake() {
  if (waker_) waker_();
}

}  // namespace velmo::HTTP
