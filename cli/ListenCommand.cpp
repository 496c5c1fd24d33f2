/*
 * Carries messages from the hub into an agent session through the output and exit code of its stop
 * hook. run() checks the agent name and the hook's input, then hands over to runClaude(), which
 * loops in poll() until an Ending, or to runNextStop(), which asks once. Both go through
 * healthyHub() before the real request, and failures on either path end in quietly(). The claude
 * path depends on its order: the goodbye is armed before the first poll, and after polling either
 * leave() or forgo() settles it before anything is written.
 */
#include "cli/ListenCommand.h"

#include "cli/CLI.h"
#include "cli/HookCommand.h"
#include "cli/ListenerGoodbye.h"
#include "VelmoCore/Messaging/NextStopDelivery.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Conversations/ConversationAgent.h"
#include "VelmoShared/Conversations/ConversationMessage.h"
#include "VelmoShared/Conversations/ConversationRequests.h"
#include "VelmoShared/Conversations/ListenWake.h"
#include "VelmoShared/Home/Token.h"
#include "VelmoShared/Crypto/SecureRandom.h"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <thread>

namespace velmo::ListenCommand {
namespace {

// Drops the fraction, so 2.9 seconds count as 2 and the budget computed in poll() is never
// understated.
std::int64_t wholeSeconds(BootClock::duration span) {
  return std::chrono::duration_cast<std::chrono::seconds>(span).count();
}

// The client with the home folder's token, once the hub answers its health route; nullopt
// without a token or a healthy hub.
std::optional<HubClient> healthyHub(const EnvironmentMap& environment) {
  auto token = Token::load(VelmoEnvironment::home(environment) / Token::fileName);
  if (!token) return std::nullopt;
  HubClient client(std::move(*token), environment);
  try {
    // Only a 200 counts as healthy. A reply that is not HTTP has status -1 and fails the same
    // comparison.
    if (client.send("GET", "/health", std::nullopt, healthTimeoutSeconds, maxReplyBytes).status != 200) {
      return std::nullopt;
    }
  } catch (const TransportError&) {
    return std::nullopt;
  }
  return client;
}

// The World of the running program: the real clock, real sleeps and the hub. A TransportError
// becomes nullopt here, so poll() deals with a lost connection as a missing answer and not as an
// exception.
class HubWorld final : public World {
 public:
  HubWorld(const HubClient& client, std::string body) : client_(client), body_(std::move(body)) {}

  BootClock::time_point now() override { return BootClock::now(); }
  void sleep(BootClock::duration span) override { std::this_thread::sleep_for(span); }
  std::optional<HubClient::Response> poll(std::int64_t waitSeconds, double timeoutSeconds) override {
    try {
      return client_.send("POST", pollPath(waitSeconds), body_, timeoutSeconds, maxReplyBytes);
    } catch (const TransportError&) {
      return std::nullopt;
    }
  }

