// Which private database a program opens, where its files are, and the web auth token's file.

#include "Platform/Cloud/SqliteCloudDatabase.h"
#include "VelmoShared/Cloud/CloudContainer.h"
#include "VelmoShared/Cloud/WebAuthTokenFile.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/FileLock.h"
#include "tests/Support/CloudTestSupport.h"
#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::cloudError;
using namespace std::string_view_literals;

// The setting VELMO_CLOUD_DB comes first, and an empty value counts as unset. Next comes
// XDG_DATA_HOME, but only as an absolute path: "relative" is passed over, so that row gets the
// same file under HOME as the row with the empty setting. The variables are passed in as a map, so
// the test does not depend on the ones it was started with.
TEST(CloudContainer, FindsTheDatabaseFileBySetting) {
  const std::string id = "iCloud.dev.velmo.app";
  struct Case {
    CloudContainer::Environment environment;
    fs::path file;
  } cases[] = {
      {{{"VELMO_CLOUD_DB", "/tmp/shared.sqlite"}, {"HOME", "/home/u"}}, "/tmp/shared.sqlite"},
      {{{"VELMO_CLOUD_DB", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/velmo/cloud/" + id + ".sqlite"},
      {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/data/velmo/cloud/" + id + ".sqlite"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/velmo/cloud/" + id + ".sqlite"},
  };
  for (const auto& c : cases) EXPECT_EQ(CloudContainer::databaseFile(id, c.environment), c.file);

  // The sv suffix matters for the last entry: it keeps all three characters of "x\0y", where a
  // plain C string would end at the zero byte and test only "x".
  for (const std::string_view bad : {""sv, ".hidden"sv, "a/b"sv, ".."sv, "iCloud.a b"sv, "x\0y"sv}) {
    // The setting names a file that does not depend on the identifier, yet a bad identifier must
    // still be refused.
    const auto error = cloudError([&] { CloudContainer::databaseFile(bad, {{"VELMO_CLOUD_DB", "/tmp/x"}}); });
    ASSERT_TRUE(error) << bad;
    EXPECT_EQ(error->code(), CloudErrorCode::badContainer);
  }
}

TEST(CloudContainer, TheWebServicesOnlyWithASavedTokenAndWithoutADatabaseFileSetting) {
  const std::string id = "iCloud.dev.velmo.app";
  testing::TemporaryHome home;
  // The environment's name is part of the file name, so one container has a separate token for
  // development and for production. It is asked of the build here because the default can be
  // either.
  const fs::path tokenFile = home.home() / "cloud" / (id + "." + CloudContainer::webServices({}).environment + ".webauth");
  // The two roots differ on purpose: the token file follows VELMO_HOME and the SQLite file follows
  // HOME, so a mix-up of them shows in the expected path.
  const CloudContainer::Environment signedIn = {{"VELMO_HOME", home.home().string()}, {"HOME", "/home/u"},
                                                {"VELMO_CLOUD_API_TOKEN", "api"}};
  EXPECT_EQ(CloudContainer::webAuthTokenFile(id, signedIn), tokenFile);

  using Kind = CloudContainer::Choice::Kind;
  const fs::path dataFile = "/home/u/.local/share/velmo/cloud/" + id + ".sqlite";
  const fs::path signedOutFile = tokenFile.string() + ".signed-out";
  enum class Note { none, ours, anotherUsers };  // that the service signed the user out
  const struct {
    const char* name;
    std::optional<std::string> token;  // the token file's contents
    CloudContainer::Environment environment;
    Kind kind;
    fs::path file;
    Note signedOut = Note::none;
  } cases[] = {
      {"no sign-in", std::nullopt, signedIn, Kind::sqlite, dataFile},
      {"signed in", "T+/a=\n", signedIn, Kind::webServices, tokenFile},
      {"a database file set", "T+/a=\n",
       [&] {
         // The row changes a copy, since the other rows still need signedIn without a database
         // file.
         auto e = signedIn;
         e["VELMO_CLOUD_DB"] = "/tmp/x.sqlite";
         return e;
       }(),
       Kind::sqlite, "/tmp/x.sqlite"},
      {"a file that holds no token", "not a token\n", signedIn, Kind::sqlite, dataFile},
      {"signed out by the service", std::nullopt, signedIn, Kind::webServices, tokenFile, Note::ours},
      {"signed in again since", "T+/a=\n", signedIn, Kind::webServices, tokenFile, Note::ours},
      {"a note another user left", std::nullopt, signedIn, Kind::sqlite, dataFile, Note::anotherUsers},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    // Each case starts with neither token nor note, as one left by the case before would change
    // the choice.
    fs::remove_all(home.home() / "cloud", ignored);
    if (c.token) testing::writeFile(tokenFile, *c.token);
    if (c.signedOut != Note::none) {
      testing::writeFile(signedOutFile, "2026-01-01T10:00:00Z\n");
      ::chmod(signedOutFile.c_str(), 0600);
      if (c.signedOut == Note::anotherUsers) {
        // Giving a file to another user takes privileges. Without them this assertion ends the
        // whole test, including the checks after the loop.
        ASSERT_EQ(::chown(signedOutFile.c_str(), 65534, 65534), 0);
      }
    }
    const auto choice = CloudContainer::choose(id, c.environment);
    EXPECT_EQ(choice.kind, c.kind);
    EXPECT_EQ(choice.file, c.file);
    // A token outweighs the note. With both present the choice is still the web services, but no
    // longer reported as signed out; with our note alone it stays there instead of falling back to
    // the SQLite file.
    EXPECT_EQ(choice.signedOutByService, c.signedOut == Note::ours && !c.token);
    EXPECT_EQ(choice.description, c.kind == Kind::sqlite ? "SQLite file " + c.file.string()
                                                         : "web services " + id + " (" +
                                                               CloudContainer::webServices({}).environment + ")");
  }

  // Without an API token no sign-in can be used.
  if (CloudContainer::webServices({}).apiToken.empty()) {
    // A build may have an API token of its own, which erasing the variable would not take away, so
    // this runs only where empty settings give none.
    auto withoutAPIToken = signedIn;
    withoutAPIToken.erase("VELMO_CLOUD_API_TOKEN");
    EXPECT_EQ(CloudContainer::choose(id, withoutAPIToken).kind, Kind::sqlite);
  }
  // A token file that cannot be read still counts: the web services then say what is wrong.
  fs::remove(tokenFile);
  // A directory in the file's place cannot be read as a file even by root, whom permission bits
  // would not stop.
  fs::create_directories(tokenFile);
  EXPECT_EQ(CloudContainer::choose(id, signedIn).kind, Kind::webServices);
  EXPECT_EQ(cloudError([&] { CloudContainer::choose("a/b", signedIn); })->code(), CloudErrorCode::badContainer);
}

TEST(CloudContainer, TheWebServicesSettingsComeFromTheBuildOrTheEnvironment) {
  // Only the form of the build's own values is checked, since builds may differ in them.
  const auto built = CloudContainer::webServices({});
  EXPECT_TRUE(built.baseURL.starts_with("https://"));
  EXPECT_TRUE(built.environment == "development" || built.environment == "production");
  EXPECT_FALSE(built.caFile);
  const auto given = CloudContainer::webServices({{"VELMO_CLOUD_URL", "https://localhost:9"},
                                                  {"VELMO_CLOUD_API_TOKEN", "t"},
                                                  {"VELMO_CLOUD_CA", "/ca.pem"}});
  EXPECT_EQ(given.baseURL, "https://localhost:9");
  EXPECT_EQ(given.apiToken, "t");
  EXPECT_EQ(given.caFile, fs::path("/ca.pem"));
  // None of the three variables given concerns the port, so it must stay as built.
  EXPECT_EQ(given.signInPort, built.signInPort);

  const auto options = CloudContainer::webServicesOptions(
      "iCloud.dev.velmo.app", {{"VELMO_HOME", "/h"}, {"https_proxy", "http://proxy:3128"}, {"no_proxy", "lan"}});
  EXPECT_EQ(options.service.session.proxy, (URLProxy{"http://proxy:3128", "lan"}));
  ASSERT_TRUE(options.schema);
  EXPECT_EQ(options.schema("VelmoAlert", "sealed"), WebServicesCoding::FieldKind::bytes);
  EXPECT_EQ(options.schema("VelmoAlert", "createdAt"), WebServicesCoding::FieldKind::date);
  EXPECT_EQ(options.schema("VelmoReply", "keyID"), WebServicesCoding::FieldKind::text);
  // The kind depends on the record type and the field together: createdAt is a date in VelmoAlert
  // but unknown in VelmoReply. An unknown pair gives nullopt, not a guessed kind.
  EXPECT_EQ(options.schema("VelmoReply", "createdAt"), std::nullopt);
  EXPECT_EQ(options.schema("Other", "sealed"), std::nullopt);
}

TEST(WebAuthTokenFile, KeepsOneTokenPrivatelyAndNeverThroughALink) {
  testing::TemporaryHome home;
  const fs::path file = home.home() / "cloud" / "c.development.webauth";
  WebAuthTokenFile tokens(file);
  EXPECT_EQ(tokens.load(), std::nullopt);
  {
    // The save has to go through under the caller's own hold, not wait for it. The hold ends with
    // this block, and the later saves work without one.
    const auto held = tokens.hold();
    tokens.save("T+/a=");
  }
  EXPECT_EQ(tokens.load(), "T+/a=");
  // The line end belongs to the file only: save adds it and load takes it off again.
  EXPECT_EQ(testing::contents(file), "T+/a=\n");
  EXPECT_EQ(testing::mode(file), 0600u);
  EXPECT_EQ(testing::mode(file.parent_path()), 0700u);
  tokens.remove();
  // The second call finds nothing to remove and must not fail.
  tokens.remove();
  EXPECT_EQ(tokens.load(), std::nullopt);

  // A link in the file's place is not read, and a save replaces the link, not its target.
  testing::writeFile(home.path() / "elsewhere", "T-elsewhere\n");
  fs::create_symlink(home.path() / "elsewhere", file);
  std::optional<std::string> read;
  // Refusing the link may show as an exception or as no token. Both leave read empty; what must
  // not come back is "T-elsewhere".
  try {
    read = tokens.load();
  } catch (const fs::filesystem_error&) {
  }
  EXPECT_EQ(read, std::nullopt);
  tokens.save("T2");
  EXPECT_EQ(testing::contents(home.path() / "elsewhere"), "T-elsewhere\n");
  EXPECT_EQ(tokens.load(), "T2");
}

// The service's sign-out leaves a note in the token's place, which a sign-in or a sign-out
// ends; the note is written before the token goes, so a crash between leaves the token.
TEST(WebAuthTokenFile, ASignOutByTheServiceIsNotedUntilTheUserSignsInOrOut) {
  testing::TemporaryHome home;
  const fs::path file = home.home() / "cloud" / "c.development.webauth";
  WebAuthTokenFile tokens(file);
  tokens.save("T+/a=");
  EXPECT_EQ(tokens.signedOutByService(), std::nullopt);
  tokens.signOutByService();
  EXPECT_EQ(tokens.load(), std::nullopt);
  const auto when = tokens.signedOutByService();
  ASSERT_TRUE(when);
  EXPECT_TRUE(VelmoJSON::parseDate(*when)) << *when;
  EXPECT_EQ(testing::mode(tokens.signedOutFile()), 0600u);

  tokens.save("T2");
  EXPECT_EQ(tokens.signedOutByService(), std::nullopt);
  tokens.signOutByService();
  // The token is already gone here, so remove must clear the note even when it finds no token.
  tokens.remove();
  EXPECT_EQ(tokens.signedOutByService(), std::nullopt);
  // The file itself is checked too, as nullopt alone would not show that nothing is left on disk.
  EXPECT_FALSE(fs::exists(tokens.signedOutFile()));
}

// The hold is the lock file's: another program waits for it.
TEST(WebAuthTokenFile, AHoldKeepsOtherProgramsOff) {
  testing::TemporaryHome home;
  const fs::path file = home.home() / "cloud" / "c.development.webauth";
  WebAuthTokenFile tokens(file);
  const auto held = tokens.hold();
  const pid_t child = ::fork();
  // The child reports through its exit status, 1 if it got the lock and 0 if it was refused. It
  // leaves by _exit so that no destructor runs in it, which could remove the parent's temporary
  // home or release the hold.
  if (child == 0) ::_exit(FileLock::tryLock(fs::path(file.string() + ".lock")) ? 1 : 0);
  int status = 0;
  ::waitpid(child, &status, 0);
  // The exit must be a normal one, so a child killed by a signal does not pass for a refused lock.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the lock was free while held";
  EXPECT_EQ(testing::mode(fs::path(file.string() + ".lock")), 0600u);
}

}  // namespace
}  // namespace velmo
