/*
 * Keeps the menu app's state on the main thread and feeds it from a hub loop on an I/O thread. The
 * loop connects, loads the waiting requests and follows the event stream; each change travels as a
 * `Handover` through the `main` executor to `take`, which updates the fields. Answers, phone tests
 * and presence questions go out through `callHub`, and their results come back by the same
 * executor. Work that returns late is caught by two guards: a run's `stopped` flag and the model's
 * `alive_` token.
 */
#include "VelmoMacUI/Model/MacModel.h"

#include "Platform/Desktop/Sound/SoundChime.h"
#include "Platform/Desktop/UserDefaults.h"
#include "Platform/Presence/PresenceSource.h"
#include "Platform/Presence/SampledPresence.h"
#include "Platform/Presence/SystemPresence.h"
#include "Platform/System/ErrorCause.h"
#include "VelmoBridgeCore/Concurrency/Sleep.h"
#include "VelmoBridgeCore/Hub/HTTPHubAnswerer.h"
#include "VelmoBridgeCore/Hub/HTTPHubEventSource.h"
#include "VelmoBridgeCore/Hub/HubEvent.h"
#include "VelmoBridgeCore/Log/ErrorText.h"
#include "VelmoMacUI/MenuBar/MacL10nPairing.h"
#include "VelmoMacUI/MenuBar/MacL10nRequests.h"
#include "VelmoMacUI/Model/HubCall.h"
#include "VelmoMacUI/Model/NoHub.h"
#include "VelmoMacUI/Setup/AgentFiles.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Pairing/PairingLink.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoShared/Text/Text.h"
#include "VelmoShared/Velmo.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <future>
#include <thread>
#include <variant>

namespace velmo {
namespace asio = boost::asio;

// One run of the hub loop, from start() to stop().
struct MacModel::Run {
  // Main thread: set by stop(); whatever the run hands over after that is dropped.
  bool stopped = false;
  // I/O thread: the coroutine's cancellation, and whether it was asked for.
  asio::cancellation_signal signal;
  // The signal does not remember an emit; this flag does, for code that asks later.
  bool cancelled = false;
};

// One change on its way from the loop to the model: the list loaded after connecting, a single
// stream event, or `Lost` when a connection failed or ended.
struct MacModel::Handover {
  struct Lost {};
  std::variant<std::vector<VelmoRequest>, HubEvent, Lost> value;
};

namespace {

// Decides what `connected` and `add` let into `pending_`. Notices, tests and requests that are no
// longer pending stay out, and so out of the icon's number.
bool isPendingAsk(const VelmoRequest& request) {
  return request.state == VelmoRequest::State::pending &&
         (request.kind == VelmoRequest::Kind::permission || request.kind == VelmoRequest::Kind::question);
}

// Stable, so requests created at the same moment keep the order they came in.
void sortByCreation(std::vector<VelmoRequest>& requests) {
  std::stable_sort(requests.begin(), requests.end(),
                   [](const VelmoRequest& a, const VelmoRequest& b) { return a.createdAt < b.createdAt; });
}

// An id that is not in the list changes nothing, so a resolved event for a request the model does
// not hold needs no check of its own.
void removeID(std::vector<VelmoRequest>& requests, const std::string& id) {
  std::erase_if(requests, [&id](const VelmoRequest& request) { return request.id == id; });
}

// The hub calls the model makes, each holding its client for as long as the call runs.
asio::awaitable<HubAnswerOutcome> answerWith(std::shared_ptr<HubAnswerer> answerer, std::string id, VelmoAnswer answer) {
  // Thrown inside the coroutine, so it takes the path of any failed call: `callHubThenMain` turns
  // it into nullopt, and `finishAnswer` reports the answer as failed.
  if (!answerer) throw NoHub::Absent();
  const HubAnswerOutcome outcome = co_await answerer->answer(std::move(id), std::move(answer));
  co_return outcome;
}

asio::awaitable<VelmoRequest> testWith(std::shared_ptr<HubTestSender> tester, std::string keyID) {
  VelmoRequest reply = co_await tester->sendTest(std::move(keyID));
  co_return reply;
}

asio::awaitable<std::map<std::string, Date>> presenceWith(std::shared_ptr<HubOnboarding> onboarding) {
  std::map<std::string, Date> seen = co_await onboarding->presence();
  co_return seen;
}

asio::awaitable<bool> sleepWith(Sleep sleep, Clock::duration span) {
  const bool slept = co_await sleep(span);
  co_return slept;
}

std::optional<UpdateCheckLine> checkLine(const Updater::CheckResult& result) {
  using R = Updater::CheckResult;
  return std::visit(
      [](const auto& value) -> std::optional<UpdateCheckLine> {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, R::Rejected>) {
          return UpdateCheckLine::failed;
        } else if constexpr (std::is_same_v<T, R::Staged>) {
          // A staged update clears the check's line; its version is shown through `noteUpdate`
          // instead.
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, R::WaitingForDownload>) {
          return UpdateCheckLine::downloading;
        } else {
          // Whatever is not one of the three alternatives named above reads as up to date, so a
          // new kind of result lands here unless it gets a branch.
          return UpdateCheckLine::upToDate;
        }
      },
      result.value);
}

// The live model's I/O thread: its clients are made, called and destroyed there.
class IOThread {
 public:
  IOThread() : thread_([this] { io.run(); }) {}
  ~IOThread() {
    // What is still posted runs first: the clients' deletion among it.
    work_.reset();
    // The destructor has to run on another thread than this one, since a thread cannot join
    // itself.
    thread_.join();
  }
  IOThread(const IOThread&) = delete;
  IOThread& operator=(const IOThread&) = delete;

