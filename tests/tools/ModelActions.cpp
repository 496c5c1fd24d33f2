// velmo-model answer, pair, forget, test and blocker: the app's live model doing what the
// panel, the pairing window, the device rows and the updater ask of it, one action a run.
#include "tests/tools/ModelCommands.h"

#include "VelmoMacUI/Model/MacModel.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <iostream>
#include <optional>

namespace velmo::ModelCommands {
namespace asio = boost::asio;

namespace {

// Kept apart from 1, which the commands return when an action fails or takes too long.
constexpr int usageStatus = 2;

// The live model on this thread's loop, run until an action ends it.
class Session {
 public:
  // The model hands its tasks to main_, so they wait there until run() and then execute on the
  // thread that called it.
  Session()
      : model_(MacModel::live(processEnvironment(), [this](MacModel::Task task) { asio::post(main_, std::move(task)); })) {}

  MacModel& model() { return *model_; }

  // Runs `then` once the model knows whether the hub runs and has read its list.
  void afterConnecting(std::function<void()> then) {
    model_->start();
    // Even when the status is already known, `then` is posted and not called here, so it runs
    // inside run(), where finish can end the loop.
    if (model_->hub() != HubStatus::connecting) return asio::post(main_, std::move(then));
    // The observer needs its own number to remove itself, but observe returns that number only
    // after the callback has been made; the shared slot is filled in afterwards.
    auto told = std::make_shared<std::size_t>();
    *told = model_->observe(MacModel::Field::hub, [this, told, then = std::move(then)] {
      // Later changes of the hub's status must not start the action a second time.
      model_->stopObserving(*told);
      // After the rest of the change: the pending list follows the hub's status.
      asio::post(main_, then);
    });
  }

  // Ends the run with this status once the loop gets to it.
  void finish(int status) {
    // If finish is called more than once before the loop ends, the last status counts. Handlers
    // still queued behind the current one are not run.
    status_ = status;
    model_->stop();
    work_.reset();
    main_.stop();
  }

  // Ends the run with status 1 after `limit`, unless it ended before.
  void limit(std::chrono::seconds span) {
    timer_.expires_after(span);
    timer_.async_wait([this](boost::system::error_code error) {
      // A cancelled wait also calls this handler, with an error, and must not end the run.
      if (!error) finish(1);
    });
  }

  int run() {
    main_.run();
    return status_;
  }

 private:
  asio::io_context main_{1};
  // Keeps run() waiting while nothing is queued. Without it the loop could end before the model
  // has posted its first task, and the command would return the initial status 0.
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(main_);
  asio::steady_timer timer_{main_};
  int status_ = 0;
  // Declared last, so that it is made after the loop that its tasks are posted to and destroyed
  // before it.
  std::unique_ptr<MacModel> model_;
};

std::string joinedIDs(const std::vector<Pairing>& pairings) {
  std::string out;
  for (const Pairing& pairing : pairings) out += (out.empty() ? "" : ",") + pairing.id;
  return out;
}

void printPairings(const MacModel& model) {
  const std::string ids = joinedIDs(model.pairings());
  std::cout << "pairings" << (ids.empty() ? "" : " " + ids) << std::endl;
}

std::string testLine(const PhoneTestState& state) {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, PhoneTestState::Waiting>) {
          return "waiting " + value.id;
        } else if constexpr (std::is_same_v<T, PhoneTestState::Received>) {
          // The channel is added only if it is known; otherwise the word stands alone.
          return value.via ? "received " + std::string(rawValue(*value.via)) : "received";
        } else if constexpr (std::is_same_v<T, PhoneTestState::Sending>) {
          return "sending";
        } else if constexpr (std::is_same_v<T, PhoneTestState::NoAnswer>) {
          return "noAnswer";
        } else if constexpr (std::is_same_v<T, PhoneTestState::NotSent>) {
          return "notSent";
        } else {
          // Takes whatever alternative is not named above, so a state added to the variant would
          // be printed as idle until it gets a branch here.
          return "idle";
        }
      },
      state.value);
}

}  // namespace

