/*
 * Each call is kept as one line, the executable and its arguments joined by single spaces, and the
 * result then comes from the arguments alone. Without a script the answer is a default
 * CommandResult.
 */
#pragma once
// A runner that starts nothing: it records each call and answers from a script.

#include "Platform/Process/CommandRunner.h"

#include <functional>
#include <mutex>

namespace velmo::testing {

class FakeRunner : public CommandRunner {
 public:
  using Answer = std::function<CommandResult(const std::vector<std::string>& arguments)>;
  explicit FakeRunner(Answer answer = [](const std::vector<std::string>&) { return CommandResult{}; })
      : answer_(std::move(answer)) {}

  CommandResult run(const std::filesystem::path& executable, const std::vector<std::string>& arguments) const override {
    std::string line = executable.string();
    for (const auto& argument : arguments) line += " " + argument;
    // The lock is held while the answer runs too, so an answer must not call back into this
    // runner.
    std::lock_guard lock(mutex_);
    calls_.push_back(line);
    return answer_(arguments);
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  Answer answer_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> calls_;
};

}  // namespace velmo::testing
