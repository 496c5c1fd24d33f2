/*
 * Finds, checks and stages a newer build, either on request or from a repeating loop. Requests
 * queue in pending_ and run one at a time: run refreshes the remote channel if there is one,
 * afterRefresh judges the manifest and archive, and finish delivers the result and starts the next
 * request. Unpacking and verification go to the work executor, while phase_, stagedApp_ and the
 * queue are changed back on the main one. Callbacks hold the updater weakly, so a pending step
 * does not keep it alive.
 */
#include "VelmoMacUI/Updater/Updater.h"

#include "Platform/System/ErrorCause.h"
#include "VelmoMacUI/Updater/BundleInfo.h"
#include "VelmoMacUI/Updater/HTTPSUpdateChannel.h"
#include "VelmoMacUI/Updater/UbiquitousFiles.h"
#include "VelmoMacUI/Updater/UpdateRejection.h"
#include "VelmoMacUI/Updater/UpdaterAttempts.h"
#include "VelmoRelease/FileDigest.h"
#include "VelmoRelease/UpdateManifest.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <system_error>

namespace velmo {

namespace fs = std::filesystem;

// The state of one start-to-stop span. Each start makes a new one, so steps left over from a
// stopped loop see their own cancelled flag and end.
struct Updater::Loop {
  bool cancelled = false;
  std::function<void()> cancelSleep;
};

// Ownership by shared_ptr is required: weak_from_this gives an empty pointer otherwise, and the
// callbacks would then drop their work.
std::shared_ptr<Updater> Updater::make(Dependencies dependencies, Executors executors) {
  return std::shared_ptr<Updater>(new Updater(std::move(dependencies), std::move(executors)));
}

Updater::Updater(Dependencies dependencies, Executors executors)
    : dependencies_(std::move(dependencies)), executors_(std::move(executors)) {}

Updater::~Updater() { stop(); }

void Updater::setPhase(Phase phase) {
  if (phase == phase_) return;
  // Stored before the callback runs, so a listener that reads the phase sees the new one.
  phase_ = std::move(phase);
  if (onPhaseChange) onPhaseChange(phase_);
}

void Updater::note(const std::string& line) {
  // Only a repeat of the line just written is dropped: A, A, B, A is logged as A, B, A. This keeps
  // a loop that meets the same obstacle each time from filling the log.
  if (lastLine_ == line) return;
  lastLine_ = line;
  dependencies_.log.write(line, dependencies_.now());
}

Updater::CheckResult Updater::reject(std::int64_t build, const std::string& reason, const std::string& cause) {
  // Turning a build down also forgets an app staged earlier, and the phase leaves Staged with it,
  // so the two stay in step.
  stagedApp_.reset();
  if (std::holds_alternative<Phase::Staged>(phase_.value)) setPhase(Phase{Phase::Idle{}});
  note(withCause("build " + std::to_string(build) + " rejected: " + reason, cause));
  return {CheckResult::Rejected{reason}};
}

Updater::CheckResult Updater::awaitDownload(const fs::path& file) {
  try {
    dependencies_.files->startDownloading(file);
    note("waiting for iCloud to download " + file.filename().string());
  } catch (const std::exception& error) {
    note(withCause("iCloud download of " + file.filename().string() + " refused", causeOf(error)));
  }
  // The result is the same whether the download was started or refused; only the log tells them
  // apart, and a later check looks again.
  return {CheckResult::WaitingForDownload{}};
}

void Updater::check(bool force, std::function<void(CheckResult)> done) {
  // The request being served stays at the front until finish removes it. While checking_ is set a
  // new one only queues, so two checks never work on the staging folder together.
  pending_.push_back({force, std::move(done)});
  if (checking_) return;
  checking_ = true;
  run(force);
}

void Updater::checkNow(std::function<void(CheckResult)> done) {
  std::weak_ptr<Updater> weak = weak_from_this();
  check(true, [weak, done = std::move(done)](CheckResult result) {
    auto self = weak.lock();
    // Only a staged result goes on to installation, and done then waits for installIfSafe to call
    // back. With no installer, or with the updater gone, the result is delivered at once.
    if (self && std::holds_alternative<CheckResult::Staged>(result.value) && self->dependencies_.installIfSafe) {
      self->dependencies_.installIfSafe(*self, [done, result] {
        if (done) done(result);
      });
      return;
    }
    if (done) done(result);
  });
}

void Updater::finish(CheckResult result) {
  // Taken out of the queue before done is called, since done may add requests. checking_ is still
  // set at that point, so such a request waits its turn instead of starting a nested run.
  auto current = std::move(pending_.front());
  pending_.pop_front();
  // A check asked for from `done` queues behind the ones already waiting.
  if (current.done) current.done(std::move(result));
  if (pending_.empty()) {
    checking_ = false;
    return;
  }
  // Each request keeps its own force: an unforced check followed by a forced one runs twice, the
  // second time with force.
  run(pending_.front().force);
}

void Updater::run(bool force) {
  // From here on each path must reach finish exactly once while the updater lives: without it
  // checking_ stays set and later requests wait forever, and a second call would take another
  // request off the queue.
  if (std::holds_alternative<Phase::Installing>(phase_.value)) return finish({CheckResult::UpToDate{}});
  if (!dependencies_.remote) return afterRefresh();
  std::weak_ptr<Updater> weak = weak_from_this();
  (*dependencies_.remote)(dependencies_.current.build, force, [weak](const HTTPSRefreshOutcome& outcome) {
    auto self = weak.lock();
    if (!self) return;
    if (const auto* rejected = std::get_if<HTTPSRefreshOutcome::Rejected>(&outcome.value)) {
      self->note(withCause("public channel: " + rejected->reason, rejected->cause));
      return self->finish({CheckResult::Rejected{rejected->reason}});
    }
    if (std::holds_alternative<HTTPSRefreshOutcome::UpToDate>(outcome.value))
      return self->finish({CheckResult::UpToDate{}});
    // Ready and Skipped both come here: after a skipped refresh, the mirror is judged as it
    // stands.
    self->afterRefresh();
  });
}

namespace {

// A manifest takes a few hundred bytes.
constexpr std::size_t mostManifestBytes = 64 * 1024;

// The manifest, or why it cannot be read (empty when there is no file to read).
std::variant<UpdateManifest, std::string> readManifest(const fs::path& file) {
  try {
    // Its way was checked, links and all, so the place it names is read without following one.
    const auto bytes = PrivateFile::read(fs::canonical(file), mostManifestBytes);
    if (!bytes) return std::string();
    return UpdateManifest::decode(*bytes);
  } catch (const std::exception& error) {
    return causeOf(error);
  }
}

// Why another user could choose or change what a file or folder of the channel holds.
std::optional<std::string> notOurs(const fs::path& path, const std::string& what) {
  if (const auto why = PrivateFile::untrustedPath(path)) return what + " cannot be used: " + *why;
  return std::nullopt;
}

// Wraps the texts as the variant's rejection, so each failing step of stage can return in one
// expression.
std::variant<fs::path, UpdateRejection> refused(std::string reason, std::string cause = {}) {
  return UpdateRejection(std::move(reason), std::move(cause));
}

std::string lowercased(std::string text) {
  // The character is taken as unsigned because tolower is undefined for negative values other than
  // EOF.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

void Updater::afterRefresh() {
  const auto& paths = dependencies_.paths;
  const auto& files = *dependencies_.files;
  const auto manifestFile = paths.manifest();
  // Whoever else can write the channel chooses what is unpacked, and when: the seal keeps
  // another user's app out, but only after every byte of their archive was unpacked and read.
  const auto refuse = [this](const std::string& reason) {
    note(reason);
    finish({CheckResult::Rejected{reason}});
  };
  std::error_code missing;
  // The link itself is examined, so a dangling link still goes through the ownership check. A
  // folder that does not exist skips it and ends as NoChannel when the manifest is missing.
  if (fs::symlink_status(paths.channel, missing).type() != fs::file_type::not_found) {
    if (const auto why = notOurs(paths.channel, "channel folder " + paths.channel.string())) return refuse(*why);
  }
  switch (files.state(manifestFile)) {
    case UbiquitousState::placeholder:
      return finish(awaitDownload(manifestFile));
    case UbiquitousState::missing:
      return finish({CheckResult::NoChannel{}});
    case UbiquitousState::available:
      break;
  }
  if (const auto why = notOurs(manifestFile, std::string(UpdateManifest::fileName))) return refuse(*why);
  const auto read = readManifest(manifestFile);
  const auto* manifest = std::get_if<UpdateManifest>(&read);
  if (!manifest) {
    note(withCause("latest.json unreadable", std::get<std::string>(read)));
    return finish({CheckResult::Rejected{"latest.json unreadable"}});
  }
  // Equal counts as up to date: running 120, an announced 120 or 119 stops here and 121 goes on.
  if (manifest->build <= dependencies_.current.build) return finish({CheckResult::UpToDate{}});
  const auto attempts = UpdaterAttempts::read(paths.attempts());
  // Only the exact build is held back: with 121 recorded as tried, 122 still goes on.
  if (std::find(attempts.begin(), attempts.end(), manifest->build) != attempts.end())
    return finish({CheckResult::AlreadyTried{manifest->build}});

  const BundleVersion announced{manifest->version, manifest->build};
  // The same version already staged is reported again without unpacking, which keeps the loop's
  // retries cheap. If its folder has vanished from disk, the build is staged afresh.
  if (const auto* staged = std::get_if<Phase::Staged>(&phase_.value); staged && staged->version == announced && stagedApp_) {
    std::error_code error;
    if (fs::exists(fs::symlink_status(*stagedApp_, error))) return finish({CheckResult::Staged{announced}});
  }
  // Must come before the name is joined to the channel folder: joining an absolute path would
  // replace the folder altogether.
  if (!manifest->hasSafeFileName()) return finish(reject(manifest->build, "bad file name"));

  const auto zip = paths.channel / manifest->file;
  switch (files.state(zip)) {
    case UbiquitousState::placeholder:
      return finish(awaitDownload(zip));
    case UbiquitousState::missing:
      note("build " + std::to_string(manifest->build) + " announced; zip not synced yet");
      return finish({CheckResult::WaitingForDownload{}});
    case UbiquitousState::available:
      break;
  }
  if (const auto why = notOurs(zip, manifest->file)) return finish(reject(manifest->build, *why));
  note("found build " + std::to_string(manifest->build) + " (current " + std::to_string(dependencies_.current.build) +
       ")");

  const auto folder = paths.staging(manifest->build);
  std::weak_ptr<Updater> weak = weak_from_this();
  // The work gets copies and shared pointers and calls the static stage, so it touches no member
  // of the updater off the main executor and can finish even if the updater is gone.
  executors_.work([weak, zip, manifest = *manifest, folder, verifier = dependencies_.verifier,
                   unpacker = dependencies_.unpacker, main = executors_.main]() mutable {
    auto outcome = stage(zip, manifest, folder, *verifier, *unpacker);
    main([weak, outcome = std::move(outcome), manifest = std::move(manifest), folder] {
      auto self = weak.lock();
      if (!self) return;
      if (const auto* rejection = std::get_if<UpdateRejection>(&outcome)) {
        std::error_code ignored;
        // Whatever was unpacked is deleted before the rejection is reported, so no refused app
        // stays in staging.
        fs::remove_all(folder, ignored);
        return self->finish(self->reject(manifest.build, rejection->reason, rejection->cause));
      }
      const BundleVersion version{manifest.version, manifest.build};
      self->stagedApp_ = std::get<fs::path>(outcome);
      self->setPhase(Phase{Phase::Staged{version}});
      self->note("staged " + version.description());
      self->finish({CheckResult::Staged{version}});
    });
  });
}

std::variant<fs::path, UpdateRejection> Updater::stage(const fs::path& zip, const UpdateManifest& manifest,
                                                       const fs::path& into, const UpdateVerifier& verifier,
                                                       const Unpacker& unpacker) {
  try {
    // The digest is compared before anything is unpacked. Only the manifest's side is lowered, so
    // "AB12" there matches a computed "ab12". An unreadable archive gives the same reason, with
    // the cause added for the log.
    if (FileDigest::sha256(zip) != lowercased(manifest.sha256)) return refused("sha256 mismatch");
  } catch (const std::exception& error) {
    return refused("sha256 mismatch", causeOf(error));
  }
  std::error_code error;
  // Leftovers of an earlier try must go: the unpacker expects an empty folder, and an old app
  // would be counted below.
  fs::remove_all(into, error);
  try {
    PrivateFile::makeFolder(into);
  } catch (const std::exception& failure) {
    return refused("cannot create staging", causeOf(failure));
  }
  try {
    unpacker.unpack(zip, into);
  } catch (const std::exception& failure) {
    return refused("unzip failed", causeOf(failure));
  }
  std::vector<std::string> apps;
  for (fs::directory_iterator it(into, error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (name.size() >= 4 && name.ends_with(".app")) apps.push_back(name);
  }
  // A listing that broke off may have missed an app, so it is reported as 0 found and cannot pass
  // as exactly one.
  if (error) apps.clear();
  if (apps.size() != 1) return refused("expected one app in zip, found " + std::to_string(apps.size()));
  const auto app = into / apps.front();
  const auto info = BundleInfo::read(app);
  if (info.identifier != bundleIdentifier) return refused("wrong bundle id");
  // Ties the app to its announcement: a manifest for 121 whose app says 120 is refused. The
  // verifier runs last, on an app that already has the expected identifier and build.
  if (info.build != manifest.build) return refused("build mismatch");
  if (auto rejection = verifier.rejection(app)) return *std::move(rejection);
  return app;
}

void Updater::start() {
  // A second start while the loop runs changes nothing; after stop, loop_ is empty and a new loop
  // can begin.
  if (loop_) return;
  loop_ = std::make_shared<Loop>();
  std::weak_ptr<Updater> weak = weak_from_this();
  executors_.main([weak, loop = loop_] { iterate(weak, loop); });
}

void Updater::stop() {
  if (!loop_) return;
  auto loop = std::move(loop_);
  loop->cancelled = true;
  // Moved out before the call, because the sleep's callback clears cancelSleep and would otherwise
  // destroy the function while it runs. A check already under way is not interrupted; the loop
  // ends when its result arrives.
  if (auto cancel = std::move(loop->cancelSleep)) cancel();
}

// One round: check, try to install, sleep, then the next round. The updater and the cancelled flag
// are tested again after each wait, since either may have changed meanwhile.
void Updater::iterate(const std::weak_ptr<Updater>& weak, const std::shared_ptr<Loop>& loop) {
  auto self = weak.lock();
  if (!self || loop->cancelled) return;
  self->check(false, [weak, loop](CheckResult) {
    auto self = weak.lock();
    if (!self || loop->cancelled) return;
    auto pause = [weak, loop] {
      auto self = weak.lock();
      if (!self || loop->cancelled) return;
      // A staged build that is not yet installed is retried after installRetry; otherwise the next
      // round waits for checkInterval.
      const auto span = std::holds_alternative<Phase::Staged>(self->phase_.value) ? installRetry : checkInterval;
      // The sleep's callback holds the updater and its loop weakly: a sleeping loop keeps
      // nothing alive, and the sleep that the loop holds cannot hold the loop.
      loop->cancelSleep = self->dependencies_.sleep(span, [weak, weakLoop = std::weak_ptr<Loop>(loop)](bool slept) {
        auto loop = weakLoop.lock();
        if (!loop) return;
        loop->cancelSleep = nullptr;
        // A sleep that ended early passes false, and the loop stops there.
        if (slept) iterate(weak, loop);
      });
    };
    // Called whatever the check returned, so a build staged in an earlier round gets another
    // chance. The sleep begins only when the installer calls pause.
    if (self->dependencies_.installIfSafe) return self->dependencies_.installIfSafe(*self, pause);
    pause();
  });
}

}  // namespace velmo
