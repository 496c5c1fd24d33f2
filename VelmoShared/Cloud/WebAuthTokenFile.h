#pragma once
// The signed-in user's web auth token for the cloud's web services, in a file of the home
// folder: private (0600, its folder 0700, never read through a link or from another user),
// replaced whole through the private writer, so that a reader or a crash never sees half a
// token. A lock file beside it ("<file>.lock") holds the store for every program of the user:
// the bridge, the phone's stand-in and the sign-in take turns with the one token. Beside it too,
// "<name>.account" keeps what the service said of the account at the sign-in, for the user to see
// which one it is; it goes with the token.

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
  // Throws filesystem_error; the file is then as it was.
  void save(std::string_view token) override;
  // Both files; throws filesystem_error.
  void remove() override;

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