  // An object made on the I/O thread and deleted there once the last owner lets it go.
  template <typename T, typename Make>
  std::shared_ptr<T> make(Make make) {
    // The caller blocks until the object exists, which is why the posted step may capture these
    // locals by reference. Called on the I/O thread itself, this would wait for a step that the
    // same thread has yet to run.
    std::promise<T*> made;
    asio::post(io, [&] {
      try {
        made.set_value(new T(make()));
      } catch (...) {
        // An exception from `make` is carried over to the caller, where `get` rethrows it. Left
        // uncaught here it would leave `io.run()` and end the process.
        made.set_exception(std::current_exception());
      }
    });
    T* object = made.get_future().get();
    // The deleter holds a bare `this`, so the last owner has to let the object go while the
    // `IOThread` still stands.
    return std::shared_ptr<T>(object, [this](T* gone) { asio::post(io, [gone] { delete gone; }); });
  }

  asio::io_context io{1};

 private:
  // Without this guard `run` would return as soon as it found nothing to do, and later posts would
  // wait for nobody.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io);
  // Declared last: members are built in order of declaration, so the context and its guard exist
  // before the thread starts to use them.
  std::thread thread_;
};

}  // namespace

// The hub loop on the I/O thread; it hands every change over and touches no model.
struct MacModelHubLoop {
  using Run = MacModel::Run;
  using Handover = MacModel::Handover;
  using Deliver = std::function<void(Handover)>;

  // GCC 12 miscompiles a co_await inside the condition of an if whose branch leaves the
  // coroutine; every result is taken into a local first.
  static asio::awaitable<bool> stopped(const Run& run) {
    // Either sign is enough: the flag that `end` sets, or the cancellation state the signal has
    // left in the coroutine.
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    co_return run.cancelled || state.cancelled() != asio::cancellation_type::none;
  }

  // Connects, loads, follows the stream; after each failure waits on the reconnect ladder. The
  // stream is opened before the list is read, so an event during the load waits in it and comes
  // after the list. Why the hub went offline goes to `log`, a cause said once until a connection
  // works again.
  static asio::awaitable<void> follow(std::shared_ptr<Run> run, std::shared_ptr<HubEventSource> source, Sleep sleep,
                                      Deliver deliver, MacModel::Dependencies::Log log) {
    constexpr auto& delays = reconnectDelays;
    std::size_t failures = 0;
    std::string said;
    const auto say = [&said, &log](std::string line) {
      if (!log || line == said) return;
      said = std::move(line);
      log(said);
    };
    for (;;) {
      const bool ended = co_await stopped(*run);
      if (ended) co_return;

      std::optional<SSEItemStream> events;
      std::vector<VelmoRequest> loaded;
      std::exception_ptr failure;
      try {
        events.emplace(co_await source->connect());
        loaded = co_await source->pendingRequests();
      } catch (...) {
        // Only stored here: C++ allows no co_await inside a handler, and both the check and the
        // wait below need one.
        failure = std::current_exception();
      }
      if (failure) {
        // The stream may have opened before the list failed; it is dropped now rather than held
        // through the wait.
        events.reset();
        // A cancelled call can fail like a broken one, so this is asked before anything is logged
        // or handed over as a lost hub.
        const bool endedNow = co_await stopped(*run);
        if (endedNow) co_return;
        say("app: " + hubFailureLine(failure));
        deliver(Handover{Handover::Lost{}});
        // `failures` counts the failures in a row and is capped at the last rung. The first finds
        // 0 and waits `delays[0]`, the second waits `delays[1]`, and once the ladder is used up
        // every further one waits its last delay.
        const bool waited = co_await sleep(delays[std::min(failures, delays.size() - 1)]);
        if (!waited) co_return;
        ++failures;
        continue;
      }

      said.clear();
      deliver(Handover{std::move(loaded)});
      std::exception_ptr lost;
      try {
        for (;;) {
          std::optional<SSEItem> item = co_await events->next();
          // No item means the stream ended in the ordinary way. It leads to the same `Lost` as an
          // exception, only with another log line.
          if (!item) break;
          // An item that does not decode to a hub event is skipped, and the stream goes on.
          if (auto event = HubEvent::decode(*item)) {
            deliver(Handover{std::move(*event)});
          }
        }
      } catch (...) {
        // A stream that fails is lost like one that ends.
        lost = std::current_exception();
      }
      events.reset();
      const bool endedNow = co_await stopped(*run);
      if (endedNow) co_return;
      say(lost ? "app: hub stream ended: " + errorText(lost) : std::string("app: hub stream ended"));
      deliver(Handover{Handover::Lost{}});
      // A connection that worked starts the ladder again.
      const bool waited = co_await sleep(delays.front());
      if (!waited) co_return;
      // The first delay has just been spent, so the count starts at 1: if the next connect fails,
      // it waits `delays[1]`, not `delays[0]` a second time.
      failures = 1;
    }
  }
};

