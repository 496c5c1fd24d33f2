#pragma once
// What the adapter tests share: a hook event written out as JSON, so that a table can state
// a whole expected payload in one line, and the answers that leave the decision to the agent.

#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Diffs/EditDiff.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace velmo {

// "ignored", or the event's kind under "event" and every field the payload holds.
inline nlohmann::json describe(const HookEvent& event) {
  if (event.kind() == HookEvent::Kind::ignored || !event.payload()) return "ignored";
  const HookPayload& p = *event.payload();
  nlohmann::json out{{"event", event.kind() == HookEvent::Kind::permission ? "permission" : "notice"},
                     {"title", p.title},
                     {"detail", p.detail}};
  if (p.session) out["session"] = *p.session;
  if (p.cwd) out["cwd"] = *p.cwd;
  if (p.kind != VelmoRequest::Kind::permission) out["kind"] = std::string(rawValue(p.kind));
  if (!p.options.empty()) out["options"] = p.options;
  if (p.tool) out["tool"] = *p.tool;
  if (p.toolInput) out["toolInput"] = *p.toolInput;
  if (p.diff) out["diff"] = p.diff->toJSON();
  if (p.risk) out["risk"] = p.risk->toJSON();
  if (p.permissionSuggestions) out["permissionSuggestions"] = *p.permissionSuggestions;
  if (p.alwaysAllow) out["alwaysAllow"] = p.alwaysAllow->toJSON();
  if (p.disguised) out["disguised"] = p.disguised->toJSON();
  return out;
}

inline void PrintTo(const HookEvent& event, std::ostream* out) { *out << describe(event).dump(); }

inline void PrintTo(const Adapters::Closure& closure, std::ostream* out) {
  *out << "closure(" << closure.session;
  if (closure.toolCall) *out << " | " << closure.toolCall->title << " | " << closure.toolCall->detail;
  *out << ")";
}

inline VelmoAnswer answer(std::optional<VelmoAnswer::Decision> decision, std::optional<std::string> text = {},
                          std::optional<std::string> note = {}) {
  return {decision, std::move(text), std::nullopt, std::move(note)};
}

// Every answer that an allow-or-deny agent must hear as no decision ("{}").
inline std::vector<std::pair<const char*, std::optional<VelmoAnswer>>> undecidedAnswers() {
  using D = VelmoAnswer::Decision;
  return {{"no answer", std::nullopt},
          {"no decision", answer(std::nullopt, "some text")},
          {"ack", answer(D::ack)},
          {"allow always", answer(D::allowAlways)},
          {"demo allow", answer(D::demoAllow)},
          {"demo deny", answer(D::demoDeny, "x", "note")}};
}

}  // namespace velmo

namespace velmo {

// A file system holding one file, /w/old.txt, with the lines a, b and c.
inline EditDiff::FileReader oneFile() {
  return [](const std::string& path) -> std::optional<std::string> {
    if (path == "/w/old.txt") return "a\nb\nc\n";
    return std::nullopt;
  };
}

// One hook object through an adapter's normalize; `expected` is "ignored" or the JSON that
// describe() gives for the event.
struct NormalizeCase {
  const char* name;
  std::string event;
  std::string hook;
  std::string expected;
};

template <typename Normalize>
void expectEvents(const std::vector<NormalizeCase>& cases, Normalize normalize) {
  for (const auto& c : cases) {
    const auto expected = c.expected == "ignored" ? nlohmann::json("ignored") : nlohmann::json::parse(c.expected);
    EXPECT_EQ(describe(normalize(nlohmann::json::parse(c.hook), c.event)), expected) << c.name;
  }
}

}  // namespace velmo
