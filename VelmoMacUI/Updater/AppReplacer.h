#pragma once
// How the installer swaps the staged app into the installed app's place, and how the app comes
// back as the new build afterwards: interfaces, so that tests stand fakes in.

#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace velmo {

class AppReplacer {
 public:
  virtual ~AppReplacer() = default;
  // Puts `with` in the place of the installed app folder `app`. Throws filesystem_error.
  virtual void replace(const std::filesystem::path& app, const std::filesystem::path& with) const = 0;
};

// Exchanges the two folders in one step, or across file systems through a copy beside `app`;
// the old app is left where the staged one was.
class FolderReplacer final : public AppReplacer {
 public:
  void replace(const std::filesystem::path& app, const std::filesystem::path& with) const override;
};

class Relauncher {
 public:
  virtual ~Relauncher() = default;
  // Starts the app folder's app once this one has quit. Never fails.
  virtual void relaunch(const std::filesystem::path& app) const = 0;
};

// A shell in a session of its own waits until the process `waitsFor` has gone (10 s at most),
// then runs the app folder's bin/velmo-dassik; `terminate` then quits this app.
class DetachedRelauncher final : public Relauncher {
 public:
  std::function<void()> terminate;
  pid_t waitsFor = ::getpid();

  // The script, whose $1 is the pid and $2 the app folder: neither is ever part of its text.
  static const char* const script;

  void relaunch(const std::filesystem::path& app) const override;
};

}  // namespace velmo
