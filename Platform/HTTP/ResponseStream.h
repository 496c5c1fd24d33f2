#pragma once
// The body of a streamed response (server-sent events): pieces queued by the handler's tasks and
// written to the client as they come, until the handler finishes it or the client goes away.
// Everything runs on the server's io_context thread.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace velmo::HTTP {

class Connection;

class ResponseStream {
 public:
  // Bytes that many streams may queue at once without a copy each.
  using Piece = std::shared_ptr<const std::string>;

  // Queues bytes to be written whole, after everything queued before. Empty bytes are ignored.
  // False once the stream has ended; nothing is queued then.
  bool write(std::string bytes);
  bool write(Piece bytes);
  // Ends the body once what is queued has been written.
  void finish();
  // Ends the stream now, as if the client went away: what is queued is dropped and the
  // connection closes without the end of the body, so the client sees it cut short. For a
  // client that stopped reading, which finish() would wait on for ever.
  void cut();
  // Runs once when the stream is over: its end has been written, the client went away, the
  // connection was cut or a write failed. Runs at once when the stream is already over.
  void onTermination(std::function<void()> handler);

  // finish() was called or the stream is over.
  bool isEnded() const { return finishing_ || terminated_; }
  // Bytes queued and not yet handed to the socket: what a stalled client holds up.
  std::size_t queuedBytes() const { return queuedBytes_; }

 private:
  friend class Connection;

  std::deque<Piece> takeQueued();
  bool finishing() const { return finishing_; }
  bool terminated() const { return terminated_; }
  void setWaker(std::function<void()> waker) { waker_ = std::move(waker); }
  void setCloser(std::function<void()> closer) { closer_ = std::move(closer); }
  void terminate();
  void wake();

  std::deque<Piece> queue_;
  std::size_t queuedBytes_ = 0;
  bool finishing_ = false;
  bool terminated_ = false;
  std::function<void()> onTermination_;
  std::function<void()> waker_;
  std::function<void()> closer_;  // closes the connection while it writes this stream
};

}  // namespace velmo::HTTP
