/*
 * Two rules fold test requests into a map with one entry per target phone, and each returns
 * whether the map changed. They are linked by the id in a waiting entry: a settled request with
 * another id is ignored, so an older test can't end a newer one's wait.
 */
#include "VelmoMacUI/Model/PhoneTestState.h"

namespace velmo {

bool PhoneTestState::notePending(Entries& entries, const VelmoRequest& request) {
  if (!request.target || request.state != VelmoRequest::State::pending) return false;
  const auto found = entries.find(*request.target);
  if (found != entries.end()) {
    const auto* waiting = std::get_if<Waiting>(&found->second.value);
    if (waiting && waiting->id == request.id) return false;
  }
  // Created at 12:00:00 without an expiry, a test waits until 12:10:00.
  const Date expiresAt = request.expiresAt.value_or(request.createdAt + defaultLifetime);
  entries.insert_or_assign(*request.target, waiting(request.id, request.createdAt, expiresAt));
  return true;
}

bool PhoneTestState::noteSettled(Entries& entries, const VelmoRequest& request, Date now) {
  if (!request.target) return false;
  const auto found = entries.find(*request.target);
  if (found != entries.end()) {
    const auto* waiting = std::get_if<Waiting>(&found->second.value);
    if (waiting && waiting->id != request.id) return false;
  }
  const bool acknowledged = request.state == VelmoRequest::State::answered && request.answer &&
                            request.answer->decision == VelmoAnswer::Decision::ack;
  const PhoneTestState next = acknowledged ? received(now, request.answer->via) : noAnswer();
  // A received state holds `now`, so the same ack noted later still counts as a change.
  if (found != entries.end() && found->second == next) return false;
  entries.insert_or_assign(*request.target, next);
  return true;
}

}  // namespace velmo
