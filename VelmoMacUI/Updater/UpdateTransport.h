#pragma once
// The network operations of the HTTPS update channel: the manifest into memory, an archive into
// a file. Both follow redirects and say where they ended, so the channel can refuse a redirect
// off https; both fail (throw) on anything but status 200.
//
// Asio headers: include this only from source files that await it.

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmo {

class URLSession;

struct UpdateTransport {
  struct Fetched {
    std::vector<std::uint8_t> body;
    std::optional<std::string> finalURL;  // after redirects; none when the transport cannot tell
  };

  virtual ~UpdateTransport() = default;
  virtual boost::asio::awaitable<Fetched> data(std::string url) const = 0;
  // Stores the body in `to`, which appears only once the whole body is on disk, and returns the
  // final URL. On failure `to` is as it was.
  virtual boost::asio::awaitable<std::optional<std::string>> download(std::string url, std::filesystem::path to) const = 0;
};

// Over the app's URL session (configured with the user's proxy), on that session's executor.
// No cookies, no cache; the time-outs are the longest silence: 30 s for the manifest, 600 s for
// an archive.
class URLSessionTransport final : public UpdateTransport {
 public:
  static constexpr std::chrono::seconds dataTimeout{30};
  static constexpr std::chrono::seconds downloadTimeout{600};
  // A manifest is a few hundred bytes; a longer body is no manifest.
  static constexpr std::size_t maxManifestBytes = 1 << 20;

  explicit URLSessionTransport(URLSession& session) : session_(session) {}

  boost::asio::awaitable<Fetched> data(std::string url) const override;
  boost::asio::awaitable<std::optional<std::string>> download(std::string url, std::filesystem::path to) const override;

 private:
  URLSession& session_;
};

}  // namespace velmo
