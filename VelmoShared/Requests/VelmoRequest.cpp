/*
 * Builds, trims and serialises approval requests and their answers. A request goes out through
 * toJSON and comes back through fromJSON, which hand nested records such as the answer, diff and
 * demo card to those types' own converters, so both directions must agree on key names. Before a
 * cloud copy is serialised, forCloud shrinks its bulky parts. The remaining helpers shape ids and
 * texts or answer questions about a request from its fields alone, without changing it.
 */
#include "VelmoShared/Requests/VelmoRequest.h"

#include "VelmoShared/Crypto/SecureRandom.h"
#include "VelmoShared/Text/Text.h"

#include <nlohmann/json.hpp>

#include <array>

namespace velmo {
namespace J = VelmoJSON;
using nlohmann::json;

VelmoAnswer VelmoAnswer::ack() { return VelmoAnswer{Decision::ack, std::nullopt, std::nullopt, std::nullopt}; }

// Trimming comes before the length cut, so leading blanks don't use up the 500 characters. A note
// of spaces only comes back as nullopt, the same as no note.
std::optional<std::string> VelmoAnswer::cleanNote(const std::optional<std::string>& note) {
  if (!note) return std::nullopt;
  std::string trimmed = Text::trimmed(*note);
  if (trimmed.empty()) return std::nullopt;
  return Text::prefix(trimmed, maxNoteLength);
}

// Only the decision and the text count: an ack that carries a note or a channel is still an ack,
// and an empty text equals an absent one.
bool VelmoAnswer::isAck() const noexcept { return decision == Decision::ack && (!text || text->empty()); }

bool isDemo(VelmoAnswer::Decision decision) noexcept {
  return decision == VelmoAnswer::Decision::demoAllow || decision == VelmoAnswer::Decision::demoDeny;
}

// An unset field leaves its key out instead of writing null, so a default answer becomes {}.
json VelmoAnswer::toJSON() const {
  json out = json::object();
  if (decision) out["decision"] = std::string(rawValue(*decision));
  if (text) out["text"] = *text;
  if (via) out["via"] = std::string(rawValue(*via));
  if (note) out["note"] = *note;
  return out;
}

// Every key is optional, so {} decodes to an answer without a decision. Callers must check
// decision before they use it.
VelmoAnswer VelmoAnswer::fromJSON(const json& value) {
  J::requireObject(value, "answer");
  return VelmoAnswer{J::optionalEnum<Decision>(value, "decision"), J::optionalString(value, "text"),
                     J::optionalEnum<Channel>(value, "via"), J::optionalString(value, "note")};
}

json DemoCard::toJSON() const { return json{{"agent", agent}}; }

DemoCard DemoCard::fromJSON(const json& value) {
  J::requireObject(value, "demo");
  return DemoCard{J::requiredString(value, "agent")};
}

std::string VelmoRequest::makeID() {
  // One read of the random source for all six letters: the hub makes an id per request.
  std::array<std::uint64_t, 6> draws{};
  // The draws index idAlphabet unchecked, so the bound has to be its size: 25 letters give indexes
  // 0 to 24. Six letters allow about 244 million ids, so a repeat is unlikely but not ruled out.
  SecureRandom::uniform(idAlphabet.size(), draws);
  std::string id;
  id.reserve(draws.size());
  for (std::uint64_t d : draws) id.push_back(idAlphabet[d]);
  return id;
}

std::string VelmoRequest::clip(std::string_view text) { return Text::clip(text, maxDetailLength); }

std::string VelmoRequest::bounded(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // text[end] is the first byte left out. If it is a UTF-8 continuation byte (10xxxxxx), the cut
  // would split a character, so end moves back to that character's lead byte. With "abé" (4 bytes)
  // and maxBytes 3, text[3] is the second byte of é, end drops to 2 and "ab" remains.
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// A test request shows only on the phone whose key id is its target, and on none when target is
// unset. Other kinds ignore target.
bool VelmoRequest::isVisible(std::string_view keyID) const {
  if (kind != Kind::test) return true;
  return target && *target == keyID;
}

VelmoRequest VelmoRequest::forCloud() const {
  VelmoRequest copy = *this;
  // 60 lines and 4096 bytes here, half and a third of the general diff limits. The work is done on
  // a copy, so this request keeps its full diff.
  if (copy.diff) copy.diff = copy.diff->capped(RequestDiff::cloudMaxLines, RequestDiff::cloudMaxBytes);
  if (copy.disguised) copy.disguised = copy.disguised->capped(DisguisedText::cloudMaxTextLength);
  return copy;
}

bool VelmoRequest::isDemo() const noexcept { return kind == Kind::test && demo.has_value(); }

const std::string& VelmoRequest::displayAgent() const noexcept { return demo ? demo->agent : agent; }

// Like displayAgent, returns a reference into this request, which must outlive its use.
const std::string& VelmoRequest::displayDetail() const noexcept { return disguised ? disguised->text : detail; }

bool VelmoRequest::isLetThroughReadOnly() const noexcept { return passedThrough == readOnlyPass; }

json VelmoRequest::toJSON() const {
  json out = json::object();
  out["id"] = id;
  out["agent"] = agent;
  out["kind"] = std::string(rawValue(kind));
  if (session) out["session"] = *session;
  if (cwd) out["cwd"] = *cwd;
  out["title"] = title;
  out["detail"] = detail;
  out["options"] = options;
  out["createdAt"] = J::formatDate(createdAt);
  if (expiresAt) out["expiresAt"] = J::formatDate(*expiresAt);
  out["state"] = std::string(rawValue(state));
  if (answer) out["answer"] = answer->toJSON();
  if (target) out["target"] = *target;
  if (diff) out["diff"] = diff->toJSON();
  if (risk) out["risk"] = risk->toJSON();
  if (alwaysAllow) out["alwaysAllow"] = alwaysAllow->toJSON();
  if (disguised) out["disguised"] = disguised->toJSON();
  if (demo) out["demo"] = demo->toJSON();
  if (passedThrough) out["passedThrough"] = *passedThrough;
  return out;
}

// Fields fill a local request, and the first one that fails throws, so a caller never receives a
// half-read one.
VelmoRequest VelmoRequest::fromJSON(const json& value) {
  J::requireObject(value, "request");
  VelmoRequest r;
  r.id = J::requiredString(value, "id");
  r.agent = J::requiredString(value, "agent");
  r.kind = J::requiredEnum<Kind>(value, "kind");
  r.session = J::optionalString(value, "session");
  r.cwd = J::optionalString(value, "cwd");
  r.title = J::requiredString(value, "title");
  r.detail = J::requiredString(value, "detail");
  r.options = J::requiredStrings(value, "options");
  r.createdAt = J::requiredDate(value, "createdAt");
  r.expiresAt = J::optionalDate(value, "expiresAt");
  r.state = J::requiredEnum<State>(value, "state");
  r.answer = J::optionalRecord<VelmoAnswer>(value, "answer");
  r.target = J::optionalString(value, "target");
  r.diff = J::optionalRecord<RequestDiff>(value, "diff");
  r.risk = J::optionalRecord<CommandRisk>(value, "risk");
  r.alwaysAllow = J::optionalRecord<AlwaysAllowOffer>(value, "alwaysAllow");
  r.disguised = J::optionalRecord<DisguisedText>(value, "disguised");
  r.demo = J::optionalRecord<DemoCard>(value, "demo");
  r.passedThrough = J::optionalString(value, "passedThrough");
  return r;
}

}  // namespace velmo
