// The bridge over a store that asks it to wait, as the cloud's web services do (THROTTLED with
// a retryAfter): the wait is one line, a pass inside it sends nothing and counts nothing, and
// the pass at its end does the work; a pass's deletions and saves go out together.

#include "Platform/Cloud/CloudError.h"
#include "VelmoShared/Cloud/ReplyRecord.h"
#include "VelmoShared/Cloud/ReplySchema.h"
#include "tests/VelmoBridgeCore/BridgeFixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velmo {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::pendingRequest;

// The in-memory store behind a gate that works as the web services database does: the call
// told to be throttled fails with the service's wait, and until the wait has passed every call
// is refused unsent, never reaching the store. Batches are kept as they come.
class ThrottledStore final : public AlertStore, public ReplyStore {
 public:
  ThrottledStore(std::shared_ptr<InMemoryAlertStore> inner, Clock& clock) : inner_(std::move(inner)), clock_(clock) {}

  // The `n`-th call from now asks for `wait`.
  void throttle(int n, Clock::duration wait) {
    countdown_ = n;
    wait_ = wait;
  }
  std::vector<std::string> batches;  // "save a,b / delete c" and "delete replies a,b"

  asio::awaitable<void> save(AlertRecord record) override {
    gate();
    co_await inner_->save(std::move(record));
  }
  asio::awaitable<void> deleteRecord(std::string name) override {
    gate();
    co_await inner_->deleteRecord(std::move(name));
  }
  asio::awaitable<std::map<std::string, KeyIDs>> listAlerts() override {
    gate();
    co_return co_await inner_->listAlerts();
  }
  asio::awaitable<BatchResult> modify(std::vector<AlertRecord> saving, std::vector<std::string> deleting) override {
    std::string saves, deletions;
    for (const AlertRecord& record : saving) saves += (saves.empty() ? "" : ",") + record.name();
    for (const std::string& name : deleting) deletions += (deletions.empty() ? "" : ",") + name;
    batches.push_back("save " + saves + " / delete " + deletions);
    BatchResult result;
    try {
      gate();
    } catch (...) {
      result.saved.assign(saving.size(), std::current_exception());
      result.deleted.assign(deleting.size(), std::current_exception());
      co_return result;
    }
    for (AlertRecord& record : saving) {
      co_await inner_->save(std::move(record));
      result.saved.push_back(nullptr);
    }
    for (std::string& name : deleting) {
      co_await inner_->deleteRecord(std::move(name));
      result.deleted.push_back(nullptr);
    }
    co_return result;
  }
  asio::awaitable<ReplyBatch> fetchReplies(std::optional<ReplyChangeToken> since) override {
    gate();
    co_return co_await inner_->fetchReplies(std::move(since));
  }
  asio::awaitable<void> deleteReply(std::string name) override {
    gate();
    co_await inner_->deleteReply(std::move(name));
  }
  asio::awaitable<std::vector<std::exception_ptr>> deleteReplies(std::vector<std::string> names) override {
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
    batches.push_back("delete replies " + joined);
    try {
      gate();
    } catch (...) {
      co_return std::vector<std::exception_ptr>(names.size(), std::current_exception());
    }
    for (std::string& name : names) co_await inner_->deleteReply(std::move(name));
    co_return std::vector<std::exception_ptr>(names.size(), nullptr);
  }

 private:
  void gate() {
    const Clock::time_point now = clock_.now();
    if (now < until_) {
      throw CloudError(CloudErrorCode::zoneBusy, "waiting")
          .waiting(std::chrono::ceil<std::chrono::seconds>(until_ - now), true);
    }
    if (countdown_ > 0 && --countdown_ == 0) {
      until_ = now + wait_;
      throw CloudError(CloudErrorCode::zoneBusy, "THROTTLED").waiting(std::chrono::ceil<std::chrono::seconds>(wait_));
    }
  }

  std::shared_ptr<InMemoryAlertStore> inner_;
  Clock& clock_;
  int countdown_ = 0;
  Clock::duration wait_{};
  Clock::time_point until_{};
};

struct StoreWaitTest : testing::BridgeFixture {
  std::shared_ptr<ThrottledStore> gated = std::make_shared<ThrottledStore>(store, clock);
  std::shared_ptr<testing::RecordingAnswerer> answerer = std::make_shared<testing::RecordingAnswerer>();
  Sealed::Bytes phoneKey = Sealed::Bytes(32, 7);
  std::string macID = "0123abcd";

