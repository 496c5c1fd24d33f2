// The bridge's reply passes over an in-memory store and a hub of fakes: what each reply comes
// to, the summary line, the change token, owed deletions, held hub calls and forgotten
// conversations.

#include "VelmoBridgeCore/Bridge/HeldCalls.h"
#include "VelmoBridgeCore/Hub/HTTPHubAnswerer.h"
#include "VelmoShared/Cloud/MessageSchema.h"
#include "VelmoShared/Cloud/ReplyRecord.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "VelmoShared/Conversations/ConversationEvent.h"
#include "tests/VelmoBridgeCore/BridgeFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>

namespace velmo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::pendingRequest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// A Mac id in the same form as macID but with another value, so a reply made for it is one this
// bridge has to leave in the store.
constexpr std::string_view otherMac = "89abcdef";

// Every hub capability of reply handling; each call is logged, and may be told to throw.
class FakeHub final : public HubAnswerer, public HubMessenger, public HubLiveTokens, public HubForgetter, public HubStarter {
 public:
  // What the next calls throw, one each, before they give their outcome.
  std::deque<std::exception_ptr> failures;
  // Stays in force until a test changes it, unlike failures, which are used up one per call.
  HubAnswerOutcome answerOutcome = HubAnswerOutcome::applied;
  // When set, start returns a refusal with this reason instead of throwing, so the bridge sees an
  // outcome and not a failed call.
  std::optional<std::string> startRefusal;
  std::vector<std::string> calls;
  std::vector<std::vector<Sealed::Bytes>> sentImages;

  // The log entry and the planned throw sit inside the coroutine body. Boost.Asio awaitables start
  // suspended, so both happen when the bridge awaits the call, not when it creates it.
  asio::awaitable<HubAnswerOutcome> answer(std::string id, VelmoAnswer) override {
    called("answer " + id);
    co_return answerOutcome;
  }
  asio::awaitable<HubSendOutcome> send(SendPayload payload) override {
    // Hands over to the other overload with an empty list, so a message without images also adds
    // one entry to sentImages.
    return send(std::move(payload), {});
  }
  asio::awaitable<HubSendOutcome> send(SendPayload payload, std::vector<Sealed::Bytes> images) override {
    // Comes before the images are stored: a send told to fail shows up in calls but leaves nothing
    // in sentImages, which therefore lists the images of successful sends alone.
    called("send " + payload.text);
    sentImages.push_back(std::move(images));
    co_return HubSendOutcome::sent(RemoteSent{});
  }
  asio::awaitable<RemoteLiveTokensAck> liveTokens(std::string keyID, LiveTokens) override {
    called("tokens " + keyID);
    co_return RemoteLiveTokensAck{};
  }
  asio::awaitable<bool> forget(std::string agent, std::string sessionID) override {
    called("forget " + agent + " " + sessionID);
    co_return true;
  }
  asio::awaitable<HubStartOutcome> start(StartPayload payload) override {
    called("start " + payload.agent);
    if (startRefusal) co_return HubStartOutcome::refused(*startRefusal);
    co_return HubStartOutcome::started(RemoteStarted{});
  }

 private:
  // Logs the call first, so failed tries can be counted too. Then it takes one entry off the
  // queue, before throwing, so that each entry affects a single call. A null entry means success:
  // with {nullptr, nullptr, error} the third call is the one that fails.
  void called(std::string call) {
    calls.push_back(std::move(call));
    if (failures.empty()) return;
    std::exception_ptr failure = failures.front();
    failures.pop_front();
    if (failure) std::rethrow_exception(failure);
  }
};

// The in-memory store as the reply store, with fetches that find the token expired and
// deletions that fail, as many times as told; its own calls are logged.
class FlakyReplies final : public ReplyStore {
 public:
  // Keeps its own pointer to the store. A test that replaces the fixture's store must also build a
  // new FlakyReplies, or the bridge would go on reading replies from the old one.
  explicit FlakyReplies(std::shared_ptr<InMemoryAlertStore> store) : store_(std::move(store)) {}

  int expiries = 0;
  int deleteFailures = 0;
  std::vector<std::string> calls;

