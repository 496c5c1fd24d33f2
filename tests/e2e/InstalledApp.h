#pragma once
// The app as `cmake --install` lays it out, installed once per test run into a folder of its
// own, and the Hermes plug-in folder in it.

#include "tests/cli/RunProgram.h"
#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

namespace velmo::testing {

inline const std::filesystem::path& installedApp() {
  static const struct Installed {
    Installed() : prefix(folder.path() / "prefix") {
      const auto run = runProgram(VELMO_CMAKE_COMMAND, velmoInput({"--install", VELMO_BINARY_DIR, "--prefix", prefix.string()}));
      if (run.status != 0) ADD_FAILURE() << "cmake --install failed:\n" << run.out << run.err;
    }
    TemporaryHome folder;
    std::filesystem::path prefix;
  } installed;
  return installed.prefix;
}

inline std::filesystem::path installedHermesPlugin() {
  return installedApp() / "share/velmo-dassik/hermes-plugin/velmo-dassik";
}

inline std::filesystem::path hermesHarnessPath() {
  return std::filesystem::path(VELMO_SOURCE_DIR) / "tests/tools/hermes-harness.py";
}

}  // namespace velmo::testing