MacModel::MacModel(Dependencies dependencies, Executors executors)
    : dependencies_(std::move(dependencies)), executors_(std::move(executors)) {
  // An empty build counts as none, so `versionLine` gives the version alone instead of adding
  // empty brackets.
  if (dependencies_.build && dependencies_.build->empty()) dependencies_.build.reset();
  // A setting that was never stored counts as on.
  if (dependencies_.defaults) soundsOn_ = dependencies_.defaults->boolean(soundsKey).value_or(true);
}

MacModel::~MacModel() {
  // Ends the run without the notification `stop` would send, so no observer is called about a
  // model that is being torn down.
  endLoop();
  // Its timer must not outlive the clock it waits on.
  end(updateWait_);
}

// Builds the model on the real hub. The HTTP clients live on a thread of their own, and one
// `HTTPHubAnswerer` serves as answerer, tester and onboarding. `adjust`, when given, may change
// any dependency before the model is made from them.
std::unique_ptr<MacModel> MacModel::live(const EnvironmentMap& environment, Executor main, const Adjust& adjust) {
  auto thread = std::make_shared<IOThread>();
  const auto executor = thread->io.get_executor();
  const auto hub = thread->make<HTTPHubAnswerer>([&] { return HTTPHubAnswerer::local(executor, environment, std::nullopt); });
  Dependencies dependencies{
      .source = thread->make<HTTPHubEventSource>([&] { return HTTPHubEventSource::local(executor, environment); }),
      .answerer = hub,
      .tester = hub,
      .onboarding = hub,
      .environment = MacEnvironment::current(environment),
      .macName = MacIdentity::name(),
      .version = Velmo::appVersion(),
      .build = Velmo::appBuild(),
      .clock = &Clock::system(),
      .defaults = UserDefaults::file(UserDefaults::defaultFile(environment),
                                     {.read = [](const std::filesystem::path& file) { return PrivateFile::read(file); },
                                      .write = [](const std::filesystem::path& file, std::string_view text) {
                                        PrivateFile::write(file, text);
                                      }}),
      .chime = SoundChime::request(environment),
      // Sampled off the main thread: a bus that does not answer must not hold the app.
      .presence = std::make_shared<SampledPresence>(std::make_unique<SystemPresence>()),
  };
  if (adjust) adjust(dependencies);
  auto model = std::make_unique<MacModel>(std::move(dependencies), Executors{&thread->io, std::move(main)});
  // The model's executors hold only a bare pointer to the thread's context. Keeping the thread
  // here means the context is still there when the destructor's body posts its cancellations to
  // it.
  model->keep_ = std::move(thread);
  return model;
}

// A model with given values and no hub behind it. The fields are set directly, without notifying,
// as nobody can be observing yet. No onboarding is set, so `dropOffer` returns at once. The sounds
// setting still goes through the defaults file of the process environment, as in `live`.
std::unique_ptr<MacModel> MacModel::fixture(Fixture values, Executors executors) {
  auto none = std::make_shared<NoHub>();
  const EnvironmentMap environment = processEnvironment();
  Dependencies dependencies{
      .source = none,
      .answerer = none,
      .tester = none,
      .environment = {.velmoHome = "/nonexistent", .userHome = "/nonexistent", .lanPort = 1},
      .macName = std::move(values.macName),
      .version = std::move(values.version),
      .build = std::move(values.build),
      .clock = &Clock::system(),
      .defaults = UserDefaults::file(UserDefaults::defaultFile(environment),
                                     {.read = [](const std::filesystem::path& file) { return PrivateFile::read(file); },
                                      .write = [](const std::filesystem::path& file, std::string_view text) {
                                        PrivateFile::write(file, text);
                                      }}),
  };
  auto model = std::make_unique<MacModel>(std::move(dependencies), std::move(executors));
  model->hub_ = values.hub;
  model->pending_ = std::move(values.pending);
  model->notices_ = std::move(values.notices);
  model->bridge_ = std::move(values.bridge);
  model->agents_ = std::move(values.agents);
  model->pairings_ = std::move(values.pairings);
  model->message_ = std::move(values.message);
  // Only the image is made, not an offer; `updateBlocker` takes either one as an open pairing.
  if (values.pairingLink) model->pairingImage_ = PairingQR::image(*values.pairingLink, pairingQRSide);
  model->incomingUpdate_ = std::move(values.incomingUpdate);
  model->phoneTests_ = std::move(values.phoneTests);
  model->updateCheck_ = values.updateCheck;
  return model;
}