  asio::awaitable<ReplyBatch> fetchReplies(std::optional<ReplyChangeToken> since) override {
    // The star marks a fetch that continues from a change token; a plain "fetch" reads from the
    // beginning. The tests tell a resumed read from a restarted one by this.
    calls.push_back(since ? "fetch*" : "fetch");
    // Applies with or without a token, so a count of 2 also makes the restarted fetch fail.
    if (expiries > 0) {
      --expiries;
      throw ReplyStoreError::changeTokenExpired();
    }
    co_return co_await store_->fetchReplies(std::move(since));
  }
  asio::awaitable<void> deleteReply(std::string name) override {
    calls.push_back("delete " + name);
    // Throws before the store is reached, so the record is still there and its deletion remains
    // owed.
    if (deleteFailures > 0) {
      --deleteFailures;
      throw InMemoryAlertStore::Failure();
    }
    co_await store_->deleteReply(std::move(name));
  }

 private:
  std::shared_ptr<InMemoryAlertStore> store_;
};

// A 32-byte key of one repeated value, the same on every run.
Sealed::Bytes keyBytes(std::uint8_t fill) { return Sealed::Bytes(32, fill); }

// Sets up one bridge over the fixture's store, clock and event source, with FakeHub standing in
// for every hub client. Replacements for the store, replies or hub and changes to the client flags
// must come before connect(), which copies them into the bridge's setup.
struct ReplyHandlingTest : testing::BridgeFixture {
  std::shared_ptr<FakeHub> hub = std::make_shared<FakeHub>();
  std::shared_ptr<FlakyReplies> replies = std::make_shared<FlakyReplies>(store);
  Sealed::Bytes phoneKey = keyBytes(7);
  std::string macID = "0123abcd";
  // Clients the bridge is built without.
  bool withMessenger = true;
  bool withForgetter = true;
  bool withStarter = true;

  // The bridge gets the same key that the records are sealed with, so it can open them.
  ReplyHandlingTest() { keys = {*SealingKey::make(phoneKey)}; }

  // A bridge whose first connection lists these pending requests; it reads once on connecting.
  testing::Spawned<void> connect(std::vector<VelmoRequest> pending = {pendingRequest("aaa")},
                                 std::optional<std::vector<Conversation>> conversations = std::nullopt) {
    // The same list serves as the pending requests and as all requests, so none of them looks
    // resolved when the bridge connects.
    source->script.push_back({.pending = pending, .all = pending, .conversations = std::move(conversations)});
    AlertBridge::Setup s = setup();
    s.replies = replies;
    s.answerer = hub;
    // A null client means the bridge cannot carry out that kind of reply.
    s.messenger = withMessenger ? hub : nullptr;
    s.liveTokens = hub;
    s.forgetter = withForgetter ? hub : nullptr;
    s.starter = withStarter ? hub : nullptr;
    // Replaces the bridge of an earlier round. Tests that connect in a loop cancel the old run and
    // let the loop settle first, so that no coroutine still uses the bridge being destroyed.
    bridge.emplace(loop.executor(), std::move(s));
    return loop.start(bridge->run());
  }
  // One more reply pass, with a request pending.
  void pass() { advance(AlertBridge::busyReplyInterval); }

  // Sealed `offset` away from the time of the next pass.
  ReplyRecord answer(const std::string& requestID, VelmoAnswer::Decision decision, std::string rid = ReplySchema::makeRID(),
                     std::chrono::seconds offset = 0s, std::string_view mac = "0123abcd") const {
    // pass() moves the clock forward by busyReplyInterval before the record is read, so that
    // interval is added here. The offset is then exactly the difference the bridge sees: -181s
    // gives a reply that is 181 seconds old when it is handled.
    return *ReplyRecord::make(mac, requestID, VelmoAnswer{decision, std::nullopt, std::nullopt, std::nullopt}, phoneKey,
                              clock.date() + AlertBridge::busyReplyInterval + offset, rid);
  }
  void add(const ReplyRecord& record) { store->addReply(record); }

  // Picks out the summary lines alone, since lines also holds other messages such as "replies
  // token expired". It covers everything logged since lines was last cleared.
  std::vector<std::string> summaries() const {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (line.starts_with("replies applied")) out.push_back(line);
    }
    return out;
  }
};

