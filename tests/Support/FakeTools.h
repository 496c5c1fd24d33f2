#pragma once
// A folder of stand-ins for the desktop's programs (xdg-open, a settings tool), each of which
// writes the arguments it was given to a file of its own and ends.

#include "tests/Support/TemporaryHome.h"

#include <filesystem>
#include <string>

namespace velmo::testing {

struct FakeTools {
  void add(const std::string& name) const {
    std::filesystem::create_directories(bin);
    const std::filesystem::path log = logOf(name);
    // Written whole by a rename, so a reader never sees half of it.
    writeFile(bin / name, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + log.string() + ".tmp'\n/bin/mv '" + log.string() +
                              ".tmp' '" + log.string() + "'\n");
    std::filesystem::permissions(bin / name, std::filesystem::perms::owner_all);
  }
  bool hasRun(const std::string& name) const { return std::filesystem::exists(logOf(name)); }
  // The arguments, one a line; empty while it has not run.
  std::string ran(const std::string& name) const { return hasRun(name) ? contents(logOf(name)) : std::string(); }
  std::filesystem::path logOf(const std::string& name) const { return folder / (name + ".ran"); }

  TemporaryHome scratch;
  std::filesystem::path folder = scratch.path();
  std::filesystem::path bin = folder / "bin";
};

}  // namespace velmo::testing
