#pragma once
// A stand-in for the `hermes` executable: a shell script that prints the attach output it was
// given and exits with its status, after an optional shell step of its own. Each run appends its
// arguments and its process id to a log beside it.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmo::testing {

class FakeHermes {
 public:
  // The script is `folder`/hermes; `folder` must exist.
  FakeHermes(const std::filesystem::path& folder, const std::string& output, int status = 0,
             const std::string& before = "")
      : path_(folder / "hermes"), log_(folder / "runs.log") {
    std::ofstream script(path_);
    script << "#!/bin/sh\n"
           << "echo \"$$ $*\" >> '" << log_.string() << "'\n"
           << before << "\n"
           << "cat <<'VELMO_END'\n"
           << output << "\nVELMO_END\n"
           << "exit " << status << "\n";
    script.close();
    ::chmod(path_.c_str(), 0755);
  }

  // The attach output of a gateway at `url`.
  static std::string attachOutput(const std::string& url, const std::string& protocols = R"(["velmo-test"])",
                                  const std::string& state = "ready") {
    return R"({"url":")" + url + R"(","protocols":)" + protocols + R"(,"state":")" + state +
           R"(","endpoint":{"profile_id":"default"}})";
  }

  const std::filesystem::path& path() const { return path_; }

  // One line per run: the process id, a space and the arguments.
  std::vector<std::string> runs() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::filesystem::path path_, log_;
};

}  // namespace velmo::testing