TEST_F(ReplyHandlingTest, TheSummaryCountsWhatEachReplyCameToWithItsReasonsInOrder) {
  auto run = connect({pendingRequest("aaa"), pendingRequest("bbb"), pendingRequest("ccc"), pendingRequest("ddd")});
  // The seven records of this pass come to: aaa and bbb applied, the first ccc a replay, the
  // second ccc and the first ddd off in time, the last ddd failed at the hub, and one for another
  // Mac.
  const ReplyRecord first = answer("aaa", VelmoAnswer::Decision::allow);
  const std::string firstRID = ReplySchema::parse(first.name())->rid;
  add(first);
  add(answer("bbb", VelmoAnswer::Decision::deny));
  add(answer("ccc", VelmoAnswer::Decision::allow, firstRID));  // the same rid again
  // This reply and the next lie 181 seconds before and after the pass. Both are dropped for their
  // time, so the limit holds in both directions.
  add(answer("ccc", VelmoAnswer::Decision::allow, ReplySchema::makeRID(), -181s));
  add(answer("ddd", VelmoAnswer::Decision::allow, ReplySchema::makeRID(), 181s));
  const ReplyRecord failing = answer("ddd", VelmoAnswer::Decision::deny);
  add(failing);
  const ReplyRecord foreign = answer("aaa", VelmoAnswer::Decision::allow, ReplySchema::makeRID(), 0s, otherMac);
  add(foreign);
  // The hub's answer to the last call is lost on the way back.
  hub->failures = {nullptr, nullptr, std::make_exception_ptr(URLError(52))};
  pass();

  // 2 + 3 + 1 makes six of the seven records; the other Mac's reply appears only in its own
  // counter. The reasons add up to the dropped count, 1 + 2 = 3.
  EXPECT_THAT(summaries(), ElementsAre("replies applied=2 dropped=3 ignored=0 failed=1 reasons=replay:1,time:2"));
  // Dropped replies never get as far as the hub, and the failed one is not sent a second time.
  EXPECT_THAT(hub->calls, ElementsAre("answer aaa", "answer bbb", "answer ddd"));
  // Everything but the other Mac's record is gone, the failed answer too.
  EXPECT_THAT(store->replyNames(), ElementsAre(foreign.name()));
  const AlertBridge::Counts counts = bridge->counts();
  EXPECT_EQ(counts.repliesApplied, 2);
  EXPECT_EQ(counts.repliesDropped, 3);
  EXPECT_EQ(counts.repliesForOtherMacs, 1);
  EXPECT_EQ(counts.hubFailures, 1);

  // A pass that reads only another Mac's reply writes no line and leaves it; the hub's refusals
  // count as ignored.
  const std::size_t before = summaries().size();
  const ReplyRecord alone = answer("bbb", VelmoAnswer::Decision::allow, ReplySchema::makeRID(), 0s, otherMac);
  add(alone);
  pass();
  EXPECT_EQ(summaries().size(), before);
  EXPECT_THAT(store->replyNames(), Contains(alone.name()));
  // Goes from 1 to 2 and not to 3: the first foreign record is still in the store, but the fetch
  // continues from the change token and does not return it again.
  EXPECT_EQ(bridge->counts().repliesForOtherMacs, 2);
  hub->answerOutcome = HubAnswerOutcome::alreadyResolved;
  add(answer("aaa", VelmoAnswer::Decision::allow));
  pass();
  EXPECT_EQ(summaries().back(), "replies applied=0 dropped=0 ignored=1 failed=0");
  run.cancel();
  loop.settle();
}

TEST_F(ReplyHandlingTest, AnExpiredTokenStartsThePassOverOnceFromTheBeginning) {
  struct Case {
    int expiries;
    std::vector<std::string> fetches;  // of the pass after the token expired
    bool handled;                      // in that pass
  };
  // With one expiry the restarted fetch succeeds and the reply is handled in the same pass. With
  // two the restarted fetch fails as well, and the pass ends without a third try.
  for (const Case& c : {Case{1, {"fetch*", "fetch"}, true}, Case{2, {"fetch*", "fetch"}, false}}) {
    SCOPED_TRACE(c.expiries);
    lines.clear();
    // The store comes first, because FlakyReplies takes its pointer when it is built.
    store = std::make_shared<InMemoryAlertStore>();
    replies = std::make_shared<FlakyReplies>(store);
    hub = std::make_shared<FakeHub>();
    auto run = connect();
    // The read on connecting has no token yet. It leaves one behind, which is why the next pass
    // begins with "fetch*".
    ASSERT_THAT(replies->calls, ElementsAre("fetch"));
    replies->calls.clear();
    add(answer("aaa", VelmoAnswer::Decision::allow));
    replies->expiries = c.expiries;
    pass();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "replies token expired"), c.expiries);
    // Compares the first two calls alone, since a pass that handles the reply goes on to log its
    // deletion.
    EXPECT_EQ(std::vector<std::string>(replies->calls.begin(), replies->calls.begin() + 2), c.fetches);
    EXPECT_EQ(hub->calls.size(), c.handled ? 1u : 0u);
    if (!c.handled) {
      // The next pass reads from the beginning.
      replies->calls.clear();
      pass();
      // The expired token was thrown away and not kept for later, or this would be "fetch*".
      EXPECT_EQ(replies->calls.front(), "fetch");
      EXPECT_THAT(hub->calls, ElementsAre("answer aaa"));
    }
    // Holds for both cases: the pass that expired twice wrote no summary line of its own.
    EXPECT_THAT(summaries(), ElementsAre("replies applied=1 dropped=0 ignored=0 failed=0"));
    run.cancel();
    loop.settle();
  }
}