void MacModel::notify(Field field) {
  observers_.notify(field);
  // The icon is computed from these two fields and not stored, so a change of either must be
  // announced for it as well.
  if (field == Field::hub || field == Field::pending) observers_.notify(Field::menuBarIcon);
}

std::string MacModel::versionLine() const {
  if (!dependencies_.build) return dependencies_.version;
  return dependencies_.version + " (" + *dependencies_.build + ")";
}

MenuBarIcon MacModel::menuBarIcon() const {
  // The hub's state comes first: while it is connecting or offline the icon is `hubDown` without a
  // number, whatever `pending_` holds. Online with three requests waiting, it is `pending` with 3.
  if (hub_ != HubStatus::online) return {MenuBarGlyph::Kind::hubDown, std::nullopt};
  if (pending_.empty()) return {MenuBarGlyph::Kind::idle, std::nullopt};
  return {MenuBarGlyph::Kind::pending, static_cast<int>(pending_.size())};
}

void MacModel::setSoundsOn(bool on) {
  assign(Field::soundsOn, soundsOn_, on);
  if (dependencies_.defaults) dependencies_.defaults->setBoolean(soundsKey, on);
}

void MacModel::start() {
  refreshLocalState();
  // A second call during a run only reads the local files again and leaves the run alone.
  if (loop_) return;
  auto run = std::make_shared<Run>();
  loop_ = run;
  notify(Field::loop);

  // Each change runs on the main thread, only while this run is the model's and the model is
  // there.
  MacModelHubLoop::Deliver deliver = [main = executors_.main, run, alive = std::weak_ptr<int>(alive_), this](Handover handover) {
    main([run, alive, this, handover = std::move(handover)]() mutable {
      // The change may have been queued before `stop` or the destructor ran, so both are checked
      // before `this` is touched. The flag belongs to the run, not the model: after a stop and a
      // new start, late changes of the old run are still dropped and cannot mix with the new
      // one's.
      if (run->stopped || alive.expired()) return;
      take(std::move(handover));
    });
  };
  asio::io_context& io = *executors_.io;
  // Posted rather than spawned from here, so that the signal's slot is bound on the thread that
  // will later emit on it; a cancellation signal is not made for use from two threads at once.
  asio::post(io, [&io, run, source = dependencies_.source, sleep = clockSleep(*dependencies_.clock),
                  deliver = std::move(deliver), log = dependencies_.log] {
    asio::co_spawn(io, MacModelHubLoop::follow(run, source, sleep, deliver, log),
                   asio::bind_cancellation_slot(run->signal.slot(), asio::detached));
  });
}

void MacModel::stop() {
  if (endLoop()) notify(Field::loop);
}

bool MacModel::endLoop() { return end(loop_); }

// Ends whichever run the slot holds, the hub loop or the update wait. The slot is emptied and
// `stopped` set at once, so nothing more is taken from the run, while the cancellation itself is
// posted to the I/O thread. False means there was no run, and the callers then skip their
// notification.
bool MacModel::end(std::shared_ptr<Run>& slot) {
  if (!slot) return false;
  std::shared_ptr<Run> run = std::move(slot);
  slot.reset();
  run->stopped = true;
  asio::post(*executors_.io, [run] {
    run->cancelled = true;
    // Terminal is the kind of cancellation that a coroutine started by `co_spawn` accepts by
    // default.
    run->signal.emit(asio::cancellation_type::terminal);
  });
  return true;
}

void MacModel::refreshLocalState() {
  assign(Field::agents, agents_, AgentFiles(dependencies_.environment.userHome).read());
  assign(Field::pairings, pairings_, PairingStore(dependencies_.environment.velmoHome).all());
  assign(Field::livePush, livePush_, LivePushLine::read(dependencies_.environment.velmoHome));
}

template <typename T, typename Call, typename Then>
void MacModel::callHub(Call call, Then then) {
  // `alive_` is passed on as a weak pointer, so a result that arrives after the model is gone
  // never reaches `then`. That is what lets the callers capture `this`.
  callHubThenMain<T>(*executors_.io, executors_.main, alive_, std::move(call), std::move(then));
}

