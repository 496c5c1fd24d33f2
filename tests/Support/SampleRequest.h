#pragma once
// A request as the tests need one: Claude Code asks to run Bash, pending, every field the test
// does not name at the record's own default. A test names what it is about:
//   sampleRequest({.id = "r1", .detail = "ls -la", .createdAt = t0})
// and sets the rest (risk, diff, answer, ...) on the value it gets.

#include "VelmoShared/Requests/VelmoRequest.h"

#include <optional>
#include <string>
#include <vector>

namespace velmo::testing {

// The fields in the record's order, so that designated initialisers read as its JSON does.
struct SampleRequest {
  std::string id = "abcdef";
  std::string agent = "claude";
  VelmoRequest::Kind kind = VelmoRequest::Kind::permission;
  std::optional<std::string> session{};
  std::optional<std::string> cwd{};
  std::string title = "Bash";
  std::string detail{};
  std::vector<std::string> options{};
  Date createdAt{};
  std::optional<Date> expiresAt{};
  VelmoRequest::State state = VelmoRequest::State::pending;
};

inline VelmoRequest sampleRequest(SampleRequest fields = {}) {
  VelmoRequest request;
  request.id = std::move(fields.id);
  request.agent = std::move(fields.agent);
  request.kind = fields.kind;
  request.session = std::move(fields.session);
  request.cwd = std::move(fields.cwd);
  request.title = std::move(fields.title);
  request.detail = std::move(fields.detail);
  request.options = std::move(fields.options);
  request.createdAt = fields.createdAt;
  request.expiresAt = fields.expiresAt;
  request.state = fields.state;
  return request;
}

}  // namespace velmo::testing