TEST_F(ReplyHandlingTest, AnOwedDeletionComesBeforeTheNextFetchAndAFailedOneEndsThePass) {
  auto run = connect();
  const ReplyRecord record = answer("aaa", VelmoAnswer::Decision::allow);
  add(record);
  replies->deleteFailures = 1;
  pass();
  // The reply counts as applied because the hub took it. The failed deletion is counted
  // separately, as a store failure.
  EXPECT_THAT(summaries(), ElementsAre("replies applied=1 dropped=0 ignored=0 failed=0"));
  EXPECT_EQ(bridge->counts().storeFailures, 1);
  EXPECT_THAT(store->replyNames(), ElementsAre(record.name()));

  // The retry fails too: one line, and no fetch.
  replies->calls.clear();
  replies->deleteFailures = 1;
  pass();
  // The owed deletion is tried first, and its failure stops the pass before it fetches.
  EXPECT_THAT(replies->calls, ElementsAre("delete " + record.name()));
  EXPECT_EQ(lines.back(), "reply delete failed: InMemoryAlertStore.Failure 0");
  EXPECT_EQ(bridge->counts().storeFailures, 2);

  replies->calls.clear();
  pass();
  // Once the deletion succeeds the same pass goes on to fetch, still from its token.
  EXPECT_THAT(replies->calls, ElementsAre("delete " + record.name(), "fetch*"));
  EXPECT_THAT(store->replyNames(), IsEmpty());
  // The record outlived two passes in the store, yet the answer went to the hub only once.
  EXPECT_THAT(hub->calls, ElementsAre("answer aaa"));
  run.cancel();
  loop.settle();
}

TEST_F(ReplyHandlingTest, AMessageWithALargeImageReachesTheMessengerByteForByte) {
  auto run = connect();
  Sealed::Bytes image(1'200'001);
  // The second term shifts the pattern every 977 bytes, so it does not simply repeat every 256 and
  // parts joined in the wrong order would show.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + i / 977);
  image[0] = 0xFF;
  image[1] = 0xD8;
  image[2] = 0xFF;
  const auto records = ReplyRecord::makeSendRecords(macID, "claude", "s1", "look", std::vector<Sealed::Bytes>{image},
                                                    phoneKey, clock.date(), ReplySchema::makeRID());
  ASSERT_TRUE(records);
  // Three image parts and the message record, which comes last in the list.
  ASSERT_EQ(records->size(), 4u);
  // The message before its parts, the parts over two passes.
  add(records->back());
  add((*records)[0]);
  pass();
  // The message and one of its three parts are here, so it has to wait; nothing is sent with
  // images missing.
  EXPECT_THAT(hub->calls, IsEmpty());
  add((*records)[1]);
  add((*records)[2]);
  pass();
  ASSERT_THAT(hub->calls, ElementsAre("send look"));
  ASSERT_EQ(hub->sentImages.front().size(), 1u);
  // The three parts arrive as a single image, equal in every byte.
  EXPECT_TRUE(hub->sentImages.front()[0] == image);
  EXPECT_THAT(store->replyNames(), IsEmpty());
  EXPECT_EQ(bridge->counts().sendsApplied, 1);
  // Sends show in the summary only through failures and drops.
  EXPECT_THAT(summaries(), IsEmpty());
  run.cancel();
  loop.settle();
}

