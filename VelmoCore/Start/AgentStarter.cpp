/*
 * Puts each requested start into a queue that a single coroutine works off, while the caller waits
 * on its job's timer for the outcome. start queues the job, drain takes the jobs in order,
 * remembered answers a known start id from memory, and run makes the checks, writes the files and
 * launches. The rate limit and the remembered outcomes carry no locks, so they depend on one drain
 * at a time on one loop. options stands apart from the queue and asks the settings, the binaries
 * and the conversations anew at each call.
 */
#include "VelmoCore/Start/AgentStarter.h"

#include "Platform/System/ErrorCause.h"
#include "Platform/System/UserAccount.h"
#include "Platform/Terminal/TerminalLauncher.h"
#include "Platform/Time/Timer.h"
#include "VelmoCore/Adapters/HookPayload.h"
#include "VelmoCore/Conversations/ConversationStore.h"
#include "VelmoCore/RequestStore/RequestStore.h"
#include "VelmoCore/Start/AgentBinaries.h"
#include "VelmoCore/Start/StartScript.h"
#include "VelmoCore/Start/StartsFolder.h"
#include "VelmoShared/Branding/AgentStyle.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Crypto/SecureRandom.h"
#include "VelmoShared/Remote/RemoteResponse.h"
#include "VelmoShared/Start/StartErrorCode.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <exception>
#include <utility>

namespace velmo {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

AgentStarter::Outcome refused(std::string_view code) { return AgentStarter::Refused{std::string(code)}; }

// The file may already be gone, as a script that ran has deleted itself. The error is dropped so
// that the failure being handled stays the one that is reported.
void removeQuietly(const fs::path& file) noexcept {
  std::error_code ignored;
  fs::remove(file, ignored);
}

}  // namespace

bool StartRateLimit::take(Clock::time_point t) {
  // A time exactly `window` old no longer counts. With a limit of 3 and a window of 60 s, starts
  // at 0, 10 and 20 s refuse one at 59 s; at 60 s the first drops out and the slot is granted.
  std::erase_if(times, [&](Clock::time_point x) { return t - x >= window; });
  // Compared by value across signedness, so a negative limit refuses everything instead of turning
  // into a huge one. A refused time is not recorded and does not prolong the wait.
  if (std::cmp_greater_equal(times.size(), limit)) return false;
  times.push_back(t);
  return true;
}

// Shared by the waiting caller and drain, so either may let go of it first.
struct AgentStarter::Job {
  Job(const asio::any_io_executor& executor, Clock& clock, StartRequest request, std::string via)
      : request(std::move(request)), via(std::move(via)), done(executor, clock) {}

  StartRequest request;
  std::string via;
  // Empty until drain has an answer; start takes its presence, not the timer, as the sign that the
  // job is over.
  std::optional<Outcome> outcome;
  Timer done;  // cancelled once the outcome is there
};

AgentStarter::AgentStarter(asio::any_io_executor executor, Clock& clock, Services services)
    : executor_(std::move(executor)), clock_(clock), services_(std::move(services)) {
  // Filled in here so that the later calls need no test for an empty function. settings, locate
  // and launcher get no substitute and must be given.
  if (!services_.makeSessionID) services_.makeSessionID = [] { return SecureRandom::uuidString(false); };
  if (!services_.resolve) services_.resolve = StartFolders::resolve;
  if (!services_.log) services_.log = [](std::string_view) {};
}

AgentStarter::~AgentStarter() = default;

std::unique_ptr<AgentStarter> AgentStarter::live(asio::any_io_executor executor, Clock& clock, fs::path home,
                                                 const EnvironmentMap& environment, ConversationStore* conversations,
                                                 RequestStore* requests, Log log) {
  const auto homeVariable = environment.find("HOME");
  const fs::path userHome = UserAccount::homeFolder(
      homeVariable != environment.end() ? std::optional<std::string_view>(homeVariable->second) : std::nullopt);
  // The functions capture copies of the home path and the environment, because they are called
  // long after the arguments of this call are gone. The empty makeSessionID is filled in by the
  // constructor.
  Services services{
      .home = home,
      .settings = [home] { return StartSettings::load(home); },
      .locate = [environment, userHome](std::string_view agent) {
        return AgentBinaries::locate(agent, environment, userHome);
      },
      .launcher = std::make_shared<TerminalLauncher>(
          clock, TerminalLauncher::Environment(environment.begin(), environment.end())),
      .conversations = conversations,
      .requests = requests,
      .environment = environment,
      .makeSessionID = {},
      .resolve = StartFolders::resolve,
      .log = std::move(log),
  };
  return std::make_unique<AgentStarter>(std::move(executor), clock, std::move(services));
}

