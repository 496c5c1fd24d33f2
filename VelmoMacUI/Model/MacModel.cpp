#include "VelmoMacUI/Model/MacModel.h"

#include "Platform/Desktop/Sound/SoundChime.h"
#include "Platform/Desktop/UserDefaults.h"
#include "Platform/Presence/PresenceSource.h"
#include "Platform/Presence/SampledPresence.h"
#include "Platform/Presence/SystemPresence.h"
#include "VelmoBridgeCore/Bridge/AlertBridge.h"
#include "VelmoBridgeCore/Hub/HTTPHubAnswerer.h"
#include "VelmoBridgeCore/Hub/HTTPHubEventSource.h"
#include "VelmoBridgeCore/Hub/HubEvent.h"
#include "VelmoShared/Pairing/MacIdentity.h"
#include "VelmoShared/Pairing/PairingStore.h"
#include "VelmoMacUI/Setup/AgentFiles.h"
#include "VelmoShared/Home/PrivateFile.h"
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
  bool cancelled = false;
};

struct MacModel::Handover {
  struct Lost {};
  std::variant<std::vector<VelmoRequest>, HubEvent, Lost> value;
};

namespace {

bool isPendingAsk(const VelmoRequest& request) {
  return request.state == VelmoRequest::State::pending &&
         (request.kind == VelmoRequest::Kind::permission || request.kind == VelmoRequest::Kind::question);
}

void sortByCreation(std::vector<VelmoRequest>& requests) {
  std::stable_sort(requests.begin(), requests.end(),
                   [](const VelmoRequest& a, const VelmoRequest& b) { return a.createdAt < b.createdAt; });
}

void removeID(std::vector<VelmoRequest>& requests, const std::string& id) {
  std::erase_if(requests, [&id](const VelmoRequest& request) { return request.id == id; });
}

// The live model's I/O thread: its clients are made, called and destroyed there.
class IOThread {
 public:
  IOThread() : thread_([this] { io.run(); }) {}
  ~IOThread() {
    // What is still posted runs first: the clients' deletion among it.
    work_.reset();
    thread_.join();
  }
  IOThread(const IOThread&) = delete;
  IOThread& operator=(const IOThread&) = delete;

  // An object made on the I/O thread and deleted there once the last owner lets it go.
  template <typename T, typename Make>
  std::shared_ptr<T> make(Make make) {
    std::promise<T*> made;
    asio::post(io, [&] {
      try {
        made.set_value(new T(make()));
      } catch (...) {
        made.set_exception(std::current_exception());
      }
    });
    T* object = made.get_future().get();
    return std::shared_ptr<T>(object, [this](T* gone) { asio::post(io, [gone] { delete gone; }); });
  }

  asio::io_context io{1};

 private:
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io);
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
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    co_return run.cancelled || state.cancelled() != asio::cancellation_type::none;
  }

  // Connects, loads, follows the stream; after each failure waits on the reconnect ladder. The
  // stream is opened before the list is read, so an event during the load waits in it and comes
  // after the list.
  static asio::awaitable<void> follow(std::shared_ptr<Run> run, std::shared_ptr<HubEventSource> source,
                                  AlertBridge::Sleep sleep, Deliver deliver) {
    constexpr auto& delays = AlertBridge::reconnectDelays;
    std::size_t failures = 0;
    for (;;) {
      const bool ended = co_await stopped(*run);
      if (ended) co_return;

      std::optional<SSEItemStream> events;
      std::vector<VelmoRequest> loaded;
      bool failed = false;
      try {
        events.emplace(co_await source->connect());
        loaded = co_await source->pendingRequests();
      } catch (...) {
        failed = true;
      }
      if (failed) {
        events.reset();
        const bool endedNow = co_await stopped(*run);
        if (endedNow) co_return;
        deliver(Handover{Handover::Lost{}});
        const bool waited = co_await sleep(delays[std::min(failures, delays.size() - 1)]);
        if (!waited) co_return;
        ++failures;
        continue;
      }

      deliver(Handover{std::move(loaded)});
      try {
        for (;;) {
          std::optional<SSEItem> item = co_await events->next();
          if (!item) break;
          if (auto event = HubEvent::decode(*item)) {
            deliver(Handover{std::move(*event)});
          }
        }
      } catch (...) {
        // A stream that fails is lost like one that ends.
      }
      events.reset();
      const bool endedNow = co_await stopped(*run);
      if (endedNow) co_return;
      deliver(Handover{Handover::Lost{}});
      // A connection that worked starts the ladder again.
      const bool waited = co_await sleep(delays.front());
      if (!waited) co_return;
      failures = 1;
    }
  }
};

MacModel::MacModel(Dependencies dependencies, Executors executors)
    : dependencies_(std::move(dependencies)), executors_(std::move(executors)) {
  if (dependencies_.build && dependencies_.build->empty()) dependencies_.build.reset();
  if (dependencies_.defaults) soundsOn_ = dependencies_.defaults->boolean(soundsKey).value_or(true);
}

MacModel::~MacModel() { endLoop(); }

