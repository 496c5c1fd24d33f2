// The message sender's checks in their order, each road's outcome and what it leaves in the
// conversation and the image inbox, and the memory of client ids; on a manual clock with an
// in-memory Hermes gateway.

#include "VelmoCore/Messaging/MessageSender.h"

#include "tests/Support/FakeHermesGateway.h"
#include "tests/VelmoCore/ConversationStoreFixture.h"
#include "VelmoCore/Relay/PhoneActivity.h"
#include "VelmoShared/Conversations/ImageAttachment.h"
#include "VelmoShared/Conversations/MessagingSettings.h"

#include <gmock/gmock.h>

namespace velmo {

// GoogleTest finds this by argument-dependent lookup through the variant's own types, so it has to
// stand in velmo itself and not in the unnamed namespace below.
void PrintTo(const MessageSender::Outcome& outcome, std::ostream* out) {
  if (const auto* refused = std::get_if<MessageSender::Refused>(&outcome)) {
    *out << "refused(" << refused->code << ")";
  } else {
    *out << "sent(" << rawValue(std::get<SendStatus>(outcome)) << ")";
  }
}

namespace testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Outcome = MessageSender::Outcome;
using Bytes = std::vector<std::uint8_t>;

const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 7};
// Stands for an image of a kind the sender does not take.
const Bytes gif{'G', 'I', 'F', '8', '9', 'a'};

Outcome refused(std::string_view code) { return MessageSender::Refused{std::string(code)}; }
const Outcome queued = SendStatus::queued;
const Outcome delivered = SendStatus::delivered;

class MessageSenderTest : public ConversationStoreTest {
 protected:
  MessageSenderTest() {
    fs::create_directories(home.home());
    settings.allowed = {{"claude", true}, {"codex", true}, {"cursor", true}, {"hermes", true}};
  }

  MessagingSettings settings;
  FakeHermesGateway gateway;
  // This and `withInbox` are read only when sender() builds the sender. To change one later, a
  // test also has to call made.reset().
  bool withGateway = true;
  bool withInbox = true;
  PhoneActivity activity;
  std::optional<MessageSender> made;

  // Builds the sender on first use, so a test can choose its gateway and inbox beforehand. The
  // settings go in as a callback instead, so switching an agent off reaches a sender that already
  // exists.
  MessageSender& sender() {
    if (!made) {
      std::optional<ImageInbox> inbox;
      if (withInbox) inbox.emplace(home.home(), [this] { return clock.date(); });
      made.emplace(*store, [this] { return settings; }, withGateway ? &gateway : nullptr, std::move(inbox), &activity,
                   clock);
    }
    return *made;
  }
  // Returns a handle that may still be running, for sends that wait on a held gateway. send() is
  // for those that finish at once.
  Spawned<Outcome> start(std::string agent, std::string session, std::string text, std::vector<Bytes> images = {},
                         std::optional<std::string> clientID = std::nullopt) {
    return loop.start(sender().send(std::move(agent), std::move(session), std::move(text), std::move(images),
                                    std::move(clientID)));
  }
  // Throws when the send is still waiting, so a test cannot mistake an unfinished send for an
  // outcome.
  Outcome send(std::string agent, std::string session, std::string text, std::vector<Bytes> images = {},
               std::optional<std::string> clientID = std::nullopt) {
    auto sent = start(std::move(agent), std::move(session), std::move(text), std::move(images), std::move(clientID));
    if (!sent.done()) throw std::logic_error("the send is still running");
    return sent.value();
  }
  // The conversation's user messages.
  std::vector<ConversationMessage> userMessages(std::string_view session = "s1", std::string_view agent = "claude") {
    std::vector<ConversationMessage> out;
    if (const auto c = store->get(agent, session)) {
      for (const ConversationMessage& m : c->messages) {
        if (m.role() == Role::user) out.push_back(m);
      }
    }
    return out;
  }
  std::size_t savedImages() {
    std::size_t count = 0;
    const fs::path inbox = home.home() / "inbox";
    // The directory iterator throws for a folder that is missing, and the inbox does not exist
    // before the first image is saved.
    if (!fs::exists(inbox)) return 0;
    // Looks in subfolders too, since images lie one level down, in a folder such as claude-s1.
    for (const auto& entry : fs::recursive_directory_iterator(inbox)) count += entry.is_regular_file();
    return count;
  }
};

