/*
 * Turns the facts of one launch into an updater ready to start, or logs why there is none and
 * returns null. The chosen source sets the channel folder, the kind of file access and whether a
 * refresh is needed. The hub's hand-over is finished before the tests that can turn the updater
 * off, so it does not depend on them. The verifier and hand-over used for this launch are passed
 * on to the updater and serve its later installations too. The caller still has to call start().
 */
#include "Platform/LoginServices/SystemLoginServices.h"
#include "Platform/Process/ProcessRunner.h"
#include "Platform/System/ErrorCause.h"
#include "Platform/System/UserAccount.h"
#include "VelmoMacUI/Updater/ArchiveUnpacker.h"
#include "VelmoMacUI/Updater/BundleInfo.h"
#include "VelmoMacUI/Updater/CodeSealVerifier.h"
#include "VelmoMacUI/Updater/UbiquitousFiles.h"
#include "VelmoMacUI/Updater/UpdateRejection.h"
#include "VelmoMacUI/Updater/UpdateSource.h"
#include "VelmoMacUI/Updater/Updater.h"
#include "VelmoShared/Home/PrivateFile.h"

namespace velmo {

namespace fs = std::filesystem;

namespace {

// systemctl's time limit during the hand-over, which blocks the launch.
constexpr double handoverTimeout = 60;

// Owns what the login services refer to.
struct HubServices final : LoginServices {
  // `system` refers to the runner, so `runner` is declared before it: built first and destroyed
  // last. `this->runner` is needed because the plain name means the parameter, which has been
  // moved from and is null by then.
  HubServices(fs::path app, fs::path configHome, std::shared_ptr<const CommandRunner> runner, fs::path systemctl)
      : runner(std::move(runner)),
        system(std::move(app), std::move(configHome), *this->runner, PrivateFile::untrustedFolder,
               std::move(systemctl)) {}
  ServiceStatus status(AppService service) const override { return system.status(service); }
  void registerService(AppService service) const override { system.registerService(service); }
  void unregisterService(AppService service) const override { system.unregisterService(service); }
  void openLoginItemsSettings() const override {}

  std::shared_ptr<const CommandRunner> runner;
  SystemLoginServices system;
};

// The name needs something before the suffix: "A.app" has 5 characters and passes, ".app" has 4
// and does not. A path that ends in a slash has an empty filename and is refused as well. A true
// result also guarantees info.build, which live() dereferences later without a test.
bool installedCopy(const fs::path& app, const BundleInfo& info) {
  // A shared prefix (/usr, ~/.local) or the build tree is never replaced.
  const std::string name = app.filename().string();
  return info.identifier == Updater::bundleIdentifier && info.build && name.size() > 4 && name.ends_with(".app");
}

// Why a caches folder that is there may hold what another user put or changed; nothing when it
// is this user's alone, or not there at all.
std::optional<std::string> cachesProblem(const fs::path& caches) {
  // Only a definite not_found counts as absent. A link whose target is gone still counts as there,
  // since symlink_status does not follow it, and other errors fall through to the check.
  std::error_code missing;
  if (fs::symlink_status(caches, missing).type() == fs::file_type::not_found) return std::nullopt;
  return PrivateFile::untrustedPath(caches);
}

}  // namespace

std::shared_ptr<Updater> Updater::live(Launch launch) {
  const auto now = launch.now ? launch.now : [] { return std::chrono::system_clock::now(); };
  const auto source = UpdateSource::choose(launch.home, launch.environment, launch.channelPreference);
  UpdaterPaths paths = UpdaterPaths::live(launch.home, launch.environment);
  const auto* https = std::get_if<UpdateSource::HTTPS>(&source.value);
  paths.channel = https ? https->mirror : std::get<UpdateSource::ICloud>(source.value).folder;
  const UpdaterLog log{paths.log};
  const fs::path app = launch.app;
  const BundleInfo info = BundleInfo::read(app);

  const fs::path systemctl =
      launch.systemctl.empty() ? fs::path(SystemLoginServices::defaultSystemctl) : launch.systemctl;
  auto hub = std::make_shared<const HubServices>(app, UserAccount::configHome(launch.environment, launch.home),
                                                 std::make_shared<ProcessRunner>(handoverTimeout), systemctl);
  const HubHandover handover{paths.handover(), hub, hub->runner, systemctl,
                             std::string(SystemLoginServices::hubUnitName), hub->system.userHubUnit()};
  // Another user could have left the marker there, or swap ours.
  if (!cachesProblem(paths.caches)) {
    for (const auto& line : handover.afterLaunch(app)) log.write(line, now());
  }

  if (!installedCopy(app, info)) {
    log.write("updater off: not an installed app", now());
    return nullptr;
  }
  // The verifier that passes the running app goes on into the dependencies, so a new build is held
  // to the same key and team.
  auto verifier = std::make_shared<CodeSealVerifier>();
  verifier->checksGatekeeper = true;
  verifier->team = launch.team;
  try {
    // Thrown so that a build without a key ends in the same log line and null result as a seal
    // that does not hold.
    if (!launch.sealKey) throw UpdateRejection("bad requirement");
    verifier->publicKey = *launch.sealKey;
    verifier->verify(app);
  } catch (const UpdateRejection& rejection) {
    log.write("updater off: running app fails verification (" + withCause(rejection.reason, rejection.cause) + ")",
              now());
    return nullptr;
  } catch (const std::exception& error) {
    log.write("updater off: running app fails verification (" + withCause("verification failed", causeOf(error)) + ")",
              now());
    return nullptr;
  }

  // The staging folders, the backup, the marker and the mirror all live there.
  if (const auto why = PrivateFile::untrustedFolder(paths.caches)) {
    log.write("updater off: the caches folder " + paths.caches.string() + " cannot be used: " + *why, now());
    return nullptr;
  }
  std::optional<Refresh> remote;
  std::string channelLine = "update channel: iCloud Drive";
  if (https) {
    // Without a server the mirror stays empty for good.
    auto made = launch.https
                    ? launch.https(https->mirror)
                    : std::variant<Remote, std::string>(std::in_place_index<1>, "this build names no update server");
    if (const auto* why = std::get_if<std::string>(&made)) {
      log.write("updater off: " + *why, now());
      return nullptr;
    }
    auto& channel = std::get<Remote>(made);
    remote = std::move(channel.refresh);
    channelLine = "update channel: " + channel.manifestURL;
  }
  std::shared_ptr<const UbiquitousFiles> files;
  if (https) {
    files = std::make_shared<LocalFiles>();
  } else {
    files = std::make_shared<ICloudDriveFiles>();
  }
  auto relauncher = std::make_shared<DetachedRelauncher>();
  relauncher->terminate = std::move(launch.terminate);
  // Filled by position, so the order must follow the struct. The last entry stays empty, and
  // make() then supplies the default that calls installIfSafe.
  Dependencies dependencies{paths,
                            app,
                            BundleVersion{info.version.value_or("?"), *info.build},
                            files,
                            verifier,
                            std::make_shared<ArchiveUnpacker>(),
                            now,
                            std::move(launch.sleep),
                            log,
                            remote,
                            {}};
  Installation installation{std::move(launch.blocker), handover, std::make_shared<FolderReplacer>(),
                            std::move(relauncher)};
  auto updater = make(std::move(dependencies), std::move(launch.executors), std::move(installation));
  log.write(channelLine, now());
  updater->onPhaseChange = std::move(launch.onPhaseChange);
  // Reached only once the running app has passed its seal. When it fails, the backup stays on
  // disk, as it may be the one copy that works.
  updater->afterLaunch();
  return updater;
}

}  // namespace velmo
