/*
 * Swaps a staged build in for the running app and undoes a swap that failed. The decision, the
 * record of the attempt and the phase change happen on the main thread; copies of the paths and
 * shared pointers then go to the work executor, where the slow file work runs without the updater.
 * The outcome comes back through the main executor, where the staged path, the phase and the log
 * are brought up to date. A successful swap leaves its backup on disk for the cleanup at the next
 * launch.
 */
#include "Platform/System/ErrorCause.h"
#include "Platform/System/FolderExchange.h"
#include "VelmoMacUI/Updater/BundleInfo.h"
#include "VelmoMacUI/Updater/UpdateRejection.h"
#include "VelmoMacUI/Updater/Updater.h"
#include "VelmoMacUI/Updater/UpdaterAttempts.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <system_error>

namespace velmo {

namespace fs = std::filesystem;

std::shared_ptr<Updater> Updater::make(Dependencies dependencies, Executors executors, Installation installation) {
  if (!dependencies.installIfSafe) {
    // The updater comes in as an argument, not a capture, so the function it stores does not keep
    // it alive. The result is dropped: the caller learns only that the attempt has ended.
    dependencies.installIfSafe = [](Updater& updater, std::function<void()> done) {
      updater.installIfSafe([done = std::move(done)](InstallResult) {
        if (done) done();
      });
    };
  }
  auto made = make(std::move(dependencies), std::move(executors));
  made->installation_ = std::move(installation);
  return made;
}

namespace {

// Why the staged app may not be what staging verified: hours may have passed. Nobody else may
// change the folders it is in, and its seal must still hold.
std::optional<UpdateRejection> changedSinceStaging(const fs::path& staged, const UpdateVerifier& verifier) {
  const fs::path folder = staged.parent_path();
  if (const auto why = PrivateFile::untrustedPath(folder)) {
    return UpdateRejection("the staging folder " + folder.string() + " cannot be used: " + *why);
  }
  return verifier.rejection(staged);
}

}  // namespace

std::optional<UpdateRejection> Updater::replaceWithBackup(const fs::path& app, const fs::path& staged,
                                                          const fs::path& backup, const AppReplacer& replacer,
                                                          const UpdateVerifier& verifier) {
  const fs::path copy = backup / app.filename();
  const BundleInfo before = BundleInfo::read(app);
  std::error_code ignored;
  // Cleared first so that the backup holds the app as it is now and nothing from an earlier
  // attempt.
  fs::remove_all(backup, ignored);
  try {
    fs::create_directories(backup);
    FolderExchange::copy(app, copy);
  } catch (const std::exception& error) {
    fs::remove_all(backup, ignored);
    return UpdateRejection("backup failed", causeOf(error));
  }
  // Checked last of all, on the folder that is moved in.
  if (auto changed = changedSinceStaging(staged, verifier)) {
    fs::remove_all(backup, ignored);
    return changed;
  }
  std::string cause;
  try {
    replacer.replace(app, staged);
    return std::nullopt;
  } catch (const std::exception& error) {
    cause = causeOf(error);
  }
  bool restored = true;
  // Unchanged bundle info counts as an app the replacer did not touch, and it is left alone.
  // Otherwise what is there is removed first, so that the copy does not land on a half-replaced
  // folder.
  if (BundleInfo::read(app) != before) {
    fs::remove_all(app, ignored);
    try {
      FolderExchange::copy(copy, app);
    } catch (const std::exception&) {
      restored = false;
    }
  }
  // Kept unless the app is whole again: the copy may be the only one that works.
  if (restored && BundleInfo::read(app) == before) fs::remove_all(backup, ignored);
  return UpdateRejection("replace failed", cause);
}

void Updater::installIfSafe(std::function<void(InstallResult)> done) {
  auto finish = [&done](InstallResult result) {
    if (done) done(std::move(result));
  };
  const auto* staged = std::get_if<Phase::Staged>(&phase_.value);
  // While an installation runs, and after one has succeeded, the phase is Installing, so a second
  // call ends here and the build is not swapped in twice.
  if (!staged || !stagedApp_ || !installation_.replacer) return finish({InstallResult::NothingStaged{}});
  if (installation_.blocker) {
    if (auto reason = installation_.blocker()) {
      note("install postponed: " + *reason);
      return finish({InstallResult::Postponed{std::move(*reason)}});
    }
  }
  // Copied now because `staged` points into phase_, which setPhase overwrites below.
  const BundleVersion version = staged->version;
  UpdaterAttempts::record(dependencies_.paths.attempts(), version.build);
  setPhase(Phase{Phase::Installing{version}});
  if (installation_.handover) {
    try {
      installation_.handover->prepare(dependencies_.appURL);
    } catch (const std::exception&) {
      // Without a marker the next start leaves the hub alone.
    }
  }
  const fs::path app = dependencies_.appURL;
  const fs::path stagedApp = *stagedApp_;
  // Locked only in the task handed to `main`, so the work task neither keeps the updater alive nor
  // reads its members.
  std::weak_ptr<Updater> weak = weak_from_this();
  executors_.work([weak, app, stagedApp, backup = dependencies_.paths.backup(), replacer = installation_.replacer,
                   verifier = dependencies_.verifier, main = executors_.main, version,
                   done = std::move(done)]() mutable {
    auto failure = replaceWithBackup(app, stagedApp, backup, *replacer, *verifier);
    main([weak, failure = std::move(failure), version, done = std::move(done)] {
      auto self = weak.lock();
      if (!self) return;
      std::error_code ignored;
      // The staging folder goes whatever the outcome: after a swap it is spent, and after a
      // failure the build counts as tried.
      fs::remove_all(self->dependencies_.paths.staging(version.build), ignored);
      self->stagedApp_.reset();
      InstallResult result{InstallResult::Installed{}};
      if (failure) {
        if (self->installation_.handover) self->installation_.handover->discard();
        self->setPhase(Phase{Phase::Idle{}});
        // Read from disk, not taken from dependencies_.current, so that the log names what is
        // really there after the restore. Without a readable build it says "nothing".
        const auto build = BundleInfo::read(self->dependencies_.appURL).build;
        self->note("install of build " + std::to_string(version.build) +
                   " failed: " + withCause(failure->reason, failure->cause) + "; rolled back to " +
                   (build ? "build " + std::to_string(*build) : std::string("nothing")));
        result = {InstallResult::Failed{failure->reason}};
      } else {
        self->note("installed " + version.description() + "; relaunching");
        if (self->installation_.relauncher) self->installation_.relauncher->relaunch(self->dependencies_.appURL);
      }
      if (done) done(std::move(result));
    });
  });
}

void Updater::afterLaunch() {
  const auto& paths = dependencies_.paths;
  std::error_code error;
  if (fs::exists(fs::symlink_status(paths.backup(), error))) {
    fs::remove_all(paths.backup(), error);
    note("running " + dependencies_.current.description() + "; backup removed");
  }
  // Collected first and removed afterwards, because it is unspecified whether a running directory
  // iterator notices deletions. If the caches folder is missing, the error is set and the loop
  // does not start.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(paths.caches, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("staging-")) stale.push_back(it->path());
  }
  for (const auto& folder : stale) fs::remove_all(folder, error);
}

}  // namespace velmo
