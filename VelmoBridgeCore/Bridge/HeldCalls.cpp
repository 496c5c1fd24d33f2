/*
 * Queues calls oldest first beside a running sum of their image bytes; adding, pushing out and
 * taking all must change both together.
 */
#include "VelmoBridgeCore/Bridge/HeldCalls.h"

#include <algorithm>
#include <utility>

namespace velmo {

std::size_t HubCall::imageBytes() const {
  const Message* message = std::get_if<Message>(&value);
  if (!message) return 0;
  std::size_t total = 0;
  for (const Sealed::Bytes& image : message->images) total += image.size();
  return total;
}

std::vector<HeldCalls::Entry> HeldCalls::hold(Entry entry) {
  imageBytes_ += entry.call.imageBytes();
  entries_.push_back(std::move(entry));
  std::vector<Entry> pushedOut;
  // The byte bound stops at one entry, so a new call whose images alone exceed maxImageBytes is
  // still held. With 500 entries held, a 501st pushes out the first.
  while (entries_.size() > capacity || (imageBytes_ > maxImageBytes && entries_.size() > 1)) {
    imageBytes_ -= entries_.front().call.imageBytes();
    pushedOut.push_back(std::move(entries_.front()));
    entries_.pop_front();
  }
  return pushedOut;
}

std::deque<HeldCalls::Entry> HeldCalls::takeAll() {
  imageBytes_ = 0;
  return std::exchange(entries_, {});
}

bool HeldCalls::holds(const std::string& record) const {
  return std::any_of(entries_.begin(), entries_.end(), [&record](const Entry& entry) { return entry.record == record; });
}

}  // namespace velmo
