#pragma once
// The app's self-updater: every half hour, and when the user asks, it looks into the channel
// folder for a newer build, digests, unpacks and verifies it into a staging folder, and holds it
// there until it can be installed.
//
// Bound to the main thread: every member is called there, and every callback it is given is
// called there. Digesting, unpacking and verifying run on the `work` executor over copies of
// their inputs and never touch the updater; the result comes back through `main`. Callbacks
// hold the updater weakly, so it must be owned by a shared_ptr (make()).

#include "VelmoMacUI/Updater/AppReplacer.h"
#include "VelmoMacUI/Updater/BundleVersion.h"
#include "VelmoMacUI/Updater/HubHandover.h"
#include "VelmoMacUI/Updater/UpdateRejection.h"
#include "VelmoMacUI/Updater/UpdateVerifier.h"
#include "VelmoMacUI/Updater/UpdaterAttempts.h"
#include "VelmoMacUI/Updater/UpdaterLog.h"
#include "VelmoMacUI/Updater/UpdaterPaths.h"
#include "VelmoShared/Home/VelmoEnvironment.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace velmo {

struct HTTPSRefreshOutcome;
struct UbiquitousFiles;
struct UpdateManifest;

class Updater : public std::enable_shared_from_this<Updater> {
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

  struct InstallResult {
    // The blocker named a reason; the build stays staged.
    struct Postponed {
      std::string reason;
      bool operator==(const Postponed&) const = default;
    };
    // The replacement failed; the old app was kept or put back.
    struct Failed {
      std::string reason;
      bool operator==(const Failed&) const = default;
    };
    struct NothingStaged {
      bool operator==(const NothingStaged&) const = default;
    };
    // The new app is in place and the relaunch has begun.
    struct Installed {
      bool operator==(const Installed&) const = default;
    };

    std::variant<Postponed, Failed, NothingStaged, Installed> value;
    bool operator==(const InstallResult&) const = default;
  };

  using Task = std::function<void()>;
  using Executor = std::function<void(Task)>;
  // Where the staging runs and how its result gets back to the main thread.
  struct Executors {
    Executor work;
    Executor main;
  };

  // The loop's pause: calls `done` on the main thread with true once `span` has passed, or with
  // false (or never) after the returned function cancelled it.
  using Sleep = std::function<std::function<void()>(std::chrono::seconds span, std::function<void(bool)> done)>;
  // The HTTPS channel's refresh of the mirror folder (current build, forced); its outcome
  // arrives on the main thread.
  using Refresh = std::function<void(std::int64_t, bool, std::function<void(const HTTPSRefreshOutcome&)>)>;
  // Installs the staged build when nothing stands in the way; calls `done` on the main thread.
  using Install = std::function<void(Updater&, std::function<void()> done)>;

  struct Dependencies {
    UpdaterPaths paths;
    std::filesystem::path appURL;
    BundleVersion current;
    std::shared_ptr<const UbiquitousFiles> files;
    std::shared_ptr<const UpdateVerifier> verifier;
    std::shared_ptr<const Unpacker> unpacker;
    std::function<std::chrono::system_clock::time_point()> now;
    Sleep sleep;
    UpdaterLog log;
    std::optional<Refresh> remote;  // present when updates come over HTTPS into paths.channel
    Install installIfSafe;          // none: a staged build just waits
  };

  // What an installation needs: what may hold it back, the hub's hand-over (none: the hub is
  // left alone), and how the app is swapped and started again.
  struct Installation {
    // The first reason not to install now, in plain English; nothing when there is none.
    std::function<std::optional<std::string>()> blocker;
    std::optional<HubHandover> handover;
    std::shared_ptr<const AppReplacer> replacer;
    std::shared_ptr<const Relauncher> relauncher;
  };

  // The HTTPS channel that fills the mirror: the signed manifest's address and the refresh.
  struct Remote {
    std::string manifestURL;
    Refresh refresh;
  };

