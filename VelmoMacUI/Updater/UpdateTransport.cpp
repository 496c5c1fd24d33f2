#include "VelmoMacUI/Updater/UpdateTransport.h"

#include "Platform/URLSession/URLError.h"
#include "Platform/URLSession/URLSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velmo {

namespace fs = std::filesystem;

namespace {

URLRequest getting(std::string url, std::chrono::seconds timeout) {
  URLRequest request{"GET", std::move(url)};
  request.timeout = timeout;
  request.followsRedirects = true;
  return request;
}

// The archive's file while it arrives: made new and private, never through a link.
class Sink {
 public:
  explicit Sink(const fs::path& file) : file_(file) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0) throw fs::filesystem_error("cannot create", file, std::error_code(errno, std::generic_category()));
  }
  ~Sink() {
    if (fd_ >= 0) ::close(fd_);
    if (!kept_) {
      std::error_code ignored;
      fs::remove(file_, ignored);
    }
  }
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;

  void write(std::span<const std::uint8_t> piece) {
    while (!piece.empty()) {
      const ssize_t wrote = ::write(fd_, piece.data(), piece.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) throw fs::filesystem_error("cannot write", file_, std::error_code(errno, std::generic_category()));
      piece = piece.subspan(static_cast<std::size_t>(wrote));
    }
  }
  // Synced and closed: the file is whole on disk before anyone renames it.
  void keep() {
    const bool synced = ::fsync(fd_) == 0;
    const int error = errno;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) throw fs::filesystem_error("cannot finish", file_, std::error_code(synced ? errno : error, std::generic_category()));
    kept_ = true;
  }

 private:
  fs::path file_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

boost::asio::awaitable<UpdateTransport::Fetched> URLSessionTransport::data(std::string url) const {
  URLRequest request = getting(std::move(url), dataTimeout);
  request.maxResponseBytes = maxManifestBytes;
  URLResponse response = co_await session_.data(std::move(request));
  if (response.status != 200) throw URLError(URLError::badServerResponse);
  co_return Fetched{std::move(response.body), std::move(response.url)};
}

boost::asio::awaitable<std::optional<std::string>> URLSessionTransport::download(std::string url, fs::path to) const {
  Sink sink(to);
  bool ok = false;
  URLSession::StreamHandlers handlers;
  handlers.onResponse = [&ok](int status) { return ok = status == 200; };
  handlers.onData = [&sink](std::span<const std::uint8_t> piece) {
    sink.write(piece);
    return true;
  };
  std::string finalURL;
  co_await session_.stream(getting(std::move(url), downloadTimeout), std::move(handlers), &finalURL);
  if (!ok) throw URLError(URLError::badServerResponse);
  sink.keep();
  co_return finalURL;
}

}  // namespace velmo