TEST_F(ReplyHandlingTest, ADecisionWithoutItsHubClientIsDroppedWithoutAReason) {
  // The flags are read in connect(), so they must be cleared before it.
  withMessenger = false;
  withForgetter = false;
  withStarter = false;
  auto run = connect();
  add(*ReplyRecord::makeSend(macID, "claude", "s1", "hi", phoneKey, clock.date(), ReplySchema::makeRID()));
  add(*ReplyRecord::makeForget(macID, "claude", "s1", phoneKey, clock.date(), ReplySchema::makeRID()));
  add(*ReplyRecord::makeStart(macID, "claude", "/tmp", "go", phoneKey, clock.date(), ReplySchema::makeRID()));
  pass();
  // All three replies are dropped, and the line ends without a "reasons=" part, unlike drops for
  // replay or time.
  EXPECT_THAT(summaries(), ElementsAre("replies applied=0 dropped=3 ignored=0 failed=0"));
  EXPECT_THAT(hub->calls, IsEmpty());
  // A reply that cannot be carried out is still deleted, so it does not come back at later passes.
  EXPECT_THAT(store->replyNames(), IsEmpty());
  run.cancel();
  loop.settle();
}

TEST_F(ReplyHandlingTest, TokensAndStartsCountInTheirOwnCountersAndARefusedStartIsLogged) {
  auto run = connect();
  hub->startRefusal = "start_disabled";
  LiveTokens tokens;
  tokens.activity = std::string(32, 'a');
  tokens.updatedAt = 1;
  add(*ReplyRecord::makeLiveTokens(macID, tokens, phoneKey, clock.date(), ReplySchema::makeRID()));
  add(*ReplyRecord::makeStart(macID, "claude", "/tmp", "go", phoneKey, clock.date(), ReplySchema::makeRID()));
  pass();
  // The tokens are passed on under the id of the key that opened the reply, here the fixture's
  // only key.
  EXPECT_THAT(hub->calls, ElementsAre("tokens " + keys.front().keyID(), "start claude"));
  EXPECT_THAT(lines, Contains("start refused by the hub: start_disabled"));
  EXPECT_EQ(bridge->counts().liveTokensForwarded, 1);
  // A refusal is a finished outcome: it has its own counter, the record is deleted and the start
  // is not tried again.
  EXPECT_EQ(bridge->counts().startsRefused, 1);
  EXPECT_THAT(summaries(), IsEmpty());
  EXPECT_THAT(store->replyNames(), IsEmpty());
  run.cancel();
  loop.settle();
}

// Hub calls that failed before anything was sent.

