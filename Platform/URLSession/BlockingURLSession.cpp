/*
 * Turns the asynchronous session into blocking calls: each call posts its work to the one loop
 * thread and waits on a future, which carries back a result or an exception. The session is used
 * on that thread alone, so concurrent callers need no lock around it.
 */
#include "Platform/URLSession/BlockingURLSession.h"

#include "Platform/URLSession/URLSession.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <optional>
#include <thread>

namespace velmo {
namespace asio = boost::asio;

struct BlockingURLSession::Loop {
  asio::io_context io{1};
  // Keeps run() from returning while no exchange is pending.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::optional<URLSession> session;  // made, used and destroyed on the thread
  // Declared last, so the members that run() and its tasks use exist before the thread starts.
  std::thread thread{[this] { io.run(); }};

  ~Loop() {
    asio::post(io, [this] {
      // Destroying the session ends its open transfers; with the guard gone too, run() returns
      // once their handlers have run, and join() can finish.
      session.reset();
      work.reset();
    });
    thread.join();
  }
};

namespace {

asio::awaitable<URLResponse> exchange(URLSession& session, URLRequest request) {
  co_return co_await session.data(std::move(request));
}

}  // namespace

BlockingURLSession::BlockingURLSession(URLSessionConfiguration configuration) : loop_(std::make_unique<Loop>()) {
  std::promise<void> made;
  asio::post(loop_->io, [this, &made, &configuration] {
    try {
      loop_->session.emplace(loop_->io.get_executor(), Clock::system(), std::move(configuration));
      made.set_value();
    } catch (...) {
      made.set_exception(std::current_exception());
    }
  });
  // Rethrows here what building the session threw; the wait also keeps the referenced
  // configuration alive until it is moved.
  made.get_future().get();
}

BlockingURLSession::~BlockingURLSession() = default;

URLResponse BlockingURLSession::data(URLRequest request) {
  std::promise<URLResponse> answered;
  auto answer = answered.get_future();
  asio::post(loop_->io, [this, &answered, request = std::move(request)]() mutable {
    asio::co_spawn(loop_->io, exchange(*loop_->session, std::move(request)),
                   [&answered](std::exception_ptr error, URLResponse response) {
                     if (error) {
                       answered.set_exception(error);
                     } else {
                       answered.set_value(std::move(response));
                     }
                   });
  });
  return answer.get();
}

}  // namespace velmo
