#include "VelmoShared/Cloud/WebAuthTokenFile.h"

#include "Platform/Cloud/WebServices/WebServicesCoding.h"
#include "VelmoShared/Home/FileLock.h"
#include "VelmoShared/Home/PrivateFile.h"
#include "Platform/Time/Clock.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <system_error>

namespace velmo {
namespace {

// A token is at most 4096 bytes and a line feed.
constexpr std::size_t maxFileBytes = 8192;

void removed(const std::filesystem::path& file, const char* what) {
  std::error_code error;
  if (!std::filesystem::remove(file, error) && error) throw std::filesystem::filesystem_error(what, file, error);
}

struct LockHold final : WebAuthTokenStore::Hold {
  explicit LockHold(const std::filesystem::path& file) : lock(file) {}
  FileLock lock;
};

}  // namespace

WebAuthTokenFile::WebAuthTokenFile(std::filesystem::path file) : file_(std::move(file)) {}

std::unique_ptr<WebAuthTokenStore::Hold> WebAuthTokenFile::hold() {
  PrivateFile::makeFolder(file_.parent_path());
  return std::make_unique<LockHold>(std::filesystem::path(file_.string() + ".lock"));
}

std::optional<std::string> WebAuthTokenFile::load() {
  auto text = PrivateFile::read(file_, maxFileBytes);
  if (!text) return std::nullopt;
  if (text->ends_with('\n')) text->pop_back();
  if (!WebServicesCoding::isWebAuthToken(*text)) return std::nullopt;
  return text;
}

void WebAuthTokenFile::save(std::string_view token) {
  PrivateFile::write(file_, std::string(token) + "\n");
  removed(signedOutFile(), "cannot remove the note of a sign-out");
}

void WebAuthTokenFile::remove() {
  removed(file_, "cannot remove the web auth token");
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

}  // namespace velmo