// Checks the answer against the held request before anything is sent. A refusal calls `done`
// within this call; an answer that goes out calls it later, from `finishAnswer`. `done` may be
// empty.
void MacModel::answer(std::string id, std::optional<VelmoAnswer::Decision> decision, std::optional<std::string> text,
                      AnswerCompletion done) {
  const auto refuse = [&done](AnswerResult result) {
    if (done) done(result);
  };
  const auto found = std::find_if(pending_.begin(), pending_.end(),
                                  [&id](const VelmoRequest& request) { return request.id == id; });
  if (found == pending_.end()) return refuse(AnswerResult::notFound);
  if (text) {
    // Text of nothing but blanks counts as no text: it cannot answer a question, while a
    // permission still goes out with its decision alone.
    text = Text::trimmed(*text);
    if (text->empty()) text.reset();
  }
  switch (found->kind) {
    case VelmoRequest::Kind::notice:
    case VelmoRequest::Kind::test:
      return refuse(AnswerResult::invalid);
    case VelmoRequest::Kind::permission:
      if (!decision) return refuse(AnswerResult::invalid);
      // Allowing for good needs a request that carries `alwaysAllow`; a plain decision does not.
      if (*decision == VelmoAnswer::Decision::allowAlways && !found->alwaysAllow) return refuse(AnswerResult::invalid);
      break;
    case VelmoRequest::Kind::question:
      if (!text) return refuse(AnswerResult::invalid);
      break;
  }
  // One answer per request on its way; the first goes on undisturbed.
  if (answering_.contains(id)) return refuse(AnswerResult::invalid);

  auto answering = answering_;
  answering.insert(id);
  assign(Field::answering, answering_, std::move(answering));
  // The notice of an earlier answer goes when a new one sets out.
  assign(Field::message, message_, std::optional<std::string>());

  VelmoAnswer sent;
  sent.decision = decision;
  sent.text = std::move(text);
  callHub<HubAnswerOutcome>(
      [answerer = dependencies_.answerer, id, sent = std::move(sent)] { return answerWith(answerer, id, sent); },
      [this, id, done = std::move(done)](std::optional<HubAnswerOutcome> outcome) {
        finishAnswer(id, outcome, done);
      });
}

void MacModel::finishAnswer(const std::string& id, std::optional<HubAnswerOutcome> outcome,
                            const AnswerCompletion& done) {
  // These defaults describe a call that threw: the result is failed, the notice says the answer
  // was not sent, and the request stays pending so that it can be answered again. An `invalid`
  // outcome changes only the result.
  AnswerResult result = AnswerResult::failed;
  std::optional<std::string> notice = MacL10n::answerNotSent();
  bool leaves = false;
  if (outcome) {
    switch (*outcome) {
      case HubAnswerOutcome::applied:
        result = AnswerResult::applied;
        // Keeps the notice that stands now. `answer` cleared the old one, so what is here came
        // later, for instance from another answer that failed in the meantime.
        notice = message_;
        leaves = true;
        break;
      case HubAnswerOutcome::notFound:
        result = AnswerResult::notFound;
        notice = MacL10n::requestNotFound();
        leaves = true;
        break;
      case HubAnswerOutcome::alreadyResolved:
        result = AnswerResult::alreadyResolved;
        notice = MacL10n::alreadyResolved();
        leaves = true;
        break;
      case HubAnswerOutcome::invalid:
        result = AnswerResult::invalid;
        break;
    }
  }
  // Pending and the notice change before the id is released, so nobody sees it free while the
  // old state still shows.
  if (leaves) {
    // Taken out without waiting for the stream to report it. If a resolved event follows, it finds
    // nothing left to remove.
    auto pending = pending_;
    removeID(pending, id);
    assign(Field::pending, pending_, std::move(pending));
  }
  assign(Field::message, message_, std::move(notice));
  auto answering = answering_;
  answering.erase(id);
  assign(Field::answering, answering_, std::move(answering));
  // Called last, when the id is free again and all fields show the outcome.
  if (done) done(result);
}

PhoneTestState MacModel::phoneTest(const std::string& id, Date at) const {
  const auto found = phoneTests_.find(id);
  if (found == phoneTests_.end()) return PhoneTestState::idle();
  const auto* waiting = std::get_if<PhoneTestState::Waiting>(&found->second.value);
  // Expiry is worked out on reading and not stored. A test that expires at 12:00:00 still waits at
  // 11:59:59 and reads as no answer from 12:00:00 on, though the map keeps it as waiting.
  if (waiting && waiting->expiresAt <= at) return PhoneTestState::noAnswer();
  return found->second;
}

bool MacModel::canSendTest(const std::string& id, Date at) const {
  return dependencies_.tester != nullptr && !phoneTest(id, at).isBusy();
}

