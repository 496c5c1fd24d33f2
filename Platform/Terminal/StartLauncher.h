#pragma once
// Opens the script that starts an agent for the phone in a terminal of its own.

#include <boost/asio/awaitable.hpp>

#include <filesystem>

namespace velmo {

class StartLauncher {
 public:
  virtual ~StartLauncher() = default;
  // Returns once the terminal has taken the script; throws when it cannot be opened.
  virtual boost::asio::awaitable<void> launch(std::filesystem::path script) = 0;
};

}  // namespace velmo
