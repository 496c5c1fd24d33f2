/*
 * Writes a shell script that logs its run, performs the extra step, prints fixed output and exits
 * with the given status.
 */
#include "tests/Support/FakeHermes.h"

#include "tests/Support/TemporaryHome.h"

#include <sys/stat.h>

#include <fstream>

namespace velmo::testing {

FakeHermes::FakeHermes(const std::filesystem::path& folder, const std::string& output, int status,
                       const std::string& before)
    : path_(folder / "hermes"), log_(folder / "runs.log") {
  std::ofstream script(path_);
  // $$ and $* expand when the script runs, but the quoted VELMO_END keeps a $ in the output
  // literal.
  script << "#!/bin/sh\n"
         << "echo \"$$ $*\" >> '" << log_.string() << "'\n"
         << before << "\n"
         << "cat <<'VELMO_END'\n"
         << output << "\nVELMO_END\n"
         << "exit " << status << "\n";
  // Flushes the script; Linux also refuses to execute a file still open for writing.
  script.close();
  ::chmod(path_.c_str(), 0755);
}

std::string FakeHermes::attachOutput(const std::string& url, const std::string& protocols, const std::string& state) {
  return R"({"url":")" + url + R"(","protocols":)" + protocols + R"(,"state":")" + state +
         R"(","endpoint":{"profile_id":"default"}})";
}

std::vector<std::string> FakeHermes::runs() const { return lines(log_); }

}  // namespace velmo::testing
