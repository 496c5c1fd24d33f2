#pragma once
// What the updater reports to the app: the outcome of a check and the phase of an install, and
// the names its records share. The updater itself is to live here too.

#include "VelmoMacUI/Updater/BundleVersion.h"
#include "VelmoMacUI/Updater/UpdaterAttempts.h"
#include "VelmoMacUI/Updater/UpdaterPaths.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velmo {

class Updater {
 public:
  // The app's identifier: an update must carry it, and it names the caches folder.
  static constexpr std::string_view bundleIdentifier = UpdaterPaths::bundleIdentifier;
  // updater-attempts.json.
  using Attempts = UpdaterAttempts;

  struct CheckResult {
    struct AlreadyTried {
      std::int64_t build = 0;  // the build already tried, and not tried again
      bool operator==(const AlreadyTried&) const = default;
    };
    struct Rejected {
      std::string reason;
      bool operator==(const Rejected&) const = default;
    };
    struct Staged {
      BundleVersion version;
      bool operator==(const Staged&) const = default;
    };
    struct NoChannel {
      bool operator==(const NoChannel&) const = default;
    };
    // A newer build is announced; its archive has not arrived yet.
    struct WaitingForDownload {
      bool operator==(const WaitingForDownload&) const = default;
    };
    struct UpToDate {
      bool operator==(const UpToDate&) const = default;
    };

    std::variant<AlreadyTried, Rejected, Staged, NoChannel, WaitingForDownload, UpToDate> value;
    bool operator==(const CheckResult&) const = default;
  };

  struct Phase {
    struct Staged {
      BundleVersion version;
      bool operator==(const Staged&) const = default;
    };
    struct Installing {
      BundleVersion version;
      bool operator==(const Installing&) const = default;
    };
    struct Idle {
      bool operator==(const Idle&) const = default;
    };

    std::variant<Staged, Installing, Idle> value;
    bool operator==(const Phase&) const = default;
  };
};

}  // namespace velmo