TEST_F(MessageSenderTest, ChecksComeInTheirOrderAndTheFirstThatFailsDecides) {
  // Gives Claude's session s1 a conversation, so the cases below do not fail for want of one.
  reply("hi");
  struct Case {
    const char* what;
    std::string agent, session, text;
    std::vector<Bytes> images;
    Outcome expected;
  };
  // 2 + 3996 + 2 is exactly 4000 characters. One more x makes 4001, which is refused although only
  // 3997 would be left after trimming.
  const std::string spaced = "  " + std::string(3996, 'x') + "  ";
  Bytes large = png;
  // Still starts like a PNG and is one byte over the limit, so the size alone can refuse it.
  large.resize(ImageAttachment::maxBytes + 1);
  const Case cases[] = {
      {"an agent that takes no messages, before its images", "gemini", "s1", "hi", {gif}, refused("invalid_args")},
      {"an invalid session id", "claude", ".s1", "hi", {}, refused("invalid_args")},
      {"a blank text without images", "claude", "s1", " \n\t", {}, refused("invalid_args")},
      {"4001 characters, counted untrimmed", "claude", "s1", spaced + "x", {}, refused("invalid_args")},
      {"more than four images", "claude", "s1", "hi", {png, png, png, png, png}, refused("images_invalid")},
      {"an image of no known kind", "claude", "s1", "hi", {png, gif}, refused("images_invalid")},
      {"an image over 1.5 MB", "claude", "s1", "hi", {large}, refused("too_large")},
      {"an unknown next-stop session, before its images are saved", "codex", "unknown", "hi", {png},
       refused("unknown_conversation")},
  };
  // Some cases have two things wrong or at stake. Gemini with a GIF answers invalid_args, not
  // images_invalid, so the agent is checked first.
  for (const Case& c : cases) EXPECT_EQ(send(c.agent, c.session, c.text, c.images), c.expected) << c.what;
  EXPECT_THAT(userMessages(), IsEmpty());
  EXPECT_EQ(savedImages(), 0u);
  // A refused send does not count as phone activity either.
  EXPECT_EQ(activity.lastMessageAt(), std::nullopt);

  // At the limit, and a blank text that carries an image.
  EXPECT_EQ(send("claude", "s1", spaced), queued);
  EXPECT_EQ(send("claude", "s1", " ", {png}), queued);
}

TEST_F(MessageSenderTest, ImagesAreCheckedBeforeTheSettingsAndASwitchedOffAgentOnlyLeavesAFailedMessage) {
  reply("hi");
  settings.allowed["claude"] = false;
  // The agent is switched off, yet the bad image is what is reported: images are checked before
  // the settings.
  EXPECT_EQ(send("claude", "s1", "hi", {gif}), refused("images_invalid"));
  EXPECT_EQ(send("claude", "s1", "hi", {png}, "c-7"), refused("not_allowed"));
  // Refused in the same way, but an unknown session gets no conversation just to hold a failed
  // message.
  EXPECT_EQ(send("claude", "unknown", "hi"), refused("not_allowed"));
  const auto messages = userMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].delivery, DeliveryStatus(State::failed, clock.date(), "not_allowed"));
  EXPECT_EQ(messages[0].clientID(), "c-7");
  // The failed message is kept without its image, and nothing was saved for it.
  EXPECT_EQ(messages[0].images(), std::nullopt);
  EXPECT_EQ(store->get("claude", "unknown"), std::nullopt);
  EXPECT_EQ(savedImages(), 0u);
}

TEST_F(MessageSenderTest, ClaudeTakesAWaitingListenerOrKeepsTheMessageForTheNextListen) {
  reply("hi");
  // Waits up to 60 s for a message, so the send below can hand its text straight over instead of
  // queueing it.
  auto listening = loop.start(store->listen("claude", "s1", 60s, "L1"));
  EXPECT_EQ(send("claude", "s1", "What is wrong here?", {png}), delivered);
  ASSERT_TRUE(listening.done());
  const std::vector<ConversationMessage> messages = userMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].text(), "What is wrong here?");
  EXPECT_EQ(messages[0].delivery->state(), State::delivered);
  // The name is the clock's stamp and the image's number in the message, here 1. The clock stands
  // still, so the test can work it out after the send.
  const std::string name = ImageInbox::stamp(clock.date()) + "-1.png";
  EXPECT_THAT(*messages[0].images(), ElementsAre(name));
  const fs::path file = home.home() / "inbox" / "claude-s1" / name;
  EXPECT_EQ(listening.value().text, "What is wrong here?\n\n[Image attached at: " + file.string() +
                                        "]\nThe user attached an image from their iPhone: look at each one with the "
                                        "Read tool (it opens images by path) before you answer.");
  EXPECT_TRUE(fs::exists(file));

  // No listener: five are kept, the sixth fails and its images go.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(send("claude", "s1", "m" + std::to_string(i)), queued);
  EXPECT_EQ(userMessages().back().delivery->state(), State::queued);
  EXPECT_EQ(send("claude", "s1", "sixth", {png}), refused("not_listening"));
  EXPECT_EQ(userMessages().back().delivery, DeliveryStatus(State::failed, clock.date(), "not_listening"));
  // The one left is from the first, delivered message. The image of the sixth was removed again.
  EXPECT_EQ(savedImages(), 1u);
}

