/*
 * Queues file jobs under a mutex on the loop and carries them out on the worker. write() merges a
 * new job with a waiting one for the same file and starts a drain only if none is running; the
 * drain takes jobs from the front until the queue is empty and posts each outcome back to the
 * loop. Contents are made and files written with the mutex released, so the loop never waits for
 * the disk.
 */
#include "VelmoCore/Actors/HomeWriter.h"

#include "VelmoShared/Home/PrivateFile.h"

#include <boost/asio/post.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace velmo {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

struct Job {
  fs::path file;
  HomeWriter::Contents contents;
  std::vector<HomeWriter::Done> done;
};

void carryOut(const Job& job) {
  const std::optional<std::string> text = job.contents();
  if (text) {
    PrivateFile::write(job.file, *text);
  } else if (::unlink(job.file.c_str()) != 0 && errno != ENOENT) {
    throw fs::filesystem_error("cannot remove", job.file, std::error_code(errno, std::system_category()));
  }
}

}  // namespace

// The hand-over between the loop and the worker: the jobs not started yet, at most one per
// file, and whether a drain runs on the worker.
struct HomeWriter::Queue {
  std::mutex mutex;
  std::deque<Job> waiting;
  bool draining = false;

  // Runs on the worker until nothing waits.
  void drain(const asio::any_io_executor& loop) {
    for (;;) {
      Job job;
      {
        const std::lock_guard lock(mutex);
        if (waiting.empty()) {
          // Cleared under the same lock that saw the queue empty: a concurrent write() either adds
          // its job before this check or finds the flag false and starts a new drain. Otherwise a
          // job could be left waiting with nobody to run it.
          draining = false;
          return;
        }
        job = std::move(waiting.front());
        waiting.pop_front();
      }
      // Caught per job, so one failed write does not stop those behind it.
      std::exception_ptr failure;
      try {
        carryOut(job);
      } catch (...) {
        failure = std::current_exception();
      }
      // What the content was made from goes here, not on the loop.
      job.contents = nullptr;
      if (!job.done.empty()) {
        asio::post(loop, [done = std::move(job.done), failure] {
          for (const Done& report : done) report(failure);
        });
      }
    }
  }
};

HomeWriter::HomeWriter(asio::any_io_executor loop, asio::any_io_executor worker)
    : loop_(std::move(loop)), worker_(std::move(worker)), queue_(std::make_shared<Queue>()) {}

void HomeWriter::write(fs::path file, Contents contents, Done done) {
  Job job{std::move(file), std::move(contents), {}};
  // Destroyed after the lock is let go.
  Contents replaced;
  bool start = false;
  {
    const std::lock_guard lock(queue_->mutex);
    std::deque<Job>& waiting = queue_->waiting;
    // A job the drain has already taken is no longer here, so a newer write for that file queues
    // behind it. Paths are compared as written, so two spellings of one file count as two.
    const auto earlier = std::find_if(waiting.begin(), waiting.end(), [&](const Job& j) { return j.file == job.file; });
    if (earlier != waiting.end()) {
      // With A1, B1 waiting, A2 leaves B1, A2; the callbacks of A1 come before that of A2 and
      // report its outcome.
      job.done = std::move(earlier->done);
      replaced = std::move(earlier->contents);
      waiting.erase(earlier);
    }
    if (done) job.done.push_back(std::move(done));
    waiting.push_back(std::move(job));
    start = !std::exchange(queue_->draining, true);
  }
  // Captures the queue and the executor, not `this`, so the drain does not depend on the writer's
  // lifetime.
  if (start) asio::post(worker_, [queue = queue_, loop = loop_] { queue->drain(loop); });
}

void HomeWriter::write(fs::path file, std::string contents, Done done) {
  write(std::move(file), Contents([text = std::move(contents)]() -> std::optional<std::string> { return text; }),
        std::move(done));
}

void HomeWriter::remove(fs::path file, Done done) {
  write(std::move(file), Contents([]() -> std::optional<std::string> { return std::nullopt; }), std::move(done));
}

}  // namespace velmo