StartOptions AgentStarter::options() const {
  const StartSettings settings = services_.settings();
  std::vector<std::string> agents;
  for (const std::string_view agent : StartableAgent::supported) {
    if (services_.locate(agent)) agents.emplace_back(agent);
  }
  // Last use only of a folder exactly as it was allowed: a session reported through a link or
  // with a trailing slash gives it none.
  std::map<std::string, Date, std::less<>> lastUsed;
  // When starting is disabled or there is no store, the folders are still listed, but without a
  // last use.
  if (settings.enabled && services_.conversations) {
    for (const Conversation& conversation : services_.conversations->list(1)) {
      if (!conversation.cwd) continue;
      if (std::find(settings.folders.begin(), settings.folders.end(), *conversation.cwd) == settings.folders.end()) {
        continue;
      }
      // Several sessions may share a folder, and the latest time wins whatever order the list has:
      // 10:00 followed by 12:00, or the reverse, gives 12:00.
      auto [entry, inserted] = lastUsed.try_emplace(*conversation.cwd, conversation.updatedAt);
      if (!inserted) entry->second = std::max(entry->second, conversation.updatedAt);
    }
  }
  std::vector<StartFolder> folders;
  folders.reserve(settings.folders.size());
  for (const std::string& path : settings.folders) {
    const auto used = lastUsed.find(path);
    folders.push_back(StartFolder{path, used != lastUsed.end() ? std::optional<Date>(used->second) : std::nullopt});
  }
  return StartOptions(settings.enabled, agents,
                      std::vector<std::string>(StartableAgent::comingLater.begin(), StartableAgent::comingLater.end()),
                      StartFolder::recentFirst(std::move(folders)));
}

asio::awaitable<AgentStarter::Outcome> AgentStarter::start(StartRequest request, std::string via) {
  const auto job = std::make_shared<Job>(executor_, clock_, std::move(request), std::move(via));
  queue_.push_back(job);
  // Set before the coroutine is spawned, so a second start arriving before drain first runs only
  // joins the queue. Two drains would let launches overlap and one start id run twice.
  if (!draining_) {
    draining_ = true;
    // Not the caller's coroutine: a caller that goes away does not stop a start half-way.
    asio::co_spawn(executor_, drain(), asio::detached);
  }
  // The cancelled timer only wakes the caller. The outcome is tested before each wait, since a
  // cancel that came before the wait began would not end it.
  while (!job->outcome) {
    const asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    // Only the caller leaves here; its job stays queued or running, and the outcome is stored for
    // a repeat of the id.
    if (state.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted, "the start's caller went away");
    }
    co_await job->done.waitUntil(Clock::time_point::max());
  }
  co_return *job->outcome;
}

asio::awaitable<void> AgentStarter::drain() {
  while (!queue_.empty()) {
    // This copy keeps the job alive once it is off the queue and its caller may have left;
    // remembered and run hold references into it across their suspensions.
    const std::shared_ptr<Job> job = queue_.front();
    queue_.pop_front();
    try {
      job->outcome = co_await remembered(job->request, job->via);
    } catch (const std::exception&) {
      // An exception becomes an answer, so the caller is not left waiting and the jobs behind it
      // still run. It bypassed the storing in remembered, so a repeat of the id runs anew.
      job->outcome = refused(StartErrorCode::launchFailed);
    }
    job->done.cancel();
  }
  // Nothing suspends between finding the queue empty and this line, so a new job is either seen by
  // the loop or finds the flag down and spawns a new drain.
  draining_ = false;
}

asio::awaitable<AgentStarter::Outcome> AgentStarter::remembered(const StartRequest& request, const std::string& via) {
  // Refusals are replayed as well: an id once refused by the rate limit stays refused while it is
  // remembered, and another try needs a new id. A repeat sent while the first start still runs
  // waits in the queue and finds its outcome here.
  if (const auto known = outcomes_.find(request.startID); known != outcomes_.end()) co_return known->second;
  Outcome outcome = co_await run(request, via);
  if (StartID::isValid(request.startID)) {
    outcomes_.insert_or_assign(request.startID, outcome);
    order_.push_back(request.startID);
    // Known ids return above, so each id stands once in order_ and both containers hold the same
    // ids. The 201st id pushes out the first.
    if (order_.size() > rememberedStarts) {
      outcomes_.erase(order_.front());
      order_.pop_front();
    }
  }
  co_return outcome;
}

