/*
 * Wraps a request in an immutable snapshot that copies of an event share, and renders it as a
 * server-sent-event frame, on demand or once for all copies.
 */
#include "VelmoCore/RequestStore/RequestEvent.h"

#include <nlohmann/json.hpp>

#include <mutex>

namespace velmo {

struct RequestEvent::Snapshot {
  // Spelled out: clang before 16 cannot make_shared an aggregate from parentheses.
  explicit Snapshot(VelmoRequest made) : request(std::move(made)) {}

  // Const, so the cached frame cannot fall out of step with the request.
  const VelmoRequest request;
  std::once_flag encoded;
  std::shared_ptr<const std::string> frame;
};

RequestEvent::RequestEvent(Kind kind, VelmoRequest request)
    : kind_(kind), snapshot_(std::make_shared<Snapshot>(std::move(request))) {}

const VelmoRequest& RequestEvent::request() const noexcept { return snapshot_->request; }

std::string_view RequestEvent::name() const noexcept { return rawValue(kind_); }

std::string RequestEvent::sseFrame() const {
  nlohmann::json envelope = nlohmann::json::object();
  envelope["type"] = std::string(name());
  envelope["request"] = request().toJSON();
  return VelmoJSON::eventFrame(name(), envelope);
}

std::shared_ptr<const std::string> RequestEvent::sharedFrame() const {
  // Concurrent first callers wait for one encoding. If it throws, the flag stays unset and the
  // next call tries again.
  std::call_once(snapshot_->encoded, [this] { snapshot_->frame = std::make_shared<const std::string>(sseFrame()); });
  return snapshot_->frame;
}

}  // namespace velmo
