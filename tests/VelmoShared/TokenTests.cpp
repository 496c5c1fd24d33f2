/*
 * Exercises the token file on a real file system and the check of a request header against the
 * token. loadOrCreate makes the file or accepts an existing one, and resets the mode of a file it
 * accepts; load only reads. The two differ in strictness: loadOrCreate refuses a file that others
 * can write to, while load still returns its token. Tests that touch files each build their own
 * TemporaryHome, and the shared state is the constant goodToken.
 */
#include "VelmoShared/Home/Token.h"

#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryHome;
using testing::contents;
using testing::mode;
using testing::writeFile;

// Lower-case hex digits at the one accepted length. The cases derive their bad tokens from this
// shape by changing the length, the case or one character.
const std::string goodToken(64, 'a');

TEST(Token, CreatesOnFirstStartAndKeepsItAfterwards) {
  TemporaryHome temp;
  // Two folder levels are missing here, so loadOrCreate has to make both, each with access for the
  // owner only.
  const fs::path home = temp.path() / "nested" / "home";
  const fs::path file = home / "token";

  const std::string token = Token::loadOrCreate(file);
  EXPECT_TRUE(Token::isWellFormed(token));
  EXPECT_EQ(contents(file), token + "\n");
  // 64 digits and the newline.
  EXPECT_EQ(fs::file_size(file), 65u);
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(home), 0700u);
  EXPECT_EQ(mode(temp.path() / "nested"), 0700u);

  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  EXPECT_EQ(Token::loadOrCreate(file), token);
  EXPECT_EQ(Token::load(file), token);
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  // The same inode number shows that the later calls did not put a new file in its place, which
  // equal contents alone would not reveal.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(contents(file), token + "\n");
}

TEST(Token, ExistingTokenGetsOwnerOnlyModeBackAndSaysWhenOthersCouldReadIt) {
  TemporaryHome temp;
  const fs::path file = temp.path() / "token";
  writeFile(file, goodToken + "\r\n");
  // One read bit for the group or for others is enough to count as readable, so 0640 and 0604 both
  // do, while 0700 gives them nothing. Modes that let others write are refused instead and have
  // their own test below.
  for (const auto& [permissions, readable] : {std::pair{0644u, true}, {0640u, true}, {0604u, true}, {0700u, false},
                                       {0600u, false}, {0400u, false}}) {
    ASSERT_EQ(::chmod(file.c_str(), permissions), 0);
    // Starts as the opposite of the expected value, so a call that leaves the flag unset fails the
    // check.
    bool wasReadableByOthers = !readable;
    EXPECT_EQ(Token::loadOrCreate(file, &wasReadableByOthers), goodToken);
    EXPECT_EQ(wasReadableByOthers, readable) << std::oct << permissions;
    EXPECT_EQ(mode(file), 0600u);
    // Only the mode is changed: the CR LF stays in the file although the returned token is
    // trimmed.
    EXPECT_EQ(contents(file), goodToken + "\r\n");
  }
  // A new token was never readable by anyone else.
  bool wasReadableByOthers = true;
  Token::loadOrCreate(temp.path() / "new" / "token", &wasReadableByOthers);
  EXPECT_FALSE(wasReadableByOthers);
}

TEST(Token, LoadTrimsButAcceptsOnlyLowerCaseHex) {
  TemporaryHome temp;
  const fs::path file = temp.path() / "token";
  // A missing file gives an empty optional, not an exception.
  EXPECT_EQ(Token::load(file), std::nullopt);
  struct Case {
    std::string contents;
    bool loads;
  } cases[] = {
      {goodToken, true},
      {goodToken + "\r\n", true},
      {"  " + goodToken + "   ", true},
      {std::string(63, 'a') + "\n", false},
      {std::string(65, 'a') + "\n", false},
      {std::string(64, 'A') + "\n", false},
      {std::string(63, 'a') + "g\n", false},
      {std::string(32, 'a') + " " + std::string(32, 'a'), false},
      {"", false},
      {std::string(64, 'a') + "\xff", false},
  };
  // White space is trimmed at the ends only, so 32 digits, a space and 32 digits fail although
  // they hold 64 digits in all.
  for (const auto& c : cases) {
    writeFile(file, c.contents);
    EXPECT_EQ(Token::load(file), c.loads ? std::optional(goodToken) : std::nullopt) << c.contents;
  }
}

