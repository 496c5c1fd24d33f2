#pragma once
// A scratch home folder for setup tests: files in it, their modes, and a stand-in for the
// command-line tool.

#include "tests/Support/TemporaryHome.h"
#include "tests/Support/TestSupport.h"
#include "VelmoMacUI/Setup/SetupDependencies.h"
#include "VelmoMacUI/Setup/SetupModel.h"
#include "VelmoShared/Coding/VelmoJSON.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <deque>
#include <fstream>
#include <sstream>

namespace velmo::testing {

namespace fs = std::filesystem;

inline std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void writeText(const fs::path& file, const std::string& text, fs::perms mode = fs::perms(0600)) {
  fs::create_directories(file.parent_path());
  fs::remove(file);
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, mode);
}

inline unsigned modeOf(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

inline std::vector<fs::path> filesIn(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

// A home folder with an executable at ~/.velmo/bin/velmo, and a fixed clock.
class SetupHome {
 public:
  SetupHome() {
    writeText(velmoBin(), "#!/bin/sh\nexit 0\n", fs::perms(0755));
  }
  fs::path home() const { return folder_.path(); }
  fs::path operator/(std::string_view name) const { return folder_.path() / name; }
  fs::path velmoBin() const { return folder_.path() / ".velmo/bin/velmo"; }
  fs::path backupDir() const { return folder_.path() / ".velmo/backup"; }
  std::vector<fs::path> backups() const { return filesIn(backupDir()); }

  Date now = Date(std::chrono::seconds(1'700'000'000));
  std::function<Date()> clock() const {
    return [this] { return now; };
  }

 private:
  TemporaryHome folder_;
};

// Setup's environment over the home: programs found only in ~/bin, applications only in
// ~/Applications, nothing registered, the home's clock.
inline SetupDependencies dependencies(const SetupHome& home,
                                      std::shared_ptr<const CommandRunner> runner = std::make_shared<NoRunner>(),
                                      std::optional<fs::path> pluginSource = std::nullopt) {
  return SetupDependencies({
      .paths = SetupPaths(home.home()),
      .services = std::make_shared<NoLoginServices>(),
      .runner = std::move(runner),
      .locator = ToolLocator({home / "bin"}),
      .bundledCLI = "/nonexistent/velmo",
      .appURL = "/nonexistent",
      .pluginSource = std::move(pluginSource),
      .uid = 501,
      .now = home.clock(),
  });
}

inline nlohmann::json jsonAt(const fs::path& file) { return nlohmann::json::parse(readText(file)); }

// The model's background work, held until run; its results come back at once.
struct DeferredWork {
  SetupModel::Executors executors() {
    return {[this](SetupModel::Task task) { pending.push_back(std::move(task)); },
            [](SetupModel::Task task) { task(); }};
  }
  void runAll() {
    while (!pending.empty()) {
      auto task = std::move(pending.front());
      pending.pop_front();
      task();
    }
  }
  std::deque<SetupModel::Task> pending;
};

inline std::vector<std::string> agentsOf(const std::vector<SettingsAgent>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.agent);
  return out;
}

}  // namespace velmo::testing
