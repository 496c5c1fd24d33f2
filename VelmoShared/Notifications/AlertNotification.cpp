/*
 * Turns sealed records and requests into the title and body of a notification. For a record, the
 * name is parsed first, then the pairings are tried in turn until one opens it and its content is
 * fit to show; no result means there is nothing to word. Requests are formatted by kind, with
 * texts squeezed and clipped before warning lines are added. The functions keep no state, and the
 * localized wording is handed in by the caller.
 */
#include "VelmoShared/Notifications/AlertNotification.h"

#include "VelmoShared/Branding/AgentStyle.h"
#include "VelmoShared/Cloud/AlertSchema.h"
#include "VelmoShared/Conversations/Conversation.h"
#include "VelmoShared/Text/MarkdownText.h"
#include "VelmoShared/Cloud/MessageSchema.h"
#include "VelmoShared/Pairing/PairingLink.h"
#include "VelmoShared/Sealing/SealedAlert.h"
#include "VelmoShared/Cloud/SealedConversation.h"
#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Requests/VelmoRequest.h"

#include <algorithm>
#include <exception>
#include <vector>

namespace velmo::AlertNotification {
namespace {

constexpr std::string_view separator = " \u00b7 ";

std::string squeeze(std::string_view text) { return Text::joinedPieces(text, Text::isWhiteSpace); }

// The agent's product name, else its name.
std::string agentName(std::string_view agent) { return AgentStyle::of(agent).displayName(); }

std::string title(std::string_view agent, std::string_view macName) {
  std::string out = squeeze(agentName(agent));
  const std::string mac = squeeze(macName);
  if (!mac.empty()) out += std::string(separator) + mac;
  return out;
}

// The pairings whose Mac id is the record's first, each group in the given order.
std::vector<const PairingLink*> tryOrder(std::span<const PairingLink> links, std::string_view macID) {
  std::vector<const PairingLink*> out;
  out.reserve(links.size());
  for (const auto& link : links) out.push_back(&link);
  std::stable_partition(out.begin(), out.end(), [&](const PairingLink* link) { return link->macID() == macID; });
  return out;
}

bool isHighRisk(const VelmoRequest& request) noexcept {
  return request.risk && request.risk->level() == CommandRisk::Level::high;
}

// Counts matches that do not overlap. The part must not be empty: the search advances by its
// length and would stand still.
std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace

std::string OutcomeTexts::text(TurnOutcome outcome, std::string_view agent) const {
  const bool failedTurn = outcome == TurnOutcome::failed;
  std::string_view chosen = failedTurn ? failed : interrupted;
  // The pattern is spliced by hand and not run through a format filler, so it must hold "%@"
  // exactly once, and "%%" would be shown as two signs. Any other pattern is replaced by the
  // built-in English, which also guarantees that the find below succeeds.
  if (occurrences(chosen, "%@") != 1 || chosen.find("%%") != std::string_view::npos) {
    chosen = failedTurn ? "%@ could not reply (error)." : "%@ stopped before replying (interrupted).";
  }
  const auto at = chosen.find("%@");
  return std::string(chosen.substr(0, at)) + agentName(agent) + std::string(chosen.substr(at + 2));
}

// Squeezed first, so that the limit is not spent on white space that would be dropped anyway.
std::string clip(std::string_view text, std::size_t limit) { return Text::clip(squeeze(text), limit); }

bool isReviewOnly(const VelmoRequest& request) noexcept {
  return request.kind == VelmoRequest::Kind::permission && request.disguised.has_value();
}

std::string withRiskLine(std::string_view body, const VelmoRequest& request, std::string_view highRisk,
                         std::string_view hidden) {
  std::vector<std::string> lines;
  if (!body.empty()) lines.emplace_back(body);
  // Both warnings are for permissions only; for other kinds the body comes back as it was. The
  // order is body, high risk, hidden.
  if (request.kind == VelmoRequest::Kind::permission && isHighRisk(request)) lines.push_back(squeeze(highRisk));
  if (isReviewOnly(request)) lines.push_back(squeeze(hidden));
  std::string out;
  for (const auto& line : lines) {
    // An empty line is left out along with its line break, so a missing warning text or body
    // leaves no blank row.
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string localBody(const VelmoRequest& request, std::string_view highRisk, std::string_view hidden,
                      std::size_t limit) {
  // Clipped before the warnings are added, so a long detail cannot push them out of the text.
  return withRiskLine(clip(request.displayDetail(), limit), request, highRisk, hidden);
}

Content format(const VelmoRequest& request, std::string_view macName, std::string_view highRisk,
               std::string_view hidden, std::string_view demo) {
  const bool demoCard = request.kind == VelmoRequest::Kind::test && request.demo;
  Content out;
  out.title = title(request.displayAgent(), macName);
  if (demoCard) out.title = std::string(demo) + std::string(separator) + out.title;
  const std::string detail = clip(request.displayDetail(), maxDetailLength);
  switch (request.kind) {
    case VelmoRequest::Kind::question:
      // A question shows its title alone; the detail is not part of the body.
      out.body = clip(request.title, maxQuestionLength);
      break;
    case VelmoRequest::Kind::test:
      if (demoCard) {
        out.body = clip(request.title, maxTitleLength) + ": " + detail;
        // Added here by hand because withRiskLine adds the warning to permissions only, and this
        // is a test.
        if (isHighRisk(request)) out.body += "\n" + std::string(highRisk);
      } else {
        out.body = testBody;
      }
      break;
    case VelmoRequest::Kind::permission:
    case VelmoRequest::Kind::notice: {
      const std::string shortTitle = clip(request.title, maxTitleLength);
      // Title and detail are joined as "title: detail" only when both have text, so no stray colon
      // appears when one is empty.
      std::string body = !shortTitle.empty() && !detail.empty() ? shortTitle + ": " + detail
                         : !detail.empty()                      ? detail
                                                                : shortTitle;
      out.body = withRiskLine(body, request, highRisk, hidden);
      break;
    }
  }
  out.reviewOnly = isReviewOnly(request);
  return out;
}

Content formatTest(std::string_view macName, const TestTexts& texts) {
  Content out;
  // The given title stands where format puts the agent's name; an empty Mac name leaves it without
  // a separator.
  out.title = texts.title;
  const std::string mac = squeeze(macName);
  if (!mac.empty()) out.title += std::string(separator) + mac;
  out.body = texts.body;
  return out;
}

std::optional<Content> content(std::string_view recordName, Sealed::ByteView sealed, std::span<const PairingLink> links,
                               const TestTexts& test) {
  const auto name = AlertSchema::parse(recordName);
  if (!name) return std::nullopt;
  for (const PairingLink* link : tryOrder(links, name->macID)) {
    std::optional<VelmoRequest> request;
    try {
      // The ids come from the record's name and the key from the pairing being tried. An exception
      // only rules out this pairing, and the loop goes on to the next.
      request = SealedAlert::open(sealed, name->macID, name->requestID, link->key());
    } catch (const std::exception&) {
      continue;  // not this pairing's record, or not one it can read
    }
    // A request that is no longer pending gives no notification, even though it could be opened.
    if (request->state != VelmoRequest::State::pending) continue;
    switch (request->kind) {
      case VelmoRequest::Kind::notice:
        continue;
      case VelmoRequest::Kind::test:
        // Several phones may be able to open the same test; only the one whose key id it names
        // shows it.
        if (request->target != link->keyID()) continue;  // another phone's test
        if (request->demo) return format(*request, link->displayName(), test.highRisk, test.hidden, test.demo);
        return formatTest(link->displayName(), test);
      case VelmoRequest::Kind::permission:
      case VelmoRequest::Kind::question:
        // The demo text is empty because format uses it for test requests only.
        return format(*request, link->displayName(), test.highRisk, test.hidden, "");
    }
  }
  return std::nullopt;
}

std::optional<Content> messageContent(std::string_view recordName, Sealed::ByteView sealed,
                                      std::span<const PairingLink> links, const OutcomeTexts& outcomes) {
  const auto name = MessageSchema::parse(recordName);
  if (!name) return std::nullopt;
  for (const PairingLink* link : tryOrder(links, name->macID)) {
    std::optional<Conversation> conversation;
    try {
      conversation = SealedConversation::open(sealed, name->macID, name->sessionHash, link->key(), MessageSchema::kind);
    } catch (const std::exception&) {
      continue;
    }
    const auto& messages = conversation->messages;
    // Searched from the end, so the newest assistant message is worded; a conversation without one
    // is passed over and the next pairing is tried.
    const auto reply = std::find_if(messages.rbegin(), messages.rend(), [](const ConversationMessage& message) {
      return message.role() == ConversationMessage::Role::assistant;
    });
    if (reply == messages.rend()) continue;
    Content out;
    out.title = title(conversation->agent(), link->displayName());
    // A reply with an outcome is announced by the outcome sentence, and its own text is not shown;
    // only one without an outcome gives an excerpt.
    out.body = reply->outcome() ? outcomes.text(*reply->outcome(), conversation->agent())
                                : MarkdownText::excerpt(reply->text(), static_cast<int>(maxMessageLength));
    return out;
  }
  return std::nullopt;
}

std::optional<NotificationTarget> target(std::optional<std::string_view> recordName,
                                         std::optional<std::string_view> subscriptionID, bool opened, bool reviewOnly) {
  if (!recordName) return std::nullopt;
  const auto kind = subscriptionID ? NotificationTarget::kindForSubscription(*subscriptionID) : std::nullopt;
  auto found = NotificationTarget::fromRecordName(*recordName, kind);
  // A test leads nowhere until it is opened; the other kinds give their target in both cases.
  if (!found || (found->kind == NotificationTarget::Kind::test && !opened)) return std::nullopt;
  found->reviewOnly = reviewOnly;
  return found;
}

}  // namespace velmo::AlertNotification
