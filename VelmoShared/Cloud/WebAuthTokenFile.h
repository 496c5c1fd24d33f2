#pragma once
// The signed-in user's web auth token for the cloud's web services, in a file of the home
// folder: private (0600, its folder 0700, never read through a link or from another user),
// replaced whole through the private writer, so that a reader or a crash never sees half a
// token. A lock file beside it ("<file>.lock") holds the store for every program of the user:
// the bridge, the phone's stand-in and the sign-in take turns with the one token.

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
  void remove() override;

 private:
  std::filesystem::path file_;
  Warn warn_;
};

}  // namespace velmo
