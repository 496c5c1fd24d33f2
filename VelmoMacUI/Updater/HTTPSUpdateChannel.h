#pragma once
// Updates over the internet: a mirror folder in the app's caches, filled from the update
// server's signed manifest, that the updater then reads like any other channel folder. Checks
// nobody asked for happen at most once per interval, counted from the start of the last one.
//
// Asio headers: include this only from source files that await it.

#include "Platform/System/SystemVersion.h"
#include "VelmoMacUI/Updater/UpdateTransport.h"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmo {

// What one refresh of the HTTPS channel came to.
struct HTTPSRefreshOutcome {
  // latest.json in the mirror names this build, and its archive is there.
  struct Ready {
    std::int64_t build = 0;
    bool operator==(const Ready&) const = default;
  };
  // The check failed; latest.json is gone. The cause, what failed underneath (none when the
  // reason says it all), is for the log.
  struct Rejected {
    std::string reason;
    std::string cause{};
    bool operator==(const Rejected&) const = default;
  };
  // The last check is too recent: nothing fetched or changed.
  struct Skipped {
    bool operator==(const Skipped&) const = default;
  };
  // The server offers the running build; latest.json is gone.
  struct UpToDate {
    bool operator==(const UpToDate&) const = default;
  };

  std::variant<Skipped, Ready, Rejected, UpToDate> value;  // Skipped first: what co_spawn makes before a result
  bool operator==(const HTTPSRefreshOutcome&) const = default;
};

struct HTTPSUpdateChannel {
  using Date = std::chrono::system_clock::time_point;

  using Outcome = HTTPSRefreshOutcome;

  std::filesystem::path mirror;
  std::string manifestURL;
  std::string publicKey;  // Ed25519, standard base64
  bool allowsLocalHTTP = false;
  std::chrono::duration<double> interval{21600};
  OperatingSystemVersion osVersion;
  std::shared_ptr<const UpdateTransport> transport;
  std::function<Date()> now = [] { return std::chrono::system_clock::now(); };

  // The mirror's record of when the last check that went ahead started.
  static constexpr std::string_view lastCheckName = ".last-check";

  // The time in .last-check: seconds since 1970 as the whole text, in the shortest form that
  // reads back to the same number; none for anything else (a newline included).
  std::optional<Date> lastCheck() const;
  static std::optional<double> decodeLastCheck(std::string_view text);
  static std::string encodeLastCheck(Date at);

  // Goes ahead when forced, when there was no check, when the last one is an interval old or
  // when it lies in the future (the clock went back). Never throws: every failure is Rejected.
  // The refresh works on a copy of the channel, so the value need not outlive it.
  boost::asio::awaitable<Outcome> refresh(std::int64_t currentBuild, bool force) const {
    return refreshing(*this, currentBuild, force);
  }

 private:
  static boost::asio::awaitable<Outcome> refreshing(HTTPSUpdateChannel channel, std::int64_t currentBuild, bool force);
  boost::asio::awaitable<Outcome> check(std::int64_t currentBuild) const;
};

}  // namespace velmo
