#pragma once
// The signed-in user's web auth token for the cloud's web services, in a file of the home
// folder: private (0600, its folder 0700, never read through a link or from another user),
// replaced whole through the private writer, so that a reader or a crash never sees half a
// token. A lock file beside it ("<file>.lock") holds the store for every program of the user:
// the bridge, the phone's stand-in and the sign-in take turns with the one token.

#include "Platform/Cloud/WebServices/WebAuthTokenStore.h"

#include <filesystem>

namespace velmo {

class WebAuthTokenFile final : public WebAuthTokenStore {
 public:
  explicit WebAuthTokenFile(std::filesystem::path file);

  const std::filesystem::path& file() const noexcept { return file_; }

  // Makes the folder when it is missing. Throws filesystem_error.
  std::unique_ptr<Hold> hold() override;
  // Nothing when there is no file, when it holds no token, or when another user could have
  // put it there. Throws filesystem_error when it cannot be read.
  std::optional<std::string> load() override;
  // Throws filesystem_error; the file is then as it was.
  void save(std::string_view token) override;
  void remove() override;

 private:
  std::filesystem::path file_;
};

}  // namespace velmo
