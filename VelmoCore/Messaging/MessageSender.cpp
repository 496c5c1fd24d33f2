/*
 * Takes one phone message from validation to a recorded outcome. send() stops repeats by client id
 * and leaves the work to perform(), which checks the input, asks the settings, saves images,
 * records the message as received and then picks the road. Once the message has reached a road, it
 * ends in mirror() or fail(), so the stored message follows the result the phone gets. Sends share
 * the remembered outcomes and the set of running keys, both changed only in send() and remember().
 */
#include "VelmoCore/Messaging/MessageSender.h"

#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoCore/Messaging/HermesGatewayClient.h"
#include "VelmoCore/Conversations/ImageDelivery.h"
#include "VelmoCore/Relay/PhoneActivity.h"
#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Conversations/ConversationErrorCode.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Conversations/ImageAttachment.h"
#include "VelmoShared/Remote/RemoteResponse.h"
#include "VelmoShared/Conversations/MessagingSettings.h"
#include "VelmoShared/Text/Text.h"

#include <exception>
#include <utility>

namespace velmo {
namespace asio = boost::asio;
namespace fs = std::filesystem;
using Role = ConversationMessage::Role;
using State = DeliveryStatus::State;

namespace {

MessageSender::Outcome refused(std::string_view code) { return MessageSender::Refused{std::string(code)}; }

// The send key of a usable client id: agent, session id and client id joined by "|".
std::optional<std::string> sendKey(std::string_view agent, std::string_view sessionID,
                                   const std::optional<std::string>& clientID) {
  // Without a usable id there is no key: the message is still sent, but a repeat of it is sent
  // again.
  if (!clientID || clientID->empty() || clientID->size() > ConversationMessage::maxClientIDBytes) return std::nullopt;
  std::string key(agent);
  key += '|';
  key += sessionID;
  key += '|';
  key += *clientID;
  return key;
}

}  // namespace

// One send on its road: what it saved, what it recorded, and how its outcome is mirrored.
struct MessageSender::Send {
  Send(MessageSender& sender, std::string agent, std::string sessionID, std::string text,
       std::optional<std::string> clientID)
      : sender(sender),
        agent(std::move(agent)),
        sessionID(std::move(sessionID)),
        text(std::move(text)),
        clientID(std::move(clientID)) {}

  MessageSender& sender;
  std::string agent;
  std::string sessionID;
  std::string text;
  std::optional<std::string> clientID;
  // Kept so that fail() can delete exactly what this send saved.
  std::vector<fs::path> files;
  // The image notes' paths and the names recorded with the message.
  std::vector<std::string> paths;
  std::vector<std::string> names;
  // The user message recorded before the hand-over, when the conversation was there.
  std::optional<std::string> messageID;

