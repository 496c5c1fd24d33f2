#pragma once
// The one writer of the hub's home-folder files, off its loop. Every file goes whole through
// the private writer (PrivateFile::write) on a worker, one write at a time; a file's writes land
// in the order they were handed over, and a write that has not started yet is replaced by a
// newer one for the same file, which then takes its turn after everything handed over before it.
// So a file always ends with its latest content, a burst of changes costs one write, and the
// latest contents of different files land in the order they were handed over.
//
// Called on the loop only; each outcome is reported there. The hub gives it a thread of its own
// and joins that thread once the loop has stopped, which finishes every write handed over, the
// stop's flush included; tests give it the loop itself, so a write has happened once the loop
// has settled. Writes handed over run even when the writer is gone before its worker.

#include <boost/asio/any_io_executor.hpp>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmo {

class HomeWriter {
 public:
  // The file's new content, made on the worker, so that encoding a large file never holds the
  // loop; nothing removes the file. What it throws fails the write.
  using Contents = std::function<std::optional<std::string>()>;
  // How the write ended, told on the loop: nothing when the file holds what was asked (or, for
  // a removal, is not there), else what failed it, a filesystem_error when the file system did.
  // A write replaced by a newer one is told the newer one's outcome.
  using Done = std::function<void(std::exception_ptr failure)>;

  HomeWriter(boost::asio::any_io_executor loop, boost::asio::any_io_executor worker);
  HomeWriter(const HomeWriter&) = delete;
  HomeWriter& operator=(const HomeWriter&) = delete;

  void write(std::filesystem::path file, Contents contents, Done done = {});
  void write(std::filesystem::path file, std::string contents, Done done = {});
  // A file that is not there is no failure.
  void remove(std::filesystem::path file, Done done = {});

 private:
  struct Queue;

  boost::asio::any_io_executor loop_;
  boost::asio::any_io_executor worker_;
  std::shared_ptr<Queue> queue_;
};

}  // namespace velmo