std::unique_ptr<MacModel> MacModel::live(const EnvironmentMap& environment, Executor main, const Adjust& adjust) {
  auto thread = std::make_shared<IOThread>();
  const auto executor = thread->io.get_executor();
  Dependencies dependencies{
      .source = thread->make<HTTPHubEventSource>([&] { return HTTPHubEventSource::local(executor, environment); }),
      .answerer = thread->make<HTTPHubAnswerer>(
          [&] { return HTTPHubAnswerer::local(executor, environment, std::nullopt); }),
      .tester = thread->make<HTTPHubAnswerer>(
          [&] { return HTTPHubAnswerer::local(executor, environment, std::nullopt); }),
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
  model->keep_ = std::move(thread);
  return model;
}

void MacModel::notify(Field field) {
  observers_.notify(field);
  if (field == Field::hub || field == Field::pending) observers_.notify(Field::menuBarIcon);
}

std::string MacModel::versionLine() const {
  if (!dependencies_.build) return dependencies_.version;
  return dependencies_.version + " (" + *dependencies_.build + ")";
}

MenuBarIcon MacModel::menuBarIcon() const {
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
  if (loop_) return;
  auto run = std::make_shared<Run>();
  loop_ = run;
  notify(Field::loop);

  // Each change runs on the main thread, only while this run is the model's and the model is
  // there.
  MacModelHubLoop::Deliver deliver = [main = executors_.main, run, alive = std::weak_ptr<int>(alive_), this](Handover handover) {
    main([run, alive, this, handover = std::move(handover)]() mutable {
      if (run->stopped || alive.expired()) return;
      take(std::move(handover));
    });
  };
  asio::io_context& io = *executors_.io;
  asio::post(io, [&io, run, source = dependencies_.source, sleep = AlertBridge::clockSleep(*dependencies_.clock),
                  deliver = std::move(deliver)] {
    asio::co_spawn(io, MacModelHubLoop::follow(run, source, sleep, deliver),
                   asio::bind_cancellation_slot(run->signal.slot(), asio::detached));
  });
}

void MacModel::stop() {
  if (endLoop()) notify(Field::loop);
}

bool MacModel::endLoop() {
  if (!loop_) return false;
  std::shared_ptr<Run> run = std::move(loop_);
  loop_.reset();
  run->stopped = true;
  asio::post(*executors_.io, [run] {
    run->cancelled = true;
    run->signal.emit(asio::cancellation_type::terminal);
  });
  return true;
}

void MacModel::refreshLocalState() {
  assign(Field::agents, agents_, AgentFiles(dependencies_.environment.userHome).read());
  assign(Field::pairings, pairings_, PairingStore(dependencies_.environment.velmoHome).all());
  assign(Field::livePush, livePush_, LivePushLine::read(dependencies_.environment.velmoHome));
}

void MacModel::noteBridgeLog(std::string_view line) { assign(Field::bridge, bridge_, bridge_.after(line, now())); }

void MacModel::noteDemo(const VelmoRequest& request, std::optional<Date> settledAt) {
  if (request.kind != VelmoRequest::Kind::test || !request.demo) return;
  auto demos = demos_;
  demos.insert_or_assign(request.id, request);
  assign(Field::demos, demos_, std::move(demos));
  if (request.state != VelmoRequest::State::pending && !demoSettledAt_.contains(request.id)) {
    auto settled = demoSettledAt_;
    settled.emplace(request.id, settledAt.value_or(now()));
    assign(Field::demoSettledAt, demoSettledAt_, std::move(settled));
  }
}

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

void MacModel::connected(std::vector<VelmoRequest> loaded) {
  assign(Field::hub, hub_, HubStatus::online);
  std::vector<VelmoRequest> asks;
  for (const VelmoRequest& request : loaded) {
    if (isPendingAsk(request)) asks.push_back(request);
  }
  sortByCreation(asks);
  assign(Field::pending, pending_, std::move(asks));
  for (const VelmoRequest& request : loaded) {
    if (request.kind == VelmoRequest::Kind::test && request.state == VelmoRequest::State::pending && !request.demo) {
      noteTests(request, true);
    }
  }
}

void MacModel::lost() {
  assign(Field::hub, hub_, HubStatus::offline);
  assign(Field::pending, pending_, std::vector<VelmoRequest>{});
}

void MacModel::apply(const HubEvent& event) {
  const VelmoRequest& request = event.request;
  if (request.kind == VelmoRequest::Kind::test) {
    if (request.demo) {
      noteDemo(request);
    } else if (event.type == "request.created") {
      noteTests(request, true);
    } else if (event.type == "request.resolved") {
      noteTests(request, false);
    }
    return;
  }
  if (event.type == "request.created") {
    add(request);
  } else if (event.type == "request.resolved") {
    auto pending = pending_;
    removeID(pending, request.id);
    assign(Field::pending, pending_, std::move(pending));
  } else if (event.type == "notice") {
    auto notices = notices_;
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
  if (held) return;
  auto pending = pending_;
  pending.push_back(request);
  sortByCreation(pending);
  assign(Field::pending, pending_, std::move(pending));
  ringIfSomeoneIsThere();
}

void MacModel::ringIfSomeoneIsThere() {
  if (!soundsOn_ || !dependencies_.chime) return;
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
  if (changed) assign(Field::phoneTests, phoneTests_, std::move(tests));
}

}  // namespace velmo