TEST_F(ReplyHandlingTest, AnAnswerThatNeverReachedTheHubIsKeptAndTriedAgain) {
  struct Case {
    const char* name;
    std::exception_ptr failure;
    // Whether the bridge holds the call and its record for another try.
    bool kept;
  };
  // What decides is whether the hub may have seen the answer. The first three failures happen
  // before anything is sent, so trying again cannot answer twice. After the last two the hub may
  // already have acted, so the answer is given up.
  const std::vector<Case> cases = {
      {"no token", std::make_exception_ptr(HTTPHubAnswerer::AnswerError::noToken()), true},
      {"no connection", std::make_exception_ptr(URLError(7)), true},
      {"another user's socket on the port", std::make_exception_ptr(URLError(URLError::Peer{"127.0.0.1", 4750, true})), true},
      {"lost after sending", std::make_exception_ptr(URLError(52)), false},
      {"an unexpected status", std::make_exception_ptr(HTTPHubAnswerer::AnswerError::status(500)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    store = std::make_shared<InMemoryAlertStore>();
    replies = std::make_shared<FlakyReplies>(store);
    hub = std::make_shared<FakeHub>();
    auto run = connect();
    const ReplyRecord record = answer("aaa", VelmoAnswer::Decision::allow);
    add(record);
    hub->failures = {c.failure};
    pass();
    // A held call counts as failed at each pass that tries it, just like one that is given up.
    EXPECT_THAT(summaries(), ElementsAre("replies applied=0 dropped=0 ignored=0 failed=1"));
    EXPECT_EQ(store->replyNames().size(), c.kept ? 1u : 0u);

    // The phone's copy comes round again while the hub is still away: a kept one is not judged
    // twice, a sent one is a replay.
    add(record);
    hub->failures = {c.failure};
    pass();
    EXPECT_EQ(summaries().back(), c.kept ? "replies applied=0 dropped=0 ignored=0 failed=1"
                                         : "replies applied=0 dropped=1 ignored=0 failed=0 reasons=replay:1");
    EXPECT_EQ(store->replyNames().size(), c.kept ? 1u : 0u);

    // In the cases that are not kept, the replay was dropped before any hub call, so its planned
    // failure is still queued and has to be cleared here.
    hub->failures.clear();
    pass();
    // A kept answer is called three times, failing twice and then succeeding; the others are
    // called once and never again.
    EXPECT_EQ(hub->calls.size(), c.kept ? 3u : 1u);
    if (c.kept) {
      EXPECT_EQ(summaries().back(), "replies applied=1 dropped=0 ignored=0 failed=0");
    }
    EXPECT_THAT(store->replyNames(), IsEmpty());
    EXPECT_EQ(bridge->counts().hubFailures, c.kept ? 2 : 1);
    run.cancel();
    loop.settle();
  }
}

TEST_F(ReplyHandlingTest, AKeptCallIsGivenUpAfterItsLifetimeOrWhenPushedOut) {
  auto run = connect();
  const ReplyRecord old = answer("aaa", VelmoAnswer::Decision::allow);
  add(old);
  // More failures than there are passes in the lifetime, so the hub stays away throughout this
  // part.
  for (int i = 0; i < 1000; ++i) hub->failures.push_back(std::make_exception_ptr(URLError(7)));
  pass();
  // Tried at every pass up to 900 s after it first failed, then given up and deleted.
  advance(HeldCalls::lifetime);
  // At exactly the lifetime the call is still held and tried; it takes one more pass to go beyond
  // it.
  EXPECT_THAT(store->replyNames(), ElementsAre(old.name()));
  EXPECT_EQ(summaries().back(), "replies applied=0 dropped=0 ignored=0 failed=1");
  pass();
  // Giving up counts as a drop without a reason. With failed=0, the hub was not tried once more
  // before that.
  EXPECT_EQ(summaries().back(), "replies applied=0 dropped=1 ignored=0 failed=0");
  EXPECT_THAT(store->replyNames(), IsEmpty());
  const std::size_t tries = hub->calls.size();
  pass();
  EXPECT_EQ(hub->calls.size(), tries);

  // 501 answers that cannot be sent: the first makes room for the last.
  hub->failures.assign(501, std::make_exception_ptr(HTTPHubAnswerer::AnswerError::noToken()));
  std::vector<ReplyRecord> many;
  for (int i = 0; i < 501; ++i) {
    // Each answer gets a fresh rid by default, so 501 answers to the same request are not taken
    // for replays.
    many.push_back(answer("aaa", VelmoAnswer::Decision::allow));
    add(many.back());
  }
  pass();
  // All 501 calls fail and are to be held, but there is room for 500. The oldest is pushed out, so
  // it counts in both failed and dropped.
  EXPECT_EQ(summaries().back(), "replies applied=0 dropped=1 ignored=0 failed=501");
  EXPECT_EQ(store->replyNames().size(), 500u);
  EXPECT_THAT(store->replyNames(), Not(Contains(many.front().name())));
  run.cancel();
  loop.settle();
}

TEST_F(ReplyHandlingTest, AReadyMessageKeepsItsImagesWhileItWaitsForTheHub) {
  auto run = connect();
  Sealed::Bytes image = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};
  const auto records = ReplyRecord::makeSendRecords(macID, "claude", "s1", "see", std::vector<Sealed::Bytes>{image},
                                                    phoneKey, clock.date(), ReplySchema::makeRID());
  ASSERT_TRUE(records);
  // Adds the image part first and the message last, so everything is there for a single pass.
  for (const ReplyRecord& record : *records) add(record);
  hub->failures = {std::make_exception_ptr(URLError(7))};
  pass();
  // The part went when the assembly took it; the message record waits with the call.
  EXPECT_THAT(store->replyNames(), ElementsAre(records->back().name()));
  pass();
  EXPECT_THAT(hub->calls, ElementsAre("send see", "send see"));
  // Two calls but one entry, because the failed send stored no images. The second try has to take
  // them from the held call, as the part's record is already gone from the store.
  EXPECT_EQ(hub->sentImages, std::vector<std::vector<Sealed::Bytes>>{{image}});
  EXPECT_THAT(store->replyNames(), IsEmpty());
  EXPECT_EQ(bridge->counts().sendsApplied, 1);
  run.cancel();
  loop.settle();
}

// Forgotten conversations.

struct ForgottenNames {
  // The names of the three records that one conversation can have in the store.
  std::string snapshot, message, status;
};

// Dereferences each name unchecked, so the ids passed in must be ones the schemas accept.
ForgottenNames namesOf(const std::string& macID, const std::string& agent, const std::string& sessionID) {
  return {*SnapshotSchema::recordName(macID, agent, sessionID), *MessageSchema::recordName(macID, agent, sessionID),
          *StatusSchema::recordName(macID, agent, sessionID)};
}

// The conversation records the store was asked to delete.
std::vector<std::string> deletions(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& call : calls) {
    // Leaves out the deletions of reply records, whose names begin with "ans.". The 7 is the
    // length of "delete ", so what remains is the bare record name.
    if (call.starts_with("delete ") && !call.starts_with("delete ans.")) out.push_back(call.substr(7));
  }
  return out;
}