  StoreWaitTest() { keys = {*SealingKey::make(phoneKey)}; }

  testing::Spawned<void> connect(std::vector<VelmoRequest> pending) {
    source->script.push_back({.pending = pending, .all = pending});
    AlertBridge::Setup s = setup();
    s.store = gated;
    s.replies = gated;
    s.answerer = answerer;
    s.clock = &clock;
    bridge.emplace(loop.executor(), std::move(s));
    return loop.start(bridge->run());
  }
  void addAnswer(const std::string& id) {
    store->addReply(*ReplyRecord::make(macID, id, VelmoAnswer{VelmoAnswer::Decision::allow, {}, {}, {}}, phoneKey,
                                       clock.date(), ReplySchema::makeRID()));
  }
  std::vector<std::string> failures() const {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
      if (line.find(" failed: ") != std::string::npos) out.push_back(line);
    }
    return out;
  }
};

TEST_F(StoreWaitTest, AWaitIsOneLineNothingGoesOutInsideItAndThePassAtItsEndDoesTheWork) {
  // The connection's listing goes through; the save after it is throttled for 5 s.
  gated->throttle(2, 5s);
  auto run = connect({pendingRequest("aaa")});
  loop.settle();
  EXPECT_THAT(failures(), ElementsAre("store save failed: CKErrorDomain 23"));
  EXPECT_EQ(bridge->counts().storeFailures, 1);
  const std::size_t reached = store->calls().size();

  // Inside the wait: a new request, a reply from the phone, the reply timer's ticks.
  source->feed->yield(testing::requestEvent("request.created", pendingRequest("bbb")));
  addAnswer("aaa");
  advance(4s);
  EXPECT_EQ(store->calls().size(), reached);
  EXPECT_THAT(failures(), ElementsAre("store save failed: CKErrorDomain 23"));
  EXPECT_EQ(bridge->counts().storeFailures, 1);
  EXPECT_THAT(answerer->answered, IsEmpty());

  // The wait's end, between two ticks, brings a pass that saves both and reads the reply.
  clock.advance(1s);
  loop.settle();
  EXPECT_TRUE(store->records().contains("req.0123abcd.aaa"));
  EXPECT_TRUE(store->records().contains("req.0123abcd.bbb"));
  EXPECT_THAT(answerer->answered, ElementsAre("aaa"));
  EXPECT_THAT(store->replyNames(), IsEmpty());
  EXPECT_THAT(failures(), ElementsAre("store save failed: CKErrorDomain 23"));
  run.cancel();
  loop.settle();
}

// One batch for the plan of a pass, and one for the replies a pass handled, whatever their number.
TEST_F(StoreWaitTest, APassSendsItsSavesAndDeletionsTogether) {
  auto run = connect({pendingRequest("aaa"), pendingRequest("bbb"), pendingRequest("ccc")});
  loop.settle();
  for (const char* id : {"aaa", "bbb", "ccc"}) addAnswer(id);
  advance(AlertBridge::busyReplyInterval);
  EXPECT_THAT(answerer->answered, ElementsAre("aaa", "bbb", "ccc"));
  ASSERT_EQ(gated->batches.size(), 2u);
  EXPECT_EQ(gated->batches[0], "save req.0123abcd.aaa,req.0123abcd.bbb,req.0123abcd.ccc / delete ");
  EXPECT_THAT(gated->batches[1], ::testing::StartsWith("delete replies ans.0123abcd.aaa."));
  EXPECT_EQ(std::count(gated->batches[1].begin(), gated->batches[1].end(), ','), 2);
  EXPECT_THAT(store->replyNames(), IsEmpty());

  // The hub resolves two: one pass deletes both records.
  source->feed->yield(testing::requestEvent("request.resolved", pendingRequest("aaa")));
  source->feed->yield(testing::requestEvent("request.resolved", pendingRequest("bbb")));
  gated->throttle(1, 1s);  // the first of the two passes meets a wait
  loop.settle();
  advance(2s);
  EXPECT_EQ(gated->batches.back(), "save  / delete req.0123abcd.aaa,req.0123abcd.bbb");
  EXPECT_THAT(store->records(), ElementsAre(::testing::Key("req.0123abcd.ccc")));
  run.cancel();
  loop.settle();
}

}  // namespace
}  // namespace velmo