  // The assembly for the app that runs from `app`: the hub's hand-over first, at every launch
  // (but for a marker in a caches folder that is not this user's alone), then the updater unless
  // the app is not an installed copy (a prefix named "*.app" with the app's identifier and a
  // build), fails its own seal under `sealKey`, has a caches folder that another user could
  // change (PrivateFile::untrustedFolder), or would read the HTTPS mirror without a server; the
  // log says why. Sealed, the old backup and staging folders are cleared. Not yet looping.
  struct Launch {
    std::filesystem::path app;
    std::filesystem::path home;  // the user's, never the hub's
    EnvironmentMap environment;
    std::optional<std::string> channelPreference;  // the user default UpdateSource::preferenceKey
    std::optional<std::string> sealKey;            // none: the build has no key
    std::string team;
    std::filesystem::path systemctl;
    Executors executors;
    Sleep sleep;
    std::function<std::optional<std::string>()> blocker;
    std::function<void(const Phase&)> onPhaseChange;
    std::function<void()> terminate;  // the app's quit
    std::function<std::chrono::system_clock::time_point()> now;
    // The HTTPS channel over the mirror, when that is the source, or why the build has none
    // (then the updater stays off, as it does without this function).
    std::function<std::variant<Remote, std::string>(const std::filesystem::path& mirror)> https;
  };
  static std::shared_ptr<Updater> live(Launch launch);

  static constexpr std::chrono::seconds checkInterval{1800};
  static constexpr std::chrono::seconds installRetry{60};

  static std::shared_ptr<Updater> make(Dependencies dependencies, Executors executors);
  // With an installation, a staged build is installed by installIfSafe unless the
  // dependencies name another way.
  static std::shared_ptr<Updater> make(Dependencies dependencies, Executors executors, Installation installation);
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;
  // Stops the loop, cancelling its sleep.
  ~Updater();

  const Phase& phase() const { return phase_; }
  // Told of every change of the phase, before the setter returns.
  std::function<void(const Phase&)> onPhaseChange;
  const std::optional<std::filesystem::path>& stagedApp() const { return stagedApp_; }
  const Dependencies& dependencies() const { return dependencies_; }

  // Never fails: every problem is a result, and where it matters a line in the log. A check
  // asked for while another runs starts once that one has ended, so two never stage at once.
  void check(bool force, std::function<void(CheckResult)> done);
  // A forced check; a build it staged is installed when that is safe.
  void checkNow(std::function<void(CheckResult)> done);
  // The loop: a check at once, then one every checkInterval, or every installRetry while a
  // build is staged. start() does nothing while the loop runs; stop() cancels its sleep.
  void start();
  void stop();
  bool running() const { return loop_ != nullptr; }

  // Installs the staged build unless the blocker names a reason: the attempt recorded first (a
  // build is tried once), the hand-over prepared, the installed app copied to the backup, the
  // staged one checked again and put in its place on the work executor, then the relaunch.
  // `done` runs on the main thread.
  void installIfSafe(std::function<void(InstallResult)> done);
  // At launch: removes the backup an installation left, and every staging folder.
  void afterLaunch();
  // Copies `app` into `backup` and puts `staged` in its place; why when that failed, with `app`
  // put back from the copy if the replacer had changed it. The backup is removed
  // after a failure only once `app` reads back as before: it may be the only working copy.
  // Right before the replacement `staged` is verified again, and the folders above it must be
  // this user's alone (PrivateFile::untrustedPath); else the reason, `app` untouched.
  static std::optional<UpdateRejection> replaceWithBackup(const std::filesystem::path& app,
                                                          const std::filesystem::path& staged,
                                                          const std::filesystem::path& backup,
                                                          const AppReplacer& replacer, const UpdateVerifier& verifier);

  // Writes the line unless it is the line written just before.
  void note(const std::string& line);
  // Gives up the build, and any build staged earlier, and logs why, the cause after the reason.
  CheckResult reject(std::int64_t build, const std::string& reason, const std::string& cause = {});
  void setPhase(Phase phase);

  // Digests, unpacks and verifies the archive into the staging folder, using nothing but its
  // arguments: the app folder, or why it was refused.
  static std::variant<std::filesystem::path, UpdateRejection> stage(const std::filesystem::path& zip,
                                                                    const UpdateManifest& manifest,
                                                                    const std::filesystem::path& into,
                                                                    const UpdateVerifier& verifier,
                                                                    const Unpacker& unpacker);

 private:
  Updater(Dependencies dependencies, Executors executors);
  struct Loop;
  struct Pending {
    bool force = false;
    std::function<void(CheckResult)> done;
  };

  void run(bool force);
  void afterRefresh();
  void finish(CheckResult result);
  CheckResult awaitDownload(const std::filesystem::path& file);
  static void iterate(const std::weak_ptr<Updater>& self, const std::shared_ptr<Loop>& loop);

  Dependencies dependencies_;
  Executors executors_;
  Installation installation_;
  Phase phase_{Phase::Idle{}};
  std::optional<std::filesystem::path> stagedApp_;
  std::optional<std::string> lastLine_;
  std::shared_ptr<Loop> loop_;
  bool checking_ = false;
  std::deque<Pending> pending_;
};

}  // namespace velmo
