/*
 * Fetches the manifest into memory and streams archives to disk over the shared URL session. Both
 * requests come from one helper and differ in time-out; a status other than 200 becomes a
 * URLError.
 */
#include "VelmoMacUI/Updater/UpdateTransport.h"

#include "Platform/URLSession/URLError.h"
#include "Platform/URLSession/URLSession.h"
#include "VelmoShared/Home/PrivateFile.h"

namespace velmo {

namespace fs = std::filesystem;
namespace {

URLRequest getting(std::string url, std::chrono::seconds timeout) {
  URLRequest request{"GET", std::move(url)};
  request.timeout = timeout;
  request.followsRedirects = true;
  return request;
}

}  // namespace

boost::asio::awaitable<UpdateTransport::Fetched> URLSessionTransport::data(std::string url) const {
  URLRequest request = getting(std::move(url), dataTimeout);
  // Only the manifest is capped here, as its whole body is held in memory; an archive goes to disk
  // piece by piece.
  request.maxResponseBytes = maxManifestBytes;
  URLResponse response = co_await session_.data(std::move(request));
  if (response.status != 200) throw URLError(URLError::badServerResponse);
  co_return Fetched{std::move(response.body), std::move(response.url)};
}

boost::asio::awaitable<std::optional<std::string>> URLSessionTransport::download(std::string url, fs::path to) const {
  // Through the private writer: `to` appears only once the whole body is on disk.
  PrivateFile::Writer sink(to);
  // Starts false, so a stream that ends without reporting a status also fails below and never
  // reaches commit.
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
  sink.commit();
  co_return finalURL;
}

}  // namespace velmo