TEST_F(MessageSenderTest, ASessionTheStoreDoesNotKnowIsRecordedOnlyOnceItsMessageIsHandedOver) {
  // Nobody listens and the store does not know the session, so the send fails without a trace: no
  // conversation and no image.
  EXPECT_EQ(send("claude", "new", "hi", {png}), refused("not_listening"));
  EXPECT_EQ(store->get("claude", "new"), std::nullopt);
  EXPECT_EQ(savedImages(), 0u);

  auto listening = loop.start(store->listen("claude", "new", 60s));
  // The waiting listener makes the difference: the message is handed over, and only then is a
  // conversation made to hold it.
  EXPECT_EQ(send("claude", "new", "hi", {}, "c-1"), delivered);
  const std::vector<ConversationMessage> messages = userMessages("new");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].delivery->state(), State::delivered);
  EXPECT_EQ(messages[0].clientID(), "c-1");
}

TEST_F(MessageSenderTest, HermesTakesThePromptThroughItsGatewayByItsStatus) {
  reply("hi", "h1", "hermes");
  struct Case {
    std::string status;
    bool fails;
    Outcome expected;
    State state;
  };
  // A prompt the gateway takes is reported to the phone as queued but stored as delivered. The
  // status has to match exactly: "Running" with a capital fails where "running" passes. The last
  // case has a good status but a call that fails, and the failure wins.
  const Case cases[] = {
      {"running", false, queued, State::delivered},   {"accepted", false, queued, State::delivered},
      {"queued", false, queued, State::delivered},    {"started", false, queued, State::delivered},
      {"streaming", false, queued, State::delivered}, {"steered", false, queued, State::delivered},
      {"Running", false, refused("send_failed"), State::failed},
      {"redirected", false, refused("send_failed"), State::failed},
      {"unknown", false, refused("send_failed"), State::failed},
      {"queued", true, refused("send_failed"), State::failed},
  };
  for (const Case& c : cases) {
    gateway.status = c.status;
    gateway.fails = c.fails;
    // Puts the session back to done, so that each case shows by itself whether the send set it to
    // working.
    store->markDone("hermes", "h1", false);
    EXPECT_EQ(send("hermes", "h1", "look", {png}), c.expected) << c.status;
    const ConversationMessage sent = userMessages("h1", "hermes").back();
    EXPECT_EQ(sent.delivery->state(), c.state) << c.status;
    if (c.state == State::failed) {
      EXPECT_EQ(sent.delivery->reason(), "send_failed");
    }
    const bool taken = c.state == State::delivered;
    EXPECT_EQ(stored("h1", "hermes").activity->state, taken ? Activity::working : Activity::done) << c.status;
    // The image stays only when the prompt was taken, because Hermes still has to open it by its
    // path. After a failure it is removed.
    EXPECT_EQ(fs::exists(home.home() / "inbox" / "hermes-h1" / sent.images()->front()), taken) << c.status;
  }
  EXPECT_THAT(gateway.submitted.back().second, ::testing::StartsWith("look\n\n[Image attached at: "));
  // Nothing follows the path here; the instruction on how to look at the image, which Claude and
  // Codex get, is left out.
  EXPECT_THAT(gateway.submitted.back().second, ::testing::EndsWith(".png]"));

  withGateway = false;
  // The gateway is fixed when the sender is built, so a new one is needed to run without it.
  made.reset();
  EXPECT_EQ(send("hermes", "h1", "hi"), refused("send_failed"));
  EXPECT_EQ(userMessages("h1", "hermes").back().delivery->reason(), "send_failed");
}

TEST_F(MessageSenderTest, CodexAndCursorKeepTheMessageForTheirNextStop) {
  reply("hi", "c1", "codex");
  EXPECT_EQ(send("codex", "c1", "carry on", {png}), queued);
  EXPECT_EQ(userMessages("c1", "codex").back().delivery->state(), State::queued);
  // Taking the queue is what turns the message from queued into delivered.
  const std::vector<std::string> taken = store->takeQueued("codex", "c1");
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_THAT(taken[0], ::testing::EndsWith("look at each one by its path before you answer."));
  EXPECT_EQ(userMessages("c1", "codex").back().delivery->state(), State::delivered);

  // Fills the queue through the store itself. The send that finds it full answers send_failed,
  // where Claude's answers not_listening.
  for (int i = 0; i < 5; ++i) store->enqueue("codex", "c1", "full");
  EXPECT_EQ(send("codex", "c1", "one more", {png}), refused("send_failed"));
  EXPECT_EQ(userMessages("c1", "codex").back().delivery->reason(), "send_failed");
  // The image of the first message stays and that of the refused one is gone.
  EXPECT_EQ(savedImages(), 1u);
}

