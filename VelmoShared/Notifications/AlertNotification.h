#pragma once
// The phone's rewrite of a cloud notification: it opens the sealed record the notification
// names with one of its pairings' keys and words a title and a body from the request or the
// conversation inside, in the reader's language (the caller passes those texts in) and with
// the Mac's name. Every failure gives no content, and the caller then leaves the notification
// as the subscription delivered it. The texts are read by people: every character counts.

#include "VelmoShared/Notifications/NotificationTarget.h"
#include "VelmoShared/Sealing/Sealed.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmo {

class PairingLink;
struct VelmoRequest;
enum class TurnOutcome;

namespace AlertNotification {

// Characters (grapheme clusters) of a request's detail, of a question, of an agent's reply and
// of a request's title in a body.
inline constexpr std::size_t maxDetailLength = 120;
inline constexpr std::size_t maxQuestionLength = 240;
inline constexpr std::size_t maxMessageLength = 180;
inline constexpr std::size_t maxTitleLength = 64;
// Time allowed to fetch and open a record.
inline constexpr std::chrono::seconds timeout{25};

inline constexpr std::string_view testBody = "Test notification: tap to confirm";

struct Content {
  std::string title;
  std::string body;
  bool reviewOnly = false;  // to be reviewed in the app, not answered from the notification

  bool operator==(const Content&) const = default;
};

// Texts in the reader's language.
struct TestTexts {
  std::string title;     // of a test notification
  std::string body;      // of a test notification
  std::string highRisk;  // warning line under a high-risk command
  std::string hidden;    // warning line when hidden characters were found
  std::string demo;      // put before the title of a demo card

  bool operator==(const TestTexts&) const = default;
};

// Bodies for an agent's turn that ended without a reply; each holds one "%@" for the agent.
struct OutcomeTexts {
  std::string interrupted;
  std::string failed;

  // A template with other than exactly one "%@", or with "%%", gives way to the English text.
  std::string text(TurnOutcome outcome, std::string_view agent) const;

  bool operator==(const OutcomeTexts&) const = default;
};

// The content of an alert record ("req.") for the first pairing that opens it.
std::optional<Content> content(std::string_view recordName, Sealed::ByteView sealed, std::span<const PairingLink> links,
                               const TestTexts& test);
// The content of a message record ("msg.") for the first pairing that opens it.
std::optional<Content> messageContent(std::string_view recordName, Sealed::ByteView sealed,
                                      std::span<const PairingLink> links, const OutcomeTexts& outcomes);

// The content of an opened request.
Content format(const VelmoRequest& request, std::string_view macName, std::string_view highRisk,
               std::string_view hidden, std::string_view demo);
Content formatTest(std::string_view macName, const TestTexts& texts);
// The body, then the high-risk line for a high-risk permission, then the hidden-characters line
// for a review-only request: each squeezed, each only when not empty, one per line.
std::string withRiskLine(std::string_view body, const VelmoRequest& request, std::string_view highRisk,
                         std::string_view hidden);
// The body of a notification the phone raises itself for a request it holds.
std::string localBody(const VelmoRequest& request, std::string_view highRisk, std::string_view hidden,
                      std::size_t limit);

// The target to attach; a test target only when this phone opened the record.
std::optional<NotificationTarget> target(std::optional<std::string_view> recordName,
                                         std::optional<std::string_view> subscriptionID, bool opened, bool reviewOnly);

// The text's words joined by single spaces, cut to `limit` characters with "…".
std::string clip(std::string_view text, std::size_t limit);
// A permission request with hidden characters in it.
bool isReviewOnly(const VelmoRequest& request) noexcept;

}  // namespace AlertNotification
}  // namespace velmo