  std::optional<std::vector<std::string>> images() const {
    if (names.empty()) return std::nullopt;
    return names;
  }
  // Uses the names gathered so far, so a record made before the images are saved lists none.
  std::optional<ConversationMessage> record(State state, std::optional<std::string> reason = std::nullopt) {
    return sender.conversations_.record({
        .agent = agent,
        .sessionID = sessionID,
        .role = Role::user,
        .text = text,
        .images = images(),
        .clientID = clientID,
        .delivery = state,
        .reason = std::move(reason),
    });
  }
  // The message shows what became of the hand-over; one that was not recorded yet is recorded
  // on success, and a failure then leaves no trace.
  void mirror(State state, std::optional<std::string_view> code = std::nullopt) {
    std::optional<std::string> reason;
    if (code) reason = std::string(*code);
    if (messageID) {
      // A message recorded before the hand-over is updated in place, never recorded a second time.
      sender.conversations_.setDelivery(agent, sessionID, *messageID, state, std::move(reason));
    } else if (state != State::failed) {
      record(state);
    }
  }
  // For failures after the images are saved: no agent will open them, so they go before the
  // message is marked failed. Earlier failures return refused() directly.
  Outcome fail(std::string_view code) {
    if (sender.inbox_) sender.inbox_->remove(files);
    mirror(State::failed, code);
    return refused(code);
  }
};

bool MessageSender::isTaken(std::string_view status) noexcept {
  // Hermes' own releases answer "started" (newer) or "streaming" and "steered" (older) for a
  // prompt they took, beside the three the messaging protocol names.
  for (const std::string_view taken : {"queued", "accepted", "running", "started", "streaming", "steered"}) {
    // The match is exact: "Queued" or an empty status is not taken, and toHermes() then fails the
    // send.
    if (status == taken) return true;
  }
  return false;
}

MessageSender::MessageSender(ConversationStore& conversations, std::function<MessagingSettings()> settings,
                             HermesGatewayClient* hermes, std::optional<ImageInbox> inbox, PhoneActivity* activity,
                             Clock& clock)
    : conversations_(conversations),
      settings_(std::move(settings)),
      hermes_(hermes),
      inbox_(std::move(inbox)),
      activity_(activity),
      clock_(clock) {}

asio::awaitable<MessageSender::Outcome> MessageSender::send(std::string agent, std::string sessionID, std::string text,
                                                            std::vector<std::vector<std::uint8_t>> images,
                                                            std::optional<std::string> clientID) {
  // Built before the strings are moved into perform(), and before they are checked, so an
  // invalid_args refusal is remembered too.
  const std::optional<std::string> key = sendKey(agent, sessionID, clientID);
  if (key) {
    // From memory: nothing is checked, recorded, handed over or noted again.
    if (const auto it = outcomes_.find(*key); it != outcomes_.end()) co_return it->second;
    // This refusal is not remembered, so it cannot hide the first send's outcome: a repeat after
    // that one ends gets the real result.
    if (inFlight_.contains(*key)) co_return refused(ConversationErrorCode::sendFailed);
    // Nothing suspends between the lookup and this insert, so two sends on the loop cannot both
    // claim one key.
    inFlight_.insert(*key);
  }
  // The key leaves the running sends however the send ends.
  struct Running {
    std::set<std::string, std::less<>>& inFlight;
    const std::optional<std::string>& key;
    ~Running() {
      if (key) inFlight.erase(*key);
    }
  } running{inFlight_, key};

  Outcome outcome =
      co_await perform(std::move(agent), std::move(sessionID), std::move(text), std::move(images), std::move(clientID));
  // Only a send that got through counts as phone activity; a refusal does not.
  if (std::holds_alternative<SendStatus>(outcome) && activity_) activity_->noteMessage(clock_.date());
  // Stored before the guard above drops the key, so a repeat finds the send either running or
  // remembered, with no gap between.
  if (key) remember(*key, outcome);
  co_return outcome;
}

void MessageSender::remember(const std::string& key, const Outcome& outcome) {
  // The map and the queue hold the same keys. With 200 remembered, the next one drops the oldest,
  // whose repeat would then run as a new send. send() gets here only for a key not yet remembered,
  // so the queue holds no key twice.
  if (order_.size() >= rememberedClientIDs) {
    outcomes_.erase(order_.front());
    order_.pop_front();
  }
  outcomes_.insert_or_assign(key, outcome);
  order_.push_back(key);
}

asio::awaitable<MessageSender::Outcome> MessageSender::perform(std::string agent, std::string sessionID,
                                                               std::string text,
                                                               std::vector<std::vector<std::uint8_t>> images,
                                                               std::optional<std::string> clientID) {
  if (!ConversationAgent::isSupported(agent) || !ConversationMessage::isValidSessionID(sessionID)) {
    co_return refused(RemoteErrorCode::invalidArgs);
  }
  // A blank text is fine when images come with it.
  if (Text::trimmed(text).empty() && images.empty()) co_return refused(RemoteErrorCode::invalidArgs);
  // Counted untrimmed: white space around a short text still counts.
  if (Text::count(text) > ConversationMessage::maxSendLength) co_return refused(RemoteErrorCode::invalidArgs);
  if (const std::optional<std::string_view> problem = ImageAttachment::problem(images)) co_return refused(*problem);

  // The strings now belong to this object; the parameters are moved from and must not be read
  // below.
  Send send(*this, std::move(agent), std::move(sessionID), std::move(text), std::move(clientID));
  if (!settings_().isAllowed(send.agent)) {
    // The refusal shows in a conversation that exists, but does not start one.
    if (conversations_.get(send.agent, send.sessionID)) {
      send.record(State::failed, std::string(ConversationErrorCode::notAllowed));
    }
    co_return refused(ConversationErrorCode::notAllowed);
  }
  const MessageDelivery road = ConversationAgent::delivery(send.agent);
  // Checked before any image is saved, so this refusal has nothing to clean up. The other roads go
  // on without a conversation.
  if (road == MessageDelivery::nextStop && !conversations_.get(send.agent, send.sessionID)) {
    co_return refused(ConversationErrorCode::unknownConversation);
  }

  if (!images.empty()) {
    if (!inbox_) co_return refused(ConversationErrorCode::sendFailed);
    try {
      send.files = inbox_->save(images, send.agent, send.sessionID);
    } catch (const ImageInbox::InboxError&) {
      // A failed save leaves no image behind and nothing is recorded yet, so fail() is not needed.
      co_return refused(ConversationErrorCode::sendFailed);
    }
    for (const fs::path& file : send.files) {
      // The agent's note needs the full path to open the image; the recorded message keeps only
      // the file name.
      send.paths.push_back(file.string());
      send.names.push_back(file.filename().string());
    }
  }
  // Recorded ahead of the hand-over so that the store calls below can be given the message's id.
  // Without a conversation the id stays empty, and mirror() records the message after a success.
  if (conversations_.get(send.agent, send.sessionID)) {
    if (const std::optional<ConversationMessage> recorded = send.record(State::received)) {
      send.messageID = recorded->id();
    }
  }

  // Hermes is told apart by its name, ahead of the road; whatever is neither Hermes nor next stop
  // goes to the listener below.
  if (send.agent == ConversationAgent::hermes) {
    std::string composed = ImageDelivery::hermes(send.text, send.paths);
    co_return co_await toHermes(send, std::move(composed));
  }
  if (road == MessageDelivery::nextStop) {
    if (!conversations_.enqueue(send.agent, send.sessionID, ImageDelivery::nextStop(send.text, send.paths),
                                send.messageID)) {
      co_return send.fail(ConversationErrorCode::sendFailed);
    }
    send.mirror(State::queued);
    co_return SendStatus::queued;
  }
  // Images stay on disk when the message is delivered or kept, since the agent opens them by path
  // later. Only a refusal leaves the switch and reaches fail().
  switch (conversations_.deliverOrKeep(send.agent, send.sessionID, ImageDelivery::claude(send.text, send.paths),
                                       send.messageID)) {
    case ConversationStore::HandOver::delivered:
      send.mirror(State::delivered);
      co_return SendStatus::delivered;
    case ConversationStore::HandOver::kept:
      send.mirror(State::queued);
      co_return SendStatus::queued;
    case ConversationStore::HandOver::refused:
      break;
  }
  co_return send.fail(ConversationErrorCode::notListening);
}

// The reference points into perform(), which stays suspended until this coroutine ends, so it
// holds across the wait.
asio::awaitable<MessageSender::Outcome> MessageSender::toHermes(Send& send, std::string composed) {
  // The message may already be recorded as received, so even a missing gateway goes through fail()
  // to mark it failed and delete its images.
  if (!hermes_) co_return send.fail(ConversationErrorCode::sendFailed);
  std::string status;
  try {
    // A copy is handed over, because the session id is needed again after the wait, by fail(),
    // mirror() and markWorking().
    std::string sessionID = send.sessionID;
    status = co_await hermes_->submit(std::move(sessionID), std::move(composed));
  } catch (const std::exception&) {
    co_return send.fail(ConversationErrorCode::sendFailed);
  }
  // An unknown status counts as a failure, so a new gateway word for success must be added to
  // isTaken().
  if (!isTaken(status)) co_return send.fail(ConversationErrorCode::sendFailed);
  // Typed into the session: the message reads delivered, while the phone hears queued.
  send.mirror(State::delivered);
  conversations_.markWorking(send.agent, send.sessionID, false);
  co_return SendStatus::queued;
}

}  // namespace velmo