// `done` runs on every path, at once when the test is skipped, else after the reply or the failure
// has been noted. It carries no result; that is read from `phoneTests_`.
void MacModel::sendTest(const std::string& id, Completion done) {
  const auto skip = [&done] {
    if (done) done();
  };
  if (!dependencies_.tester) return skip();
  const bool paired = std::any_of(pairings_.begin(), pairings_.end(), [&id](const Pairing& p) { return p.id == id; });
  // The list in memory may be older than the store, so the store is asked for the key before the
  // phone counts as unknown.
  if (!paired && !PairingStore(dependencies_.environment.velmoHome).key(id)) return skip();
  if (phoneTest(id, now()).isBusy()) return skip();

  // Written before the call, so that a second test for this phone finds it busy.
  auto tests = phoneTests_;
  tests.insert_or_assign(id, PhoneTestState::sending());
  assign(Field::phoneTests, phoneTests_, std::move(tests));
  callHub<VelmoRequest>([tester = dependencies_.tester, id] { return testWith(tester, id); },
                        [this, id, done = std::move(done)](std::optional<VelmoRequest> reply) {
                          finishTest(id, std::move(reply));
                          if (done) done();
                        });
}

void MacModel::finishTest(const std::string& id, std::optional<VelmoRequest> reply) {
  auto tests = phoneTests_;
  // Only a test request aimed at this phone counts as a reply. A failed call, another kind or
  // another target ends as not sent, which also replaces the `sending` state written before the
  // call.
  if (reply && reply->kind == VelmoRequest::Kind::test && reply->target == id) {
    if (reply->state == VelmoRequest::State::pending) {
      PhoneTestState::notePending(tests, *reply);
    } else {
      // The reply may come back already settled, and then no waiting state is noted for it.
      PhoneTestState::noteSettled(tests, *reply, now());
    }
  } else {
    tests.insert_or_assign(id, PhoneTestState::notSent());
  }
  assign(Field::phoneTests, phoneTests_, std::move(tests));
}

void MacModel::startPairing(std::string_view name) {
  // The earlier offer is given up first. Its key is removed only once the hub has replied, so
  // `pairings_` may change again after this call has returned.
  if (pairingOffer_) dropOffer(pairingOffer_->pairing.id, {});
  std::string device = Text::trimmed(name);
  if (device.empty()) device = defaultDeviceName;
  const PairingStore store(dependencies_.environment.velmoHome);
  std::optional<PairingOffer> offer;
  try {
    offer = store.offer(device, dependencies_.environment.lanPort, MacIdentity::localHostName(),
                        MacIdentity::ipv4Addresses(), dependencies_.macName, std::nullopt, now());
  } catch (...) {
    // Shown as the pairing error below, whose text names no cause: the log does.
    if (dependencies_.log) dependencies_.log("app: pairing failed: " + causeOf(std::current_exception()));
  }
  if (offer) {
    // Made before the offer is moved into its field, since the link is read from it.
    std::optional<PairingQR::Image> image = PairingQR::image(offer->link.string(), pairingQRSide);
    assign(Field::pairingOffer, pairingOffer_, std::move(offer));
    assign(Field::pairingImage, pairingImage_, std::move(image));
    assign(Field::pairingError, pairingError_, std::optional<std::string>());
  } else {
    // The old offer and its image are cleared before the error is set, so an outdated code is not
    // left beside it.
    assign(Field::pairingOffer, pairingOffer_, std::optional<PairingOffer>());
    assign(Field::pairingImage, pairingImage_, std::optional<PairingQR::Image>());
    assign(Field::pairingError, pairingError_, std::optional<std::string>(MacL10n::pairingFailed()));
  }
  // Read from the store on both paths, so the list shows what it holds even after a failure.
  assign(Field::pairings, pairings_, store.all());
}

void MacModel::endPairing(Completion done) {
  std::optional<PairingOffer> offer = std::move(pairingOffer_);
  // A moved-from optional still counts as holding a value. Without this reset `updateBlocker`
  // would go on reporting an open pairing.
  pairingOffer_.reset();
  if (offer) notify(Field::pairingOffer);
  assign(Field::pairingImage, pairingImage_, std::optional<PairingQR::Image>());
  assign(Field::pairingError, pairingError_, std::optional<std::string>());
  // With an offer, `done` waits for the hub's reply about it; without one it runs right away.
  if (offer) return dropOffer(offer->pairing.id, std::move(done));
  if (done) done();
}

// Removes the key of an abandoned offer only when the hub answers and has not seen that id. An id
// the hub has seen belongs to a phone that did pair, and its key stays.
void MacModel::dropOffer(const std::string& id, Completion done) {
  // An offer whose phone never reached the hub would leave a live key behind the closed window.
  if (!dependencies_.onboarding) {
    if (done) done();
    return;
  }
  callHub<std::map<std::string, Date>>(
      [onboarding = dependencies_.onboarding] { return presenceWith(onboarding); },
      [this, id, done = std::move(done)](std::optional<std::map<std::string, Date>> seen) {
        // Kept when the hub cannot tell.
        if (seen && !seen->contains(id)) {
          const PairingStore store(dependencies_.environment.velmoHome);
          try {
            store.remove(id);
          } catch (...) {
            // The list read below shows what the store holds.
          }
          assign(Field::pairings, pairings_, store.all());
        }
        if (done) done();
      });
}

