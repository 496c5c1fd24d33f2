#pragma once
// A stand-in for the `hermes` executable: a shell script that prints the attach output it was
// given and exits with its status, after an optional shell step of its own. Each run appends its
// arguments and its process id to a log beside it.

#include <filesystem>
#include <string>
#include <vector>

namespace velmo::testing {

class FakeHermes {
 public:
  // The script is `folder`/hermes; `folder` must exist.
  FakeHermes(const std::filesystem::path& folder, const std::string& output, int status = 0,
             const std::string& before = "");

  // The attach output of a gateway at `url`.
  static std::string attachOutput(const std::string& url, const std::string& protocols = R"(["velmo-test"])",
                                  const std::string& state = "ready");

  const std::filesystem::path& path() const { return path_; }

  // One line per run: the process id, a space and the arguments.
  std::vector<std::string> runs() const;

 private:
  std::filesystem::path path_, log_;
};

}  // namespace velmo::testing