 private:
  // Held by reference: the client must outlive this object, as the one in runClaude() does.
  const HubClient& client_;
  std::string body_;
};

[[noreturn]] void quietly() { std::exit(0); }

[[noreturn]] void runClaude(BootClock::time_point start, pid_t parent, const EnvironmentMap& environment,
                            const std::string& input) {
  if (HookCommand::skips(ConversationAgent::claude, environment, input)) quietly();
  // One id goes into both bodies, so the goodbye names the same listener that polled.
  const std::string listenerID = SecureRandom::uuidString(true);
  const std::optional<std::string> session = claudeSession(input);
  if (!session) quietly();
  const std::string pollBody = VelmoJSON::encode(ListenRequest{*session, listenerID, std::nullopt}.toJSON());
  std::string goodbyeBody = VelmoJSON::encode(ListenRequest{*session, listenerID, true}.toJSON());
  const std::optional<HubClient> client = healthyHub(environment);
  if (!client) quietly();

  // Armed only once the hub has answered, yet before the first poll, so that a signal or a lost
  // parent during a long wait still sends the goodbye. The client is copied there; the body is
  // moved.
  ListenerGoodbye::arm(*client, std::move(goodbyeBody), parent);
  HubWorld world(*client, pollBody);
  const Ending ending = poll(world, start, ListenWake::pollSeconds(environment));
  // Does not return, so the lines below see only the endings that need no goodbye.
  if (ending.kind == Ending::Kind::budgetUsed) ListenerGoodbye::leave();
  // Must come before the write. It takes the lock that leave() needs, so a signal arriving from
  // here on cannot end the process with 0 while the reminder is being written and turn the exit 2
  // into a lost message.
  ListenerGoodbye::forgo();
  if (ending.kind == Ending::Kind::wake) {
    // Exit 2 hands what the hook wrote on standard error to the agent as its next prompt.
    CLI::writeAll(STDERR_FILENO, ListenWake::reminder(ending.text) + "\n");
    std::exit(2);
  }
  quietly();
}

// A single request without retry or goodbye, which is why its body carries no listener id. The
// answer goes to standard output, and the exit code is 0 whether or not there was one.
[[noreturn]] void runNextStop(std::string_view agent, const EnvironmentMap& environment, const std::string& input) {
  if (HookCommand::skips(agent, environment, input)) quietly();
  const std::optional<std::string> session = NextStopDelivery::session(agent, input);
  if (!session) quietly();
  const std::string body = VelmoJSON::encode(ListenRequest{*session, std::nullopt, std::nullopt}.toJSON());
  const std::optional<HubClient> client = healthyHub(environment);
  if (!client) quietly();
  HubClient::Response reply;
  try {
    reply = client->send("POST", "/v1/listen/" + std::string(agent), body, NextStopDelivery::hubWaitSeconds,
                         maxReplyBytes);
  } catch (const TransportError&) {
    quietly();
  }
  if (reply.status != 200) quietly();
  const std::optional<std::vector<std::string>> messages = taken(reply.body);
  if (!messages) quietly();
  if (const auto answer = NextStopDelivery::output(agent, *messages)) CLI::writeAll(STDOUT_FILENO, *answer);
  quietly();
}

}  // namespace

// Each round works out the time left, polls, and lets ListenWake::step() choose what follows. All
// time comes from `world`, so a scripted clock can drive the whole loop.
Ending poll(World& world, BootClock::time_point start, std::int64_t pollSeconds) {
  // Since when polls have failed without an answer between; none while they succeed.
  bool failing = false;
  BootClock::time_point failingSince{};
  for (;;) {
    const std::int64_t remaining = ListenWake::maxWaitSeconds - wholeSeconds(world.now() - start);
    if (remaining <= 0) return {Ending::Kind::budgetUsed, {}};
    // The last poll is cut to the time left: with 10 seconds remaining and polls of 60, the hub is
    // asked to wait 10 and the client gives up after 10 + 30 = 40.
    const std::int64_t wait = std::min(remaining, pollSeconds);
    const std::optional<HubClient::Response> reply =
        world.poll(wait, static_cast<double>(wait + pollMarginSeconds));
    ListenWake::Step step = reply ? ListenWake::step(reply->status, std::string_view(reply->body))
                                  : ListenWake::step(std::nullopt, std::nullopt);
    switch (step.kind) {
      case ListenWake::Step::Kind::pollAgain:
        failing = false;
        break;
      case ListenWake::Step::Kind::retry: {
        const BootClock::time_point now = world.now();
        // Only the first failure of a row sets the time; later ones keep it, and a pollAgain
        // answer clears the row. The first failure therefore measures a span of zero.
        if (!failing) failingSince = now;
        failing = true;
        if (now - failingSince > std::chrono::seconds(ListenWake::hubGoneSeconds)) return {Ending::Kind::hubGone, {}};
        world.sleep(std::chrono::seconds(std::min(ListenWake::retrySeconds, remaining)));
        break;
      }
      case ListenWake::Step::Kind::stop:
        return {Ending::Kind::stop, {}};
      case ListenWake::Step::Kind::wake: {
        // A message that comes early is held back until the run has lasted the minimum. If that
        // were 5 seconds and the message came after 2, the loop would sleep 3 more.
        const auto shortest = std::chrono::duration_cast<BootClock::duration>(
            std::chrono::duration<double>(ListenWake::minimumRunSeconds));
        if (const auto ran = world.now() - start; ran < shortest) world.sleep(shortest - ran);
        return {Ending::Kind::wake, std::move(step.text)};
      }
    }
  }
}

// pollPath(25) gives "/v1/listen/claude?wait=25&rearm=1". The goodbye is posted to the same path
// without a query.
std::string pollPath(std::int64_t waitSeconds) {
  return std::string(ListenerGoodbye::path) + "?wait=" + std::to_string(waitSeconds) + "&rearm=1";
}

// Input that is not a JSON object, lacks the id or holds an invalid one gives nullopt, and
// runClaude() then ends before it contacts the hub.
std::optional<std::string> claudeSession(std::string_view hookJSON) {
  const std::optional<nlohmann::json> hook = VelmoJSON::tryParse(hookJSON);
  if (!hook || !hook->is_object()) return std::nullopt;
  std::optional<std::string> session = VelmoJSON::stringValue(*hook, "session_id");
  if (!session || !ConversationMessage::isValidSessionID(*session)) return std::nullopt;
  return session;
}

std::optional<std::vector<std::string>> taken(std::string_view reply) {
  const std::optional<nlohmann::json> value = VelmoJSON::tryParse(reply);
  if (!value || !value->is_object()) return std::nullopt;
  // The DecodeError stops here, so the caller has a single failure value to check for every
  // malformed reply.
  try {
    return VelmoJSON::requiredStrings(*value, "messages");
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

void run(std::span<const std::string> arguments) {
  // Nothing may break the agent: an agent that stopped reading still sees the exit it expects.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    if (arguments.size() != 1) quietly();
    const std::string& agent = arguments.front();
    const bool nextStop = ConversationAgent::delivery(agent) == MessageDelivery::nextStop;
    if (!nextStop && agent != ConversationAgent::claude) quietly();
    // The run's time counts from here, and the parent is the one that started it.
    const BootClock::time_point start = BootClock::now();
    const pid_t parent = ::getppid();
    // Reading one byte past the limit tells a full input from an oversized one: 1,048,576 bytes
    // are accepted, 1,048,577 end the run.
    const std::string input = CLI::readAtMost(STDIN_FILENO, maxInputBytes + 1);
    if (input.size() > maxInputBytes) quietly();
    const EnvironmentMap environment = processEnvironment();
    if (nextStop) runNextStop(agent, environment, input);
    // Reached only for claude, since runNextStop() does not return. Both leave through std::exit,
    // which throws nothing, so the handler below sees real exceptions only.
    runClaude(start, parent, environment, input);
  } catch (...) {
    // Hooks fail open: a listener that cannot listen ends quietly, and the agent goes on.
  }
  quietly();
}

}  // namespace velmo::ListenCommand
