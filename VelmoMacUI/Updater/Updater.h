#pragma once
// What the updater reports to the app: the outcome of a check and the phase of an install.
// The updater itself is to live here too; for now only these values exist.

#include "VelmoMacUI/Updater/BundleVersion.h"

#include <string>
#include <variant>

namespace velmo {

class Updater {
 public:
  struct CheckResult {
    struct AlreadyTried {
      int build = 0;  // the build already tried, and not tried again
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
