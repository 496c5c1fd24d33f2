#pragma once
// The signed-in user's web auth token for the cloud's web services, in a file of the home
// folder: private (0600, its folder 0700, never read through a link or from another user),
// replaced whole through the private writer, so that a reader or a crash never sees half a
// token. A lock file beside it ("<file>.lock") holds the store for every program of the user:
// the bridge, the phone's stand-in and the sign-in take turns with the one token. Beside it too,
// "<name>.account" keeps what the service said of the account at the sign-in, for the user to see
// which one it is; it goes with the token.
//
// When the service ends the sign-in, a second file beside it ("<file>.signed-out", written the
// same way and holding when) says so in place of the token, until the user signs in or out:
// the user's private database stays the one chosen, and every program can say what to do.

#include "Platform/Cloud/WebServices/WebAuthTokenStore.h"

#include <filesystem>
#include <functional>

namespace velmo {

class WebAuthTokenFile final : public WebAuthTokenStore {
 public:
  // Told when load() found the file readable by group or others and made it private again:
  // another user may know the token, as the hub's token file says of its own.
  using Warn = std::function<void(std::string_view message)>;

  explicit WebAuthTokenFile(std::filesystem::path file, Warn warn = {});

  const std::filesystem::path& file() const noexcept { return file_; }

  // Makes the folder when it is missing. Throws filesystem_error, also for a lock file that
  // another user made.
  std::unique_ptr<Hold> hold() override;
  // Nothing when there is no file, when it holds no token, or when another user could have
  // put it there. A file that others may read is made 0600 (see Warn). Throws
  // filesystem_error when it cannot be read.
  std::optional<std::string> load() override;
  // Throws filesystem_error; the file is then as it was. A token saved ends a sign-out by the
  // service.
  void save(std::string_view token) override;
  // The token, the account and any sign-out by the service; throws filesystem_error.
  void remove() override;
  // Notes the sign-out (before the token goes, so that a crash between leaves a sign-in).
  void signOutByService() override;
  // When the service signed the user out, as the file beside the token says
  // ("2026-01-01T10:00:00Z"); nothing when it did not, or when another user could have put that
  // file there. Throws filesystem_error when it cannot be read.
  std::optional<std::string> signedOutByService() const;
  std::filesystem::path signedOutFile() const { return file_.string() + ".signed-out"; }
  // Held shared (FileLock) by every bridge that uses the web services, for as long as it runs,
  // so that a sign-out can tell that one still does.
  std::filesystem::path inUseFile() const { return file_.string() + ".in-use"; }

  std::filesystem::path accountFile() const;
  // What the sign-in learnt of the account, as the private writer writes every file. Throws
  // filesystem_error.
  void saveAccount(std::string_view account);
  // Nothing when there is none, or another user could have put it there. Throws
  // filesystem_error when it cannot be read.
  std::optional<std::string> loadAccount();

 private:
  std::filesystem::path file_;
  Warn warn_;
};

}  // namespace velmo