// Exactly one of decision and text is set when the model is asked: `ID allow` gives a decision,
// `ID text hello` gives a text. Other shapes end before a model is made.
int answer(Arguments arguments) {
  std::optional<VelmoAnswer::Decision> decision;
  std::optional<std::string> text;
  if (arguments.size() == 2 && arguments[1] == "allow") {
    decision = VelmoAnswer::Decision::allow;
  } else if (arguments.size() == 2 && arguments[1] == "deny") {
    decision = VelmoAnswer::Decision::deny;
  } else if (arguments.size() == 2 && arguments[1] == "always") {
    decision = VelmoAnswer::Decision::allowAlways;
  } else if (arguments.size() == 3 && arguments[1] == "text") {
    text = arguments[2];
  } else {
    return usageStatus;
  }
  Session session;
  MacModel& model = session.model();
  session.afterConnecting([&] {
    model.answer(arguments[0], decision, text, [&](MacModel::AnswerResult result) {
      std::cout << rawValue(result) << std::endl;
      if (model.message()) std::cout << "message " << *model.message() << std::endl;
      // The status is 0 for whatever result came back; a caller has to read the printed word to
      // tell them apart.
      session.finish(0);
    });
  });
  return session.run();
}

int pair(Arguments arguments) {
  std::string name;
  bool end = false;
  // A flag of its own, because an empty name is still a name: after "" a second name is a usage
  // error.
  bool named = false;
  for (const std::string& argument : arguments) {
    if (argument == "--end") {
      end = true;
    } else if (!named) {
      name = argument;
      named = true;
    } else {
      return usageStatus;
    }
  }
  Session session;
  MacModel& model = session.model();
  // Needs neither the hub nor the loop: the offer, the image and the error are read straight after
  // the call.
  model.startPairing(name);
  if (const auto& offer = model.pairingOffer()) {
    std::cout << "offer " << offer->pairing.id << " " << offer->pairing.name << std::endl;
  }
  if (const auto& image = model.pairingImage()) std::cout << "qr " << image->side << std::endl;
  if (const auto& error = model.pairingError()) {
    std::cout << "error " << *error << std::endl;
    return 1;
  }
  printPairings(model);
  // Without `--end` the command leaves without ending the pairing.
  if (!end) return 0;
  // The window stays open until standard input ends.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  // The loop has not run until now, so tasks posted during the wait are handled first, in run()
  // below.
  model.endPairing([&] {
    printPairings(model);
    session.finish(0);
  });
  return session.run();
}

int forget(Arguments arguments) {
  if (arguments.size() != 1) return usageStatus;
  Session session;
  MacModel& model = session.model();
  // The model is never started here, so its local state is read by an explicit call before the
  // pairing is removed.
  model.refreshLocalState();
  model.forget(arguments[0]);
  printPairings(model);
  return 0;
}

int test(Arguments arguments) {
  if (arguments.size() != 1) return usageStatus;
  const std::string id = arguments[0];
  Session session;
  MacModel& model = session.model();
  std::optional<std::string> shown;
  const auto show = [&] {
    const PhoneTestState state = model.phoneTest(id, model.now());
    const std::string line = testLine(state);
    // An empty `shown` differs from every line, so the first state is printed in any case, and
    // after that only a changed one.
    if (line != shown) std::cout << line << std::endl;
    shown = line;
    return state;
  };
  // The 15 seconds include the time it takes to connect.
  session.limit(std::chrono::seconds(15));
  session.afterConnecting([&] {
    // Observed before the test is sent, so that its first state is not missed.
    model.observe(MacModel::Field::phoneTests, [&] {
      const PhoneTestState state = show();
      // Status 0 says that the test is over, not that the phone answered; the last line tells
      // which.
      if (!state.isBusy()) session.finish(0);
    });
    model.sendTest(id, [&] {
      // Nothing was sent: the phone is not known, or its test is busy.
      if (!shown) {
        show();
        session.finish(1);
      }
    });
  });
  return session.run();
}

int blocker(Arguments arguments) {
  bool confirming = false;
  for (const std::string& argument : arguments) {
    if (argument != "--confirming") return usageStatus;
    confirming = true;
  }
  Session session;
  MacModel& model = session.model();
  session.afterConnecting([&] {
    // Asked only after connecting, since the answer may depend on what the model has learned from
    // the hub.
    std::cout << model.updateBlocker(confirming).value_or("none") << std::endl;
    session.finish(0);
  });
  return session.run();
}

}  // namespace velmo::ModelCommands