// Each check returns before anything is written, and the rate limit comes after those on the
// request, so a request turned down by them costs no slot.
asio::awaitable<AgentStarter::Outcome> AgentStarter::run(const StartRequest& request, const std::string& via) {
  const StartSettings settings = services_.settings();
  if (!settings.enabled) co_return refused(StartErrorCode::disabled);
  // The id becomes part of two file names below, so it has to pass before they are built.
  if (!StartID::isValid(request.startID)) co_return refused(RemoteErrorCode::invalidArgs);
  if (!StartableAgent::isSupported(request.agent)) co_return refused(StartErrorCode::agentUnavailable);
  const std::optional<fs::path> binary = services_.locate(request.agent);
  if (!binary) co_return refused(StartErrorCode::agentUnavailable);
  std::string untrusted;
  if (!StartFolders::allowed(request.folder, settings, services_.resolve, &untrusted)) {
    // Allowed in the settings but refused here: the log says why.
    if (!untrusted.empty()) {
      services_.log("start " + request.agent + " refused: " + request.folder + " cannot be used: " + untrusted);
    }
    co_return refused(StartErrorCode::folderNotAllowed);
  }
  const std::optional<std::string> prompt = StartPrompt::cleaned(request.prompt);
  if (!prompt) co_return refused(StartErrorCode::invalidPrompt);
  const Date now = clock_.date();
  // Taken by every start that gets this far, whether or not its launch succeeds.
  if (!limit_.take(clock_.now())) co_return refused(StartErrorCode::rateLimited);
  // Stays empty for an agent that does not name its session; the expectation, the notice and the
  // answer then carry no session id.
  std::optional<std::string> sessionID;
  if (StartScript::namesSession(request.agent)) sessionID = services_.makeSessionID();
  const auto arguments = StartScript::arguments(request.agent, request.folder, sessionID);
  if (!arguments) co_return refused(StartErrorCode::agentUnavailable);

  const fs::path folder = services_.home / std::string(StartsFolder::folderName);
  const fs::path promptFile = folder / (request.startID + ".prompt");
  const fs::path scriptFile = folder / (request.startID + ".command");
  bool launched = false;
  std::string cause;
  try {
    // The folder is checked before prune deletes in it and before the prompt is written there.
    StartsFolder::makePrivateFolder(folder);
    StartsFolder::prune(folder, now);
    // The prompt goes first, because the script reads it as soon as a terminal runs it. A file
    // already at either path makes the start fail instead of being overwritten.
    StartsFolder::writeExclusively(*prompt, promptFile, 0600);
    const std::string script = StartScript::make(*binary, *arguments, request.folder, promptFile, scriptFile,
                                                 StartScript::passedEnvironment(services_.environment));
    try {
      StartsFolder::writeExclusively(script, scriptFile, 0700);
    } catch (const std::exception&) {
      // Without a script nothing would read or delete this prompt, so it goes at once; the rethrow
      // hands the cause to the outer handler.
      removeQuietly(promptFile);
      throw;
    }
    try {
      fs::path script = scriptFile;  // GCC 12: no temporaries beside a co_await
      co_await services_.launcher->launch(std::move(script));
      launched = true;
    } catch (const std::exception& error) {
      // A terminal that ran the script late would start an agent the phone was told had not
      // started. A script that already runs has removed itself; the prompt file stays for it.
      removeQuietly(scriptFile);
      cause = causeOf(error);
    }
  } catch (const std::exception& error) {
    cause = causeOf(error);
  }
  // Failures of the folder, the files and the launcher all end here with the same code; only the
  // logged cause tells them apart.
  if (!launched) {
    services_.log(withCause("start " + request.agent + " refused: the Terminal window could not be opened", cause));
    co_return refused(StartErrorCode::launchFailed);
  }

  if (services_.conversations) {
    services_.conversations->expectStart(request.startID, request.agent, sessionID, request.folder);
  }
  if (services_.requests) {
    const std::string detail = AgentStyle::of(request.agent).displayName() + " in " +
                               StartFolder{request.folder, std::nullopt}.name() + ": " +
                               ConversationMessage::clip(*prompt, noticePromptLength);
    services_.requests->notify(request.agent, HookPayload{.session = sessionID,
                                                          .cwd = request.folder,
                                                          .title = std::string(noticeTitle),
                                                          .detail = detail});
  }
  services_.log("started " + request.agent + " in " + request.folder + " from the iPhone (" + via + ")");
  co_return RemoteStarted{request.startID, request.agent, request.folder, sessionID};
}

}  // namespace velmo
