#pragma once
// velmo-setup in a home folder of its own, with the real velmo installed at ~/.velmo/bin/velmo.

#include "tests/cli/RunProgram.h"
#include "tests/Support/TemporaryHome.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>

namespace velmo::testing {

inline std::filesystem::path velmoSetupPath() {
  return std::filesystem::path(VELMO_BINARY_DIR) / "tests" / "tools" / "velmo-setup";
}

class SetupTool {
 public:
  // `homeName` is the last component of the home folder.
  explicit SetupTool(const std::string& homeName = "home") : home_(temporary_.path() / homeName) {
    std::filesystem::create_directories(home_);
  }

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path operator/(const std::string& relative) const { return home_ / relative; }
  std::filesystem::path velmoBin() const { return home_ / ".velmo/bin/velmo"; }
  std::filesystem::path backupDir() const { return home_ / ".velmo/backup"; }

  void installVelmo() const {
    std::filesystem::create_directories(velmoBin().parent_path());
    std::filesystem::copy_file(velmoPath(), velmoBin(), std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(velmoBin(), std::filesystem::perms(0755));
  }

  ProgramRun run(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) const {
    environment["HOME"] = home_.string();
    ProgramInput in;
    in.arguments = std::move(arguments);
    in.environment = std::move(environment);
    return runProgram(velmoSetupPath(), in);
  }

  // The text the home folder's path stands for in what velmo-setup prints and writes.
  std::string withHome(std::string text) const {
    // Search on after each replacement: the home's own path may hold "H/".
    const std::string home = home_.string();
    for (std::size_t at = 0; (at = text.find("H/", at)) != std::string::npos; at += home.size()) text.replace(at, 1, home);
    return text;
  }

  std::vector<std::filesystem::path> backups() const {
    std::vector<std::filesystem::path> out;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(backupDir(), ignored)) out.push_back(entry.path());
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  TemporaryHome temporary_;
  std::filesystem::path home_;
};

// A systemctl that logs its arguments and answers `show` with the FragmentPath file of the unit.
class FakeSystemctl {
 public:
  explicit FakeSystemctl(const std::filesystem::path& folder) : script_(folder / "systemctl"), log_(folder / "systemctl.log") {
    writeFile(script_, "#!/bin/sh\necho \"$*\" >> '" + log_.string() +
                           "'\nunit=$(eval echo \\${$#})\n"
                           "[ -f \"" + folder.string() + "/$unit.exit\" ] && exit $(cat \"" + folder.string() +
                           "/$unit.exit\")\n"
                           "[ -f \"" + folder.string() + "/$unit.show\" ] && cat \"" + folder.string() + "/$unit.show\"\n"
                           "exit 0\n");
    std::filesystem::permissions(script_, std::filesystem::perms(0755));
  }
  const std::filesystem::path& path() const { return script_; }
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::istringstream in(std::filesystem::exists(log_) ? contents(log_) : "");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

 private:
  std::filesystem::path script_, log_;
};

inline unsigned fileMode(const std::filesystem::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace velmo::testing
