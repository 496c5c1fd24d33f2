#pragma once
// velmo-release as the release maker runs it, and a signing key pair made by openssl, so that
// what it writes is checked by tools that share none of its code.

#include "tests/cli/RunProgram.h"
#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

namespace velmo::testing {

inline std::filesystem::path releaseToolPath() {
  return std::filesystem::path(VELMO_BINARY_DIR) / "release" / "velmo-release";
}

inline ProgramRun runRelease(std::vector<std::string> arguments, std::map<std::string, std::string> environment = {}) {
  return runProgram(releaseToolPath(), velmoInput(std::move(arguments), std::move(environment)));
}

// A bash script run in `folder` (as $PWD), with VELMO_RELEASE naming the tool.
inline ProgramRun runScript(const std::filesystem::path& folder, const std::string& script) {
  return runProgram("/bin/bash", velmoInput({"-euo", "pipefail", "-c", "cd \"$1\"\n" + script, "script", folder.string()},
                                            {{"VELMO_RELEASE", releaseToolPath().string()}, {"LC_ALL", "C"}}));
}

// In `folder`: K, the private key file as velmo-release reads it (base64 of its 32 bytes),
// and pub.raw, its public key's 32 bytes, both as openssl makes them.
inline void makeKeyPair(const std::filesystem::path& folder) {
  const auto made = runScript(folder, R"sh(
    openssl genpkey -algorithm ed25519 -outform DER -out private.der
    tail -c 32 private.der | base64 -w0 > K
    openssl pkey -inform DER -in private.der -pubout -outform DER | tail -c 32 > pub.raw
  )sh");
  ASSERT_EQ(made.status, 0) << made.err;
}

}  // namespace velmo::testing