void MacModel::forget(std::string_view id) {
  // The id also names the QR file deleted below, so text that is not a key id goes no further.
  if (!PairingLink::isKeyID(id)) return;
  const PairingStore store(dependencies_.environment.velmoHome);
  try {
    store.remove(id);
  } catch (...) {
    // The list read below shows what the store holds.
  }
  std::error_code ignored;
  // The error_code form does not throw, and a pairing without such a file is forgotten all the
  // same.
  std::filesystem::remove(store.qrURL(id), ignored);
  assign(Field::pairings, pairings_, store.all());
  auto tests = phoneTests_;
  // The phone's test state goes too, or the map would keep an entry for a key that has been
  // forgotten.
  tests.erase(std::string(id));
  assign(Field::phoneTests, phoneTests_, std::move(tests));
}

void MacModel::noteBridgeLog(std::string_view line) { assign(Field::bridge, bridge_, bridge_.after(line, now())); }

void MacModel::noteUpdate(const Updater::Phase& phase) {
  std::optional<std::string> text;
  const auto shown = [&text](const BundleVersion& version) {
    // Version "2.1" with build 40 gives "2.1 (40)". Phases other than staged and installing leave
    // the text unset, which clears the incoming version.
    text = version.version + " (" + std::to_string(version.build) + ")";
  };
  if (const auto* staged = std::get_if<Updater::Phase::Staged>(&phase.value)) shown(staged->version);
  if (const auto* installing = std::get_if<Updater::Phase::Installing>(&phase.value)) shown(installing->version);
  assign(Field::incomingUpdate, incomingUpdate_, std::move(text));
}

// No result means a check has begun, a result that it is over. Each call ends the earlier wait
// first, so an old timer cannot clear the line set now. Only `downloading` starts a new wait,
// which takes the line away after `updateWaitLimit` if it still stands.
void MacModel::noteUpdateCheck(const std::optional<Updater::CheckResult>& result) {
  if (end(updateWait_)) notify(Field::updateWait);
  const std::optional<UpdateCheckLine> line = result ? checkLine(*result) : UpdateCheckLine::checking;
  assign(Field::updateCheck, updateCheck_, line);
  if (line != UpdateCheckLine::downloading) return;

  auto task = std::make_shared<Run>();
  updateWait_ = task;
  notify(Field::updateWait);
  asio::io_context& io = *executors_.io;
  asio::post(io, [&io, task, sleep = clockSleep(*dependencies_.clock), main = executors_.main,
                  alive = std::weak_ptr<int>(alive_), this] {
    if (task->cancelled) return;
    asio::co_spawn(io, sleepWith(sleep, updateWaitLimit),
                   asio::bind_cancellation_slot(task->signal.slot(), [task, main, alive, this](std::exception_ptr error,
                                                                                             bool slept) {
                     // Only a wait that ran its full time goes on to the main executor; a failed
                     // or interrupted one leaves the line alone.
                     if (error || !slept) return;
                     main([task, alive, this] {
                       // Much can happen while this step is queued: the model may be gone, this
                       // wait ended, or a newer one in its place. `alive` is asked before
                       // `updateWait_`, which can be read only while the model exists.
                       if (alive.expired() || task->stopped || updateWait_ != task) return;
                       if (updateCheck_ != UpdateCheckLine::downloading) return;
                       assign(Field::updateCheck, updateCheck_, std::optional<UpdateCheckLine>());
                       updateWait_.reset();
                       notify(Field::updateWait);
                     });
                   }));
  });
}

// The first reason that applies is the one given: two waiting requests and an open pairing give "2
// pending requests". A hub that is still connecting blocks, as its requests are not known yet, but
// one that is offline does not by itself. Nullopt means nothing stands in the way.
std::optional<std::string> MacModel::updateBlocker(bool confirming) const {
  if (hub_ == HubStatus::connecting) return "hub not checked yet";
  if (pending_.size() == 1) return "1 pending request";
  if (pending_.size() > 1) return std::to_string(pending_.size()) + " pending requests";
  if (!answering_.empty()) return "answer in flight";
  if (confirming) return "confirmation open";
  if (pairingOffer_ || pairingImage_) return "pairing open";
  return std::nullopt;
}

void MacModel::noteDemo(const VelmoRequest& request, std::optional<Date> settledAt) {
  if (request.kind != VelmoRequest::Kind::test || !request.demo) return;
  auto demos = demos_;
  demos.insert_or_assign(request.id, request);
  assign(Field::demos, demos_, std::move(demos));
  // The first settling time stands; hearing of the same demo again updates the request but does
  // not move its time.
  if (request.state != VelmoRequest::State::pending && !demoSettledAt_.contains(request.id)) {
    auto settled = demoSettledAt_;
    settled.emplace(request.id, settledAt.value_or(now()));
    assign(Field::demoSettledAt, demoSettledAt_, std::move(settled));
  }
}

