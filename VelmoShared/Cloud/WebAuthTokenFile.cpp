/*
 * Keeps the token, the account text and the note of a sign-out as separate files, each written
 * whole through PrivateFile. None of the load, save and remove methods takes the lock, so a caller
 * keeps the result of hold() for as long as its steps must not mix with another program's.
 */
#include "VelmoShared/Cloud/WebAuthTokenFile.h"

#include "Platform/Cloud/WebServices/WebServicesCoding.h"
#include "Platform/Time/Clock.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/FileLock.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <system_error>

namespace velmo {
namespace {

// A token is at most 4096 bytes and a line feed.
constexpr std::size_t maxFileBytes = 8192;

// A file that is already missing is no error: remove then returns false and leaves the error code
// clear. Only a real failure throws.
void removed(const std::filesystem::path& file, const char* what) {
  std::error_code error;
  if (!std::filesystem::remove(file, error) && error) throw std::filesystem::filesystem_error(what, file, error);
}

struct LockHold final : WebAuthTokenStore::Hold {
  explicit LockHold(const std::filesystem::path& file) : lock(file) {}
  FileLock lock;
};

}  // namespace

WebAuthTokenFile::WebAuthTokenFile(std::filesystem::path file, Warn warn)
    : file_(std::move(file)), warn_(std::move(warn)) {}

std::unique_ptr<WebAuthTokenStore::Hold> WebAuthTokenFile::hold() {
  // The lock file lies in the same folder, so the folder must exist before the lock is opened.
  PrivateFile::makeFolder(file_.parent_path());
  return std::make_unique<LockHold>(std::filesystem::path(file_.string() + ".lock"));
}

std::optional<std::string> WebAuthTokenFile::load() {
  bool wasReadable = false;
  auto text = PrivateFile::readSecret(file_, maxFileBytes, wasReadable);
  if (!text) return std::nullopt;
  if (wasReadable && warn_) {
    warn_("the sign-in in " + file_.string() +
          " was readable by other users; its permissions were set back to 0600. Sign in again, since another user "
          "may know it.");
  }
  // Takes off the one line feed that save adds, since the check below is on the bare token. Text
  // that fails the check counts as no token.
  if (text->ends_with('\n')) text->pop_back();
  if (!WebServicesCoding::isWebAuthToken(*text)) return std::nullopt;
  return text;
}

void WebAuthTokenFile::save(std::string_view token) {
  PrivateFile::write(file_, std::string(token) + "\n");
  // Comes after the write, so a failed save leaves the note in place.
  removed(signedOutFile(), "cannot remove the note of a sign-out");
}

void WebAuthTokenFile::remove() {
  removed(file_, "cannot remove the web auth token");
  removed(accountFile(), "cannot remove the account of the sign-in");
  removed(signedOutFile(), "cannot remove the note of a sign-out");
}

void WebAuthTokenFile::signOutByService() {
  PrivateFile::write(signedOutFile(), VelmoJSON::formatDate(Clock::system().date()) + "\n");
  removed(file_, "cannot remove the web auth token");
}

std::optional<std::string> WebAuthTokenFile::signedOutByService() const {
  auto text = PrivateFile::read(signedOutFile(), maxFileBytes);
  if (!text) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return text;
}

std::filesystem::path WebAuthTokenFile::accountFile() const {
  // Replaces the extension where the other names append to it: "token.txt" gives "token.account"
  // but "token.txt.lock". It works on a copy, because replace_extension changes the path it is
  // called on.
  return std::filesystem::path(file_).replace_extension(".account");
}

void WebAuthTokenFile::saveAccount(std::string_view account) { PrivateFile::write(accountFile(), account); }

std::optional<std::string> WebAuthTokenFile::loadAccount() { return PrivateFile::read(accountFile(), maxFileBytes); }

}  // namespace velmo
