/*
 * Checks two yes-or-no questions about a path given as text: whether it names a secret file, and
 * whether it is a sensitive target. Each has a list that must match and a list of near misses.
 */
#include "VelmoCore/Risk/CommandRules.h"

#include <gtest/gtest.h>

namespace velmo::RiskClassifier {
namespace {

// Letter case is ignored, as `.ENV.local` shows.
TEST(CommandRules, TellsSecretFiles) {
  for (const char* path : {".env", "prod.env", "config/.ENV.local", "id_ed25519", "server.pem", "~/.aws/credentials",
                           "~/.ssh/known_hosts", "/home/u/.gnupg/pubring.kbx", "login.keychain-db", ".netrc"}) {
    EXPECT_TRUE(isSecretPath(path)) << path;
  }
  // Lookalikes: templates and a public key hold no secret.
  for (const char* path : {".env.example", "app.env.sample", "id_rsa.pub", ".envrc", "README.md", "keys/"}) {
    EXPECT_FALSE(isSecretPath(path)) << path;
  }
}

TEST(CommandRules, TellsSensitiveTargets) {
  for (const char* path : {"/etc/hosts", "/Library/LaunchDaemons/x.plist", "~/.zshrc", "~/.ssh/config",
                           "/usr/local/bin/tool", "~/.ssh", "~/Library/LaunchAgents/a.plist", "/private/etc/sudoers"}) {
    EXPECT_TRUE(isSensitiveTarget(path)) << path;
  }
  // `/etc` itself does not count, only paths below it, while `~/.ssh` counts even as a bare
  // folder.
  for (const char* path : {"./build/out.txt", "/tmp/x", "/etc", "notes/hosts.txt"}) {
    EXPECT_FALSE(isSensitiveTarget(path)) << path;
  }
}

}  // namespace
}  // namespace velmo::RiskClassifier
