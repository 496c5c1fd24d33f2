// velmo-model watch: the app's live model, its state printed as it changes.

#include "tests/tools/ModelCommands.h"

#include "VelmoBridgeCore/Hub/HubEventSource.h"
#include "VelmoMacUI/Model/MacModel.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace velmo::ModelCommands {
namespace asio = boost::asio;
namespace {

// "2025-01-01T12:00:00.123Z".
std::string stamp(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
  // The part of the time below a second: 1735732800123 ms gives 123. It is padded to three digits
  // below, so 7 becomes ".007Z".
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::string text = VelmoJSON::formatDate(now);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(millis));
  // Drops the Z of the formatted date, because the fraction brings its own.
  text.pop_back();
  return text + fraction;
}

// The default time is taken anew at each call. std::endl flushes, so a program reading through a
// pipe gets the line at once.
void print(const std::string& line, std::chrono::system_clock::time_point at = std::chrono::system_clock::now()) {
  std::cout << stamp(at) << " " << line << std::endl;
}

std::string joined(const std::vector<VelmoRequest>& requests, bool withAgent) {
  std::string out;
  for (const VelmoRequest& request : requests) {
    if (!out.empty()) out += ",";
    // Two requests give "id1,id2", or "agent1:title1,agent2:title2" with the agent.
    out += withAgent ? request.agent + ":" + request.title : request.id;
  }
  return out;
}

std::string iconLine(const MenuBarIcon& icon) {
  std::string out = "icon " + std::string(rawValue(icon.glyph));
  if (icon.count) out += " " + std::to_string(*icon.count);
  return out;
}

// Prints each ring, then rings.
class LoggingChime final : public MacChime {
 public:
  explicit LoggingChime(std::shared_ptr<MacChime> chime) : chime_(std::move(chime)) {}
  void ring() override {
    print("ring");
    // The wrapped chime may be null; the ring is then only logged.
    if (chime_) chime_->ring();
  }

 private:
  std::shared_ptr<MacChime> chime_;
};

// Tells of each attempt to connect, on the I/O thread, then connects.
class TracingSource final : public HubEventSource {
 public:
  TracingSource(std::shared_ptr<HubEventSource> source, std::function<void()> attempt)
      : source_(std::move(source)), attempt_(std::move(attempt)) {}

  // Not a coroutine itself: the attempt is reported when connect is called, before the returned
  // awaitable is awaited. The other calls are passed on unreported.
  asio::awaitable<SSEItemStream> connect() override {
    attempt_();
    return source_->connect();
  }
  asio::awaitable<std::vector<VelmoRequest>> pendingRequests() override { return source_->pendingRequests(); }
  asio::awaitable<std::vector<VelmoRequest>> allRequests() override { return source_->allRequests(); }
  asio::awaitable<std::optional<std::vector<Conversation>>> conversations() override {
    return source_->conversations();
  }
  asio::awaitable<std::optional<Conversation>> conversation(std::string agent, std::string sessionID) override {
    return source_->conversation(std::move(agent), std::move(sessionID));
  }
  asio::awaitable<std::optional<StartOptions>> startOptions() override { return source_->startOptions(); }

 private:
  std::shared_ptr<HubEventSource> source_;
  std::function<void()> attempt_;
};

}  // namespace

int watch(Arguments arguments) {
  bool chimeLog = false;
  bool trace = false;
  for (const std::string& argument : arguments) {
    if (argument == "--chime-log") {
      chimeLog = true;
    } else if (argument == "--trace") {
      trace = true;
    } else {
      return 2;
    }
  }

  asio::io_context main(1);
  // Keeps the loop alive while the model has nothing to post; a signal ends it.
  auto work = asio::make_work_guard(main);
  // Taken over before the first line, so that a stop never finds the default action.
  asio::signal_set signals(main, SIGTERM, SIGINT);
  // Work that the model hands over from other threads is posted here, so the observers and the
  // printing stay on the thread that runs `main`.
  const MacModel::Executor onMain = [&main](MacModel::Task task) { asio::post(main, std::move(task)); };
  auto model = MacModel::live(processEnvironment(), onMain, [&](MacModel::Dependencies& dependencies) {
    // The wrappers go around the dependencies that live() has prepared, before the model uses
    // them, so the model behaves as without the options.
    if (chimeLog) dependencies.chime = std::make_shared<LoggingChime>(std::move(dependencies.chime));
    if (trace) {
      // The attempt is noticed on another thread, so its line is posted to the main loop, where
      // the other lines are printed too; that keeps lines from mixing.
      dependencies.source =
          std::make_shared<TracingSource>(std::move(dependencies.source), [onMain] {
            // The time of the attempt itself, not of its line.
            onMain([at = std::chrono::system_clock::now()] { print("connect", at); });
          });
    }
  });

  using F = MacModel::Field;
  const auto hubLine = [&] { return "hub " + std::string(rawValue(model->hub())); };
  const auto pendingLine = [&] { return "pending " + joined(model->pending(), false); };
  const auto noticesLine = [&] { return "notices " + joined(model->notices(), true); };
  const auto bridgeLine = [&] { return "bridge " + model->bridge().text(); };
  const auto soundsLine = [&] { return std::string("soundsOn ") + (model->soundsOn() ? "true" : "false"); };
  // Lines end without a blank when their list is empty.
  const auto trimmed = [](std::string line) {
    // "pending " with no requests becomes "pending"; a line with entries ends in an id or title
    // and normally stays as it is.
    if (line.ends_with(' ')) line.pop_back();
    return line;
  };
  // Holds the icon line printed last, which the observer below compares with and replaces.
  std::string icon = iconLine(model->menuBarIcon());
  // The six lines of the starting state come before the model is started, so a reader has a full
  // picture to apply the later changes to.
  for (const std::string& line : {hubLine(), trimmed(pendingLine()), trimmed(noticesLine()), icon, bridgeLine(), soundsLine()}) {
    print(line);
  }
  // Observers are added before start(), so no change that starting brings is missed.
  model->observe(F::hub, [&] { print(hubLine()); });
  model->observe(F::pending, [&] { print(trimmed(pendingLine())); });
  model->observe(F::notices, [&] { print(trimmed(noticesLine())); });
  model->observe(F::bridge, [&] { print(bridgeLine()); });
  model->observe(F::soundsOn, [&] { print(soundsLine()); });
  // The icon is told of every change of its inputs; a line only when it looks different.
  model->observe(F::menuBarIcon, [&] {
    std::string now = iconLine(model->menuBarIcon());
    if (now == icon) return;
    icon = std::move(now);
    print(icon);
  });

  signals.async_wait([&](boost::system::error_code error, int) {
    // An error means that the wait was cancelled and no signal came.
    if (error) return;
    model->stop();
    work.reset();
    main.stop();
  });
  model->start();
  // Blocks until the signal handler stops the loop.
  main.run();
  // The observers refer to `icon` and to the line lambdas, which are declared after the model and
  // would be destroyed before it. Ending the model here makes sure that they outlive it.
  model.reset();
  return 0;
}

}  // namespace velmo::ModelCommands
