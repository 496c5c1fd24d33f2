#include "VelmoShared/Cloud/WebAuthTokenFile.h"

#include "Platform/Cloud/WebServices/WebServicesCoding.h"
#include "VelmoShared/Home/FileLock.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <system_error>

namespace velmo {
namespace {

// A token is at most 4096 bytes and a line feed.
constexpr std::size_t maxFileBytes = 8192;

struct LockHold final : WebAuthTokenStore::Hold {
  explicit LockHold(const std::filesystem::path& file) : lock(file) {}
  FileLock lock;
};

}  // namespace

WebAuthTokenFile::WebAuthTokenFile(std::filesystem::path file, Warn warn) : file_(std::move(file)), warn_(std::move(warn)) {}

std::unique_ptr<WebAuthTokenStore::Hold> WebAuthTokenFile::hold() {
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
  if (text->ends_with('\n')) text->pop_back();
  if (!WebServicesCoding::isWebAuthToken(*text)) return std::nullopt;
  return text;
}

void WebAuthTokenFile::save(std::string_view token) { PrivateFile::write(file_, std::string(token) + "\n"); }

void WebAuthTokenFile::remove() {
  for (const auto& file : {file_, accountFile()}) {
    std::error_code error;
    if (!std::filesystem::remove(file, error) && error) {
      throw std::filesystem::filesystem_error("cannot remove the sign-in", file, error);
    }
  }
}

std::filesystem::path WebAuthTokenFile::accountFile() const {
  return std::filesystem::path(file_).replace_extension(".account");
}

void WebAuthTokenFile::saveAccount(std::string_view account) { PrivateFile::write(accountFile(), account); }

std::optional<std::string> WebAuthTokenFile::loadAccount() { return PrivateFile::read(accountFile(), maxFileBytes); }

}  // namespace velmo