TEST_F(ReplyHandlingTest, AForgottenConversationsRecordsAreDeletedInAscendingOrder) {
  const ForgottenNames mirrored = namesOf(macID, "claude", "s1");
  // The store starts out holding the three records, as if they had been mirrored before this
  // bridge ran.
  store = std::make_shared<InMemoryAlertStore>(std::vector<AlertRecord>{},
                                               std::set<std::string>{mirrored.snapshot, mirrored.message, mirrored.status});
  replies = std::make_shared<FlakyReplies>(store);
  const std::vector<std::string> ascending = {mirrored.snapshot, mirrored.message, mirrored.status};

  // From the phone: the hub forgets it, and the pass ends with a sync pass that deletes.
  auto run = connect();
  add(*ReplyRecord::makeForget(macID, "claude", "s1", phoneKey, clock.date(), ReplySchema::makeRID()));
  pass();
  EXPECT_THAT(hub->calls, ElementsAre("forget claude s1"));
  // The log also has the deletion of the forget reply itself, which deletions() filters out.
  EXPECT_EQ(deletions(store->calls()), ascending);
  EXPECT_EQ(bridge->counts().forgottenDeleted, 3);
  EXPECT_EQ(bridge->counts().forgetsApplied, 1);

  // From the hub's stream, twice, for a conversation that was never mirrored: no store call.
  const std::size_t before = store->calls().size();
  const std::string forgotten = VelmoJSON::encode(ConversationForgottenEvent("claude", "s2").toJSON());
  source->feed->yield(SSEItem::event(std::string(ConversationForgottenEvent::name), forgotten));
  source->feed->yield(SSEItem::event(std::string(ConversationForgottenEvent::name), forgotten));
  loop.settle();
  EXPECT_EQ(deletions(std::vector<std::string>(store->calls().begin() + before, store->calls().end())).size(), 0u);
  EXPECT_EQ(bridge->counts().forgottenDeleted, 3);
  run.cancel();
  loop.settle();
}

TEST_F(ReplyHandlingTest, AFailedDeletionOfAForgottenRecordIsTriedAgainAtTheNextPass) {
  const ForgottenNames mirrored = namesOf(macID, "claude", "s1");
  // Only the message record exists, so it is the only one of the three names that should be
  // deleted.
  store = std::make_shared<InMemoryAlertStore>(std::vector<AlertRecord>{}, std::set<std::string>{mirrored.message});
  replies = std::make_shared<FlakyReplies>(store);
  auto run = connect();
  // Set after connecting, so the failure hits the deletion and not a store call made while the
  // bridge starts.
  store->failNext(1);
  const std::string forgotten = VelmoJSON::encode(ConversationForgottenEvent("claude", "s1").toJSON());
  source->feed->yield(SSEItem::event(std::string(ConversationForgottenEvent::name), forgotten));
  loop.settle();
  EXPECT_EQ(lines.back(), "store delete failed: InMemoryAlertStore.Failure 0");
  EXPECT_THAT(store->foreignNames(), Contains(mirrored.message));

  // A ping carries no news of the conversation, but it is enough to bring on the next pass, which
  // retries what is owed.
  source->feed->yield(SSEItem::comment("ping"));
  loop.settle();
  EXPECT_THAT(store->foreignNames(), IsEmpty());
  // One failed try and one that worked, both for the same name; the snapshot and status names were
  // never asked for.
  EXPECT_THAT(deletions(store->calls()), ElementsAre(mirrored.message, mirrored.message));
  EXPECT_EQ(bridge->counts().forgottenDeleted, 1);
  EXPECT_EQ(bridge->counts().storeFailures, 1);
  run.cancel();
  loop.settle();
}

}  // namespace
}  // namespace velmo