// An unavailable screen outranks any idle time. An idle time that cannot be told counts as
// present, so the chime rings when in doubt. An idle time of exactly `deskIdleLimit` already
// counts as away.
bool MacModel::someoneAtTheDesk(std::optional<double> idleSeconds, bool screenUnavailable) {
  if (screenUnavailable) return false;
  if (!idleSeconds) return true;
  return *idleSeconds < deskIdleLimit;
}

void MacModel::take(Handover handover) {
  if (auto* loaded = std::get_if<std::vector<VelmoRequest>>(&handover.value)) {
    connected(std::move(*loaded));
  } else if (const auto* event = std::get_if<HubEvent>(&handover.value)) {
    apply(*event);
  } else {
    lost();
  }
}

// The loaded list replaces `pending_` as a whole, so requests settled while the connection was
// down disappear without an event of their own. Nothing rings here, only in `add`, so a reconnect
// does not chime for requests that were waiting already.
void MacModel::connected(std::vector<VelmoRequest> loaded) {
  assign(Field::hub, hub_, HubStatus::online);
  std::vector<VelmoRequest> asks;
  for (const VelmoRequest& request : loaded) {
    if (isPendingAsk(request)) asks.push_back(request);
  }
  sortByCreation(asks);
  assign(Field::pending, pending_, std::move(asks));
  for (const VelmoRequest& request : loaded) {
    // Pending tests bring their phones' waiting state back after a reconnect; demos are left out.
    if (request.kind == VelmoRequest::Kind::test && request.state == VelmoRequest::State::pending && !request.demo) {
      noteTests(request, true);
    }
  }
}

void MacModel::lost() {
  assign(Field::hub, hub_, HubStatus::offline);
  // Without a connection nobody can tell which requests still wait, so the list is emptied until
  // `connected` fills it again. Until then `answer` finds no request and refuses. Notices and
  // phone tests stay.
  assign(Field::pending, pending_, std::vector<VelmoRequest>{});
}

void MacModel::apply(const HubEvent& event) {
  const VelmoRequest& request = event.request;
  // Tests are dealt with first and return, so they reach neither `pending_` nor the notices. A
  // demo is noted whatever the event's kind, as `noteDemo` goes by the state in the request.
  if (request.kind == VelmoRequest::Kind::test) {
    if (request.demo) {
      noteDemo(request);
    } else if (event.kind == HubEvent::Kind::created) {
      noteTests(request, true);
    } else if (event.kind == HubEvent::Kind::resolved) {
      noteTests(request, false);
    }
    return;
  }
  if (event.kind == HubEvent::Kind::created) {
    add(request);
  } else if (event.kind == HubEvent::Kind::resolved) {
    auto pending = pending_;
    removeID(pending, request.id);
    assign(Field::pending, pending_, std::move(pending));
  } else if (event.kind == HubEvent::Kind::notice) {
    auto notices = notices_;
    // Removing the id first makes a repeated notice move to the front instead of showing twice.
    // The newest comes first, so the cut to `maxNotices` drops the oldest.
    removeID(notices, request.id);
    notices.insert(notices.begin(), request);
    if (notices.size() > maxNotices) notices.resize(maxNotices);
    assign(Field::notices, notices_, std::move(notices));
  }
}

void MacModel::add(const VelmoRequest& request) {
  if (!isPendingAsk(request)) return;
  const bool held = std::any_of(pending_.begin(), pending_.end(),
                                [&request](const VelmoRequest& other) { return other.id == request.id; });
  // An event that waited in the stream while the list was loading can announce a request the list
  // already holds. Dropping it avoids a double entry and a second chime.
  if (held) return;
  auto pending = pending_;
  pending.push_back(request);
  sortByCreation(pending);
  assign(Field::pending, pending_, std::move(pending));
  ringIfSomeoneIsThere();
}

void MacModel::ringIfSomeoneIsThere() {
  if (!soundsOn_ || !dependencies_.chime) return;
  // Without a presence source the chime rings whether or not anyone is there.
  if (const auto& presence = dependencies_.presence) {
    // Idle time first, then the screen.
    const std::optional<double> idle = presence->idleSeconds();
    const bool unavailable = presence->screenUnavailable();
    if (!someoneAtTheDesk(idle, unavailable)) return;
  }
  dependencies_.chime->ring();
}

void MacModel::noteTests(const VelmoRequest& request, bool created) {
  auto tests = phoneTests_;
  const bool changed =
      created ? PhoneTestState::notePending(tests, request) : PhoneTestState::noteSettled(tests, request, now());
  // One test can be reported twice, by the reply to `sendTest` and by the stream, so the copy is
  // assigned only when noting it changed something.
  if (changed) assign(Field::phoneTests, phoneTests_, std::move(tests));
}

}  // namespace velmo
