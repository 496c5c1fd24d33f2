/*
 * Serves a client's requests from scripts kept per host: it opens the sealed request, records an
 * exchange, waits on the clock, then returns a sealed reply or throws. A test sets scripts with
 * on(), passes transport() to a client, moves the clock and reads the exchanges. An Act only
 * describes an outcome; serve() carries it out. The transport points back at the hub, so the hub
 * must outlive its requests and stay where it is.
 */
#pragma once
// A stand-in for the hub behind the client's transport, on a manual clock: each host answers as
// the test scripts it, after a delay, and every exchange is kept with the times it began and
// ended. Nothing here touches a network.

#include "Platform/Time/ManualClock.h"
#include "Platform/Time/Timer.h"
#include "Platform/URLSession/URLError.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Remote/RemoteRequest.h"
#include "VelmoShared/Sealing/Sealed.h"
#include "VelmoShared/VelmoRemoteClient/VelmoRemoteClient.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmo::testing {

// What one host does with a request.
struct Act {
  // A reply returns a response after the delay, a fail throws a URLError after the delay, and a
  // silent host throws one when the request's own timeout has passed.
  enum class Kind { reply, fail, silent };
  Kind kind = Kind::reply;
  // Counted from the moment the request arrives; a silent act ignores it.
  std::chrono::milliseconds after{0};
  int status = 200;
  // The plaintext envelope, sealed for the request's rid (or `sealedForRid`); none: empty body.
  std::optional<nlohmann::json> envelope;
  // Set to a different rid, it gives a reply sealed with the right key that still does not belong
  // to the request.
  std::optional<std::string> sealedForRid;

  static Act ok(nlohmann::json result, std::chrono::milliseconds after = {}) {
    return Act{Kind::reply, after, 200, nlohmann::json{{"ok", true}, {"result", std::move(result)}}, std::nullopt};
  }
  // A refusal is still status 200; the error code travels inside the sealed envelope.
  static Act refuse(const std::string& code, std::chrono::milliseconds after = {}) {
    return Act{Kind::reply, after, 200, nlohmann::json{{"ok", false}, {"error", code}}, std::nullopt};
  }
  // Takes the envelope as it is, which lets a test leave out "ok", "result" or "error".
  static Act envelopeOnly(nlohmann::json envelope, std::chrono::milliseconds after = {}) {
    return Act{Kind::reply, after, 200, std::move(envelope), std::nullopt};
  }
  static Act empty(int status, std::chrono::milliseconds after = {}) {
    return Act{Kind::reply, after, status, std::nullopt, std::nullopt};
  }
  // The status of 0 here and in silent() is not used, because serve() throws before it builds a
  // response.
  static Act fail(std::chrono::milliseconds after = {}) { return Act{Kind::fail, after, 0, std::nullopt, std::nullopt}; }
  static Act silent() { return Act{Kind::silent, {}, 0, std::nullopt, std::nullopt}; }
};

inline const nlohmann::json helloResult = {{"mac", "Desk"}, {"version", "0.1.0"}, {"macID", "0a1b2c3d"}};

class FakeHub {
 public:
  // One attempt as the hub saw it. While it waits, ended is empty; a cancelled attempt has ended
  // set as well, together with the flag.
  struct Exchange {
    std::string host;
    URLRequest request;
    RemoteRequest opened;
    std::chrono::milliseconds began{0};
    std::optional<std::chrono::milliseconds> ended{};
    bool cancelled = false;
  };

  // The clock is kept by reference and must outlive the hub. Its time at construction is the zero
  // point for elapsed(), whatever the clock showed before.
  FakeHub(const boost::asio::any_io_executor& executor, ManualClock& clock, std::vector<std::uint8_t> key)
      : executor_(executor), clock_(clock), key_(std::move(key)), start_(clock.now()) {}

  // The same act for every request to the host.
  void on(const std::string& host, Act act) {
    scripts_[host] = [act](const RemoteRequest&) { return act; };
  }
  void on(const std::string& host, std::function<Act(const RemoteRequest&)> script) { scripts_[host] = std::move(script); }

  VelmoRemoteClient::Transport transport() {
    // The hub's address goes into the coroutine as a parameter, so a running request does not
    // depend on the lambda that started it.
    return [this](URLRequest request) { return serve(this, std::move(request)); };
  }

  std::chrono::milliseconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start_);
  }
  const std::deque<Exchange>& exchanges() const { return exchanges_; }
  std::vector<std::string> hostsAsked() const {
    std::vector<std::string> out;
    for (const auto& e : exchanges_) out.push_back(e.host);
    return out;
  }
  // Call it only when no request is waiting: serve() finds its entry again by index after the
  // wait.
  void forget() { exchanges_.clear(); }

 private:
  static boost::asio::awaitable<URLResponse> serve(FakeHub* hub, URLRequest request) {
    const std::string prefix = "http://";
    const std::string host = request.url.substr(prefix.size(), request.url.rfind(':') - prefix.size());
    // Recorded before the wait, so a test can see attempts that are still running.
    hub->exchanges_.push_back(Exchange{host, request, Sealed::openRequest(request.body, hub->key_), hub->elapsed()});
    const std::size_t index = hub->exchanges_.size() - 1;
    const auto script = hub->scripts_.find(host);
    // A host without a script fails at once. The act is copied here, so changing a script later
    // does not touch requests already under way.
    const Act act = script == hub->scripts_.end() ? Act::fail() : script->second(hub->exchanges_[index].opened);
    const std::string rid = hub->exchanges_[index].opened.rid;

    Timer timer(hub->executor_, hub->clock_);
    // A silent host lets the request run into its time-out, as the URL session would.
    const bool reached = co_await timer.waitFor(act.kind == Act::Kind::silent ? Clock::duration(request.timeout) : Clock::duration(act.after));
    // Set before the throws below, so that failed and cancelled attempts also get an end time.
    hub->exchanges_[index].ended = hub->elapsed();
    // The wait reports false when cancellation ended it, and the request then ends with the same
    // error an aborted operation gives.
    if (!reached) {
      hub->exchanges_[index].cancelled = true;
      throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
    if (act.kind == Act::Kind::silent) throw URLError(28);
    if (act.kind == Act::Kind::fail) throw URLError(7);
    URLResponse response{act.status, {}};
    // Without an envelope the body stays empty, which is how a reply not sealed by the hub looks
    // to the client.
    if (act.envelope) {
      const std::string plain = VelmoJSON::encode(*act.envelope);
      response.body = Sealed::sealResponse(Sealed::utf8(plain), hub->key_, act.sealedForRid.value_or(rid));
    }
    co_return response;
  }

  boost::asio::any_io_executor executor_;
  ManualClock& clock_;
  std::vector<std::uint8_t> key_;
  Clock::time_point start_;
  std::map<std::string, std::function<Act(const RemoteRequest&)>> scripts_;
  std::deque<Exchange> exchanges_;
};

}  // namespace velmo::testing