TEST_F(MessageSenderTest, WithoutAnInboxImagesCannotBeSent) {
  reply("hi");
  withInbox = false;
  EXPECT_EQ(send("claude", "s1", "hi", {png}), refused("send_failed"));
  EXPECT_THAT(userMessages(), IsEmpty());
  // A save that fails is the same refusal: a file where the inbox would go.
  withInbox = true;
  made.reset();
  // With a plain file in its place the inbox folder cannot be made, so the save fails. The refusal
  // comes before any message is recorded.
  writeFile(home.home() / "inbox", "not a folder");
  EXPECT_EQ(send("claude", "s1", "hi", {png}), refused("send_failed"));
  EXPECT_THAT(userMessages(), IsEmpty());
}

// MARK: Client ids

TEST_F(MessageSenderTest, ARepeatedClientIDGetsTheFirstOutcomeAndDeliversNothing) {
  reply("hi");
  EXPECT_EQ(send("claude", "s1", "hi there", {}, "c1"), queued);
  const Date first = *activity.lastMessageAt();
  // Moves the clock so that a second message would leave a later time than `first`.
  advance(1s);
  EXPECT_EQ(send("claude", "s1", "hi there", {}, "c1"), queued);
  EXPECT_EQ(userMessages().size(), 1u);
  EXPECT_EQ(store->queuedCount("claude", "s1"), 1u);
  EXPECT_EQ(activity.lastMessageAt(), first);  // an answer from memory is no new message
  // The same id in another session is another send; a refusal is remembered like a success.
  reply("hi", "s2");
  settings.allowed["claude"] = false;
  EXPECT_EQ(send("claude", "s2", "x", {}, "c1"), refused("not_allowed"));
  // Allowed again, yet the repeat still gets not_allowed: the answer comes from memory and the
  // settings are not asked.
  settings.allowed["claude"] = true;
  EXPECT_EQ(send("claude", "s2", "x", {}, "c1"), refused("not_allowed"));
}

TEST_F(MessageSenderTest, ARepeatWhileTheFirstStillRunsIsRefusedAndNotRemembered) {
  reply("hi", "h1", "hermes");
  // Keeps the first send waiting inside the gateway, so that its client id is in use but has no
  // outcome yet.
  gateway.hold(loop.executor());
  auto first = start("hermes", "h1", "hi", {}, "c1");
  EXPECT_FALSE(first.done());
  EXPECT_EQ(send("hermes", "h1", "hi", {}, "c1"), refused("send_failed"));
  gateway.release();
  loop.settle();
  ASSERT_TRUE(first.done());
  EXPECT_EQ(first.value(), queued);
  // Gives the first send's outcome, not the refusal the repeat got in between, and the gateway is
  // not called again.
  EXPECT_EQ(send("hermes", "h1", "hi", {}, "c1"), queued);
  EXPECT_EQ(gateway.submitted.size(), 1u);
}

TEST_F(MessageSenderTest, UnusableClientIDsAreNeverMatchedAndTheOldestOfTwoHundredGoesFirst) {
  reply("hi", "c1", "codex");
  // 65 characters is one too many and an empty id is none. Both sends of each pair go through,
  // which makes four messages, stored without a client id.
  for (const std::string& id : {std::string(65, 'i'), std::string()}) {
    EXPECT_EQ(send("codex", "c1", "a", {}, id), queued);
    EXPECT_EQ(send("codex", "c1", "a", {}, id), queued);
    // Empties the queue, so that the counts further down start from zero.
    store->takeQueued("codex", "c1");
  }
  EXPECT_EQ(userMessages("c1", "codex").size(), 4u);
  EXPECT_EQ(userMessages("c1", "codex").front().clientID(), std::nullopt);

  const std::string sixtyFour(64, 'k');
  EXPECT_EQ(send("codex", "c1", "b", {}, sixtyFour), queued);
  // The 64-character id and id1 to id199 make 200 remembered outcomes. The blank text is refused
  // at once, but such a refusal takes a place in the memory like any other.
  for (int i = 1; i < 200; ++i) {
    EXPECT_EQ(send("codex", "c1", "", {}, "id" + std::to_string(i)), refused("invalid_args"));
  }
  EXPECT_EQ(send("codex", "c1", "b", {}, sixtyFour), queued);  // still remembered: 200 in all
  EXPECT_EQ(store->queuedCount("codex", "c1"), 1u);
  // The 201st id pushes out the oldest. That is the 64-character one, although it was asked for
  // just before: a repeat does not make an entry younger.
  EXPECT_EQ(send("codex", "c1", "", {}, "id200"), refused("invalid_args"));
  EXPECT_EQ(send("codex", "c1", "b", {}, sixtyFour), queued);  // evicted, so sent again
  EXPECT_EQ(store->queuedCount("codex", "c1"), 2u);
}

}  // namespace
}  // namespace testing
}  // namespace velmo
