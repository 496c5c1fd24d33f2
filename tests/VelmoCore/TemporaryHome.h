#pragma once
// A fresh home folder under the system's temporary folder, removed afterwards.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace velmo::testing {

class TemporaryHome {
 public:
  TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmo-home-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    root_ = pattern;
    home_ = root_ / "home";
  }
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  // Not made yet: the code under test makes it.
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_, home_;
};

inline std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeFile(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline unsigned mode(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Runs `work` in `count` child processes released at the same moment; returns what each
// child wrote to its pipe, or an empty text for a child that failed.
inline std::vector<std::string> inProcesses(int count, const std::function<std::string(int)>& work) {
  int gate[2];
  if (::pipe(gate) != 0) std::abort();
  struct Child {
    pid_t pid;
    int out;
  };
  std::vector<Child> children;
  for (int i = 0; i < count; ++i) {
    int result[2];
    if (::pipe(result) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      ::close(result[0]);
      char c;
      while (::read(gate[0], &c, 1) > 0) {
      }
      int status = 1;
      try {
        const std::string text = work(i);
        status = ::write(result[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 1;
      } catch (...) {
      }
      ::_exit(status);
    }
    ::close(result[1]);
    children.push_back({pid, result[0]});
  }
  ::close(gate[0]);
  ::close(gate[1]);  // every child starts now
  std::vector<std::string> out;
  for (const auto& child : children) {
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(child.out, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    out.push_back(WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : std::string());
  }
  return out;
}

}  // namespace velmo::testing
