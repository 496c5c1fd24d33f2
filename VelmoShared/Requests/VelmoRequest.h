#pragma once
// The approval request and its answer: the unit of work of the whole system, and a wire
// format that the phone reads and writes as it stands.

#include "VelmoShared/Requests/AlwaysAllowOffer.h"
#include "VelmoShared/Requests/CommandRisk.h"
#include "VelmoShared/Requests/DisguisedText.h"
#include "VelmoShared/Coding/RawValue.h"
#include "VelmoShared/Requests/RequestDiff.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct VelmoAnswer {
  enum class Decision { allow, deny, ack, allowAlways, demoAllow, demoDeny };
  enum class Channel { lan, icloud };

  static constexpr std::size_t maxNoteLength = 500;

  std::optional<Decision> decision;
  std::optional<std::string> text;
  std::optional<Channel> via;
  std::optional<std::string> note;

  // The answer whose decision is ack and nothing else.
  static VelmoAnswer ack();
  // Trimmed, empty as absent, at most 500 characters (no mark added).
  static std::optional<std::string> cleanNote(const std::optional<std::string>& note);

  bool isAck() const noexcept;

  nlohmann::json toJSON() const;
  static VelmoAnswer fromJSON(const nlohmann::json& value);

  bool operator==(const VelmoAnswer&) const = default;
};

bool isDemo(VelmoAnswer::Decision decision) noexcept;

struct DemoCard {
  std::string agent;

  nlohmann::json toJSON() const;
  static DemoCard fromJSON(const nlohmann::json& value);

  bool operator==(const DemoCard&) const = default;
};

struct VelmoRequest {
  enum class Kind { permission, question, notice, test };
  enum class State { pending, answered, expired, closed };

  static constexpr std::string_view testAgent = "velmo";
  static constexpr std::chrono::seconds testLifetime{600};
  static constexpr std::string_view readOnlyPass = "read_only";
  static constexpr std::size_t maxDetailLength = 4000;
  static constexpr std::string_view idAlphabet = "abcdefghijkmnopqrstuvwxyz";
  // What an agent may make the hub keep of a name it compares rather than shows.
  static constexpr std::size_t maxSessionBytes = 256;  // a session id, an MCP client's name
  static constexpr std::size_t maxFolderBytes = 4096;  // a working folder

  std::string id;
  std::string agent;
  Kind kind = Kind::permission;
  std::optional<std::string> session;
  std::optional<std::string> cwd;
  std::string title;
  std::string detail;
  std::vector<std::string> options;
  Date createdAt;
  std::optional<Date> expiresAt;
  State state = State::pending;
  std::optional<VelmoAnswer> answer;
  std::optional<std::string> target;
  std::optional<RequestDiff> diff;
  std::optional<CommandRisk> risk;
  std::optional<AlwaysAllowOffer> alwaysAllow;
  std::optional<DisguisedText> disguised;
  std::optional<DemoCard> demo;
  std::optional<std::string> passedThrough;

  // Six characters of idAlphabet from the secure random source.
  static std::string makeID();
  // At most 4000 characters; a longer text ends in "…".
  static std::string clip(std::string_view text);
  // The first `maxBytes` bytes at most, cut before a character rather than inside it: the same
  // text is always cut the same way, so bounded names still compare equal.
  static std::string bounded(std::string_view text, std::size_t maxBytes);

  bool isVisible(std::string_view keyID) const;
  // The copy that leaves the computer through the cloud: diff and hidden-text report capped.
  VelmoRequest forCloud() const;
  bool isDemo() const noexcept;
  const std::string& displayAgent() const noexcept;
  const std::string& displayDetail() const noexcept;
  bool isLetThroughReadOnly() const noexcept;

  nlohmann::json toJSON() const;
  // Strict: a missing or mistyped required key, or an unknown raw value, fails the record.
  static VelmoRequest fromJSON(const nlohmann::json& value);

  bool operator==(const VelmoRequest&) const = default;
};

template <>
struct RawValues<VelmoRequest::Kind> {
  static constexpr std::pair<VelmoRequest::Kind, std::string_view> table[] = {
      {VelmoRequest::Kind::permission, "permission"},
      {VelmoRequest::Kind::question, "question"},
      {VelmoRequest::Kind::notice, "notice"},
      {VelmoRequest::Kind::test, "test"},
  };
};

template <>
struct RawValues<VelmoRequest::State> {
  static constexpr std::pair<VelmoRequest::State, std::string_view> table[] = {
      {VelmoRequest::State::pending, "pending"},
      {VelmoRequest::State::answered, "answered"},
      {VelmoRequest::State::expired, "expired"},
      {VelmoRequest::State::closed, "closed"},
  };
};

template <>
struct RawValues<VelmoAnswer::Decision> {
  static constexpr std::pair<VelmoAnswer::Decision, std::string_view> table[] = {
      {VelmoAnswer::Decision::allow, "allow"},
      {VelmoAnswer::Decision::deny, "deny"},
      {VelmoAnswer::Decision::ack, "ack"},
      {VelmoAnswer::Decision::allowAlways, "allow_always"},
      {VelmoAnswer::Decision::demoAllow, "demo_allow"},
      {VelmoAnswer::Decision::demoDeny, "demo_deny"},
  };
};

template <>
struct RawValues<VelmoAnswer::Channel> {
  static constexpr std::pair<VelmoAnswer::Channel, std::string_view> table[] = {
      {VelmoAnswer::Channel::lan, "lan"},
      {VelmoAnswer::Channel::icloud, "icloud"},
  };
};

}  // namespace velmo
