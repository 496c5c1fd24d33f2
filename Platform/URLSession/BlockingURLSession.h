#pragma once
// The URL session on a thread of its own, for callers that wait for each exchange, such as the
// cloud database behind its synchronous interface. One session serves every call, so later
// exchanges reuse its kept connections. Safe to call from several threads at once.
//
// Free of Asio: the loop stays inside.

#include "Platform/URLSession/URLRequest.h"
#include "Platform/URLSession/URLSessionConfiguration.h"

#include <memory>

namespace velmo {

class BlockingURLSession {
 public:
  // Throws URLError when libcurl cannot start.
  explicit BlockingURLSession(URLSessionConfiguration configuration = {});
  // Ends exchanges still in flight: their callers get operation_aborted.
  ~BlockingURLSession();
  BlockingURLSession(const BlockingURLSession&) = delete;
  BlockingURLSession& operator=(const BlockingURLSession&) = delete;

  // Waits for the whole response, as URLSession::data() gives it; throws what it throws.
  URLResponse data(URLRequest request);

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace velmo