// An existing file that must not become the hub's token: refused, and left as it was.
TEST(Token, RefusesUnsafeOrMalformedFilesAndLeavesThemAlone) {
  using Error = Token::TokenError;
  // make sets up the bad file at the first path and may use the second as the target of a link.
  // clientLoads says whether load still returns a token from that file.
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& elsewhere)> make;
    Error error;
    bool clientLoads;
  } cases[] = {
      {"upper case", [](const fs::path& f, const fs::path&) { writeFile(f, std::string(64, 'A') + "\n"); },
       Error::malformed(), false},
      {"short", [](const fs::path& f, const fs::path&) { writeFile(f, std::string(63, 'a') + "\n"); },
       Error::malformed(), false},
      {"empty",
       [](const fs::path& f, const fs::path&) { writeFile(f, ""); }, Error::malformed(), false},
      {"a folder", [](const fs::path& f, const fs::path&) { fs::create_directory(f); }, Error::malformed(), false},
      {"a FIFO", [](const fs::path& f, const fs::path&) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
       Error::malformed(), false},
      {"a symbolic link to a good token",
       [](const fs::path& f, const fs::path& elsewhere) {
         // The target is well formed and has mode 0600, so the link itself is the one reason for
         // the refusal. ELOOP is what open reports for a link it was told not to follow.
         writeFile(elsewhere, goodToken + "\n");
         ::chmod(elsewhere.c_str(), 0600);
         fs::create_symlink(elsewhere, f);
       },
       Error::io(ELOOP), false},
      {"a dangling symbolic link", [](const fs::path& f, const fs::path& elsewhere) { fs::create_symlink(elsewhere, f); },
       Error::io(ELOOP), false},
      {"group-writable",
       [](const fs::path& f, const fs::path&) {
         // The token is good, so the group's write bit alone causes EPERM. chmod sets the mode
         // exactly, whereas a mode given at creation loses the bits in the umask.
         writeFile(f, goodToken + "\n");
         ::chmod(f.c_str(), 0620);
       },
       Error::io(EPERM), true},
      {"world-writable",
       [](const fs::path& f, const fs::path&) {
         writeFile(f, goodToken + "\n");
         ::chmod(f.c_str(), 0602);
       },
       Error::io(EPERM), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryHome temp;
    const fs::path file = temp.path() / "token";
    const fs::path elsewhere = temp.path() / "elsewhere";
    c.make(file, elsewhere);
    const auto bytesBefore = contents(file);
    const unsigned modeBefore = mode(file);
    // symlink_status looks at the path itself. With the dangling link, elsewhere is absent now and
    // must still be absent afterwards, or a token would have been created through the link.
    const bool elsewhereExisted = fs::exists(fs::symlink_status(elsewhere));

    try {
      // The FIFO case also needs this call to return at all: a plain blocking open for reading
      // would wait for a writer, and there is none.
      Token::loadOrCreate(file);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e, c.error) << e.what();
      EXPECT_EQ(e.kind(), c.error.kind());
    }
    EXPECT_EQ(contents(file), bytesBefore);
    EXPECT_EQ(mode(file), modeBefore);
    EXPECT_EQ(fs::exists(fs::symlink_status(elsewhere)), elsewhereExisted);
    // The link to a good token gives nothing here either, so load does not take a token through a
    // link.
    EXPECT_EQ(Token::load(file).has_value(), c.clientLoads);
  }
}

TEST(Token, RefusesATokenFileOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  TemporaryHome temp;
  const fs::path file = temp.path() / "token";
  writeFile(file, goodToken + "\n");
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
  // Mode and content are fine, so the owner is the one thing wrong. Root can open the file anyway,
  // so the refusal has to come from comparing the owner, not from a failed open.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  try {
    Token::loadOrCreate(file);
    ADD_FAILURE() << "accepted";
  } catch (const Token::TokenError& e) {
    EXPECT_EQ(e, Token::TokenError::io(EPERM));
    // EPERM also stands for a file that others can write to, so the message is what tells the two
    // apart.
    EXPECT_NE(std::string(e.what()).find("another user"), std::string::npos) << e.what();
  }
  EXPECT_EQ(contents(file), goodToken + "\n");
}

TEST(Token, FolderThatCannotBeMadeIsAFileSystemError) {
  TemporaryHome temp;
  // A plain file stands where a folder is needed, so making the folder fails with the standard
  // library's exception and not with a TokenError.
  writeFile(temp.path() / "plain", "x");
  EXPECT_THROW(Token::loadOrCreate(temp.path() / "plain" / "token"), fs::filesystem_error);
}

TEST(Token, GeneratesFreshWellFormedTokens) {
  const std::string a = Token::generate();
  EXPECT_TRUE(Token::isWellFormed(a)) << a;
  // 64 hex digits hold 256 bits, so two random tokens do not match by chance in practice.
  EXPECT_NE(a, Token::generate());
  EXPECT_EQ(Token::authorizationHeader(a), "Bearer " + a);
}

TEST(Token, AuthorizationNeedsTheExactSchemeAndToken) {
  const std::string t = goodToken;
  // The scheme is matched exactly, with its case and one space, and nothing is trimmed. An empty
  // expected token authorizes nobody, even when the header's token is just as empty; otherwise a
  // missing token would let everyone in.
  struct Case {
    std::optional<std::string> header;
    std::string expected;
    bool authorized;
  } cases[] = {
      {"Bearer " + t, t, true},
      {std::nullopt, t, false},
      {"Bearer ", "", false},
      {"bearer " + t, t, false},
      {"BEARER " + t, t, false},
      {"Bearer  " + t, t, false},
      {"Bearer " + t + " ", t, false},
      {"Bearer " + t + "a", t, false},
      {"Bearer " + t.substr(1), t, false},
      {"Bearer" + t, t, false},
      {t, t, false},
      {"", t, false},
  };
  for (const auto& c : cases) {
    // The view points at the string in the table, which outlives it; a view of a temporary copy
    // would dangle.
    const std::optional<std::string_view> header = c.header ? std::optional<std::string_view>(*c.header) : std::nullopt;
    EXPECT_EQ(Token::isAuthorized(header, c.expected), c.authorized) << c.header.value_or("(absent)");
  }
  // The first two pairs agree on every byte they share, so the difference in length alone must
  // make them unequal.
  EXPECT_FALSE(Token::constantTimeEquals(t.substr(0, 10), t));
  EXPECT_FALSE(Token::constantTimeEquals(t + "b", t));
  EXPECT_FALSE(Token::constantTimeEquals(std::string(64, 'b'), t));
  EXPECT_TRUE(Token::constantTimeEquals(t, t));
}

}  // namespace
}  // namespace velmo
