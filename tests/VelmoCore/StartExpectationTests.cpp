// A phone start's expectation is taken by the first new conversation that matches it: by session
// id when the starter chose one, else by the (resolved) folder, else, for hermes, by any.

#include "tests/VelmoCore/ConversationStoreFixture.h"

#include <filesystem>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;

// Each test registers starts with expectStart and then records messages under various sessions.
// The startID of the stored conversation shows which start, if any, was taken. The order of the
// calls matters, because a start that was taken is gone for the calls after it.
class StartExpectations : public ConversationStoreTest {
 protected:
  void SetUp() override {
    fs::create_directories(home.path() / "proj");
    // The canonical path is kept because the temporary folder may itself be reached through a
    // link, and expectations are matched on resolved folders.
    folder = fs::canonical(home.path() / "proj").string();
  }

  // Records one assistant message and reads back the start its conversation is linked to. A
  // refused message gives a text of its own instead of nullopt, so a test that expects no link
  // can't pass just because nothing was stored.
  std::optional<std::string> linkOf(std::string_view agent, std::string_view session,
                                    std::optional<std::string> cwd = std::nullopt) {
    if (!store->record({
            .agent = agent,
            .sessionID = session,
            .role = Role::assistant,
            .text = "hi",
            .cwd = std::move(cwd),
        }))
      return "(refused)";
    return stored(session, agent).startID;
  }

  std::string folder;
};

// The wrong session comes first, in the very folder that was expected, to show that the folder
// does not count once a session id was chosen. The right session then takes the start from a
// different folder.
TEST_F(StartExpectations, AClaudeStartIsTakenByItsSessionInAnyFolderAndByNoOther) {
  store->expectStart("start-0001", "claude", "0e6f5f8a-3c1d-4b5e-9a7f-2d4c6b8e0f1a", folder);
  EXPECT_EQ(linkOf("claude", "other-session", folder), std::nullopt);
  EXPECT_EQ(linkOf("claude", "0e6f5f8a-3c1d-4b5e-9a7f-2d4c6b8e0f1a", "/elsewhere"), "start-0001");
  const Conversation linked = stored("0e6f5f8a-3c1d-4b5e-9a7f-2d4c6b8e0f1a");
  // The title comes from the folder the message reported, /elsewhere, and not from the proj folder
  // the start was registered with.
  EXPECT_EQ(linked.title, "elsewhere");
  // A second message of the linked conversation, or a new session, takes nothing more.
  EXPECT_EQ(linkOf("claude", "0e6f5f8a-3c1d-4b5e-9a7f-2d4c6b8e0f1a", folder), "start-0001");
  EXPECT_EQ(linkOf("claude", "third", folder), std::nullopt);
}

TEST_F(StartExpectations, ACodexStartIsTakenByItsFolderResolvedFirst) {
  fs::create_directory_symlink(folder, home.path() / "link");
  store->expectStart("start-0002", "codex", std::nullopt, folder);
  // A codex message without a folder has nothing to match on and leaves the start waiting.
  EXPECT_EQ(linkOf("codex", "no-folder"), std::nullopt);
  EXPECT_EQ(linkOf("claude", "other-agent", folder), std::nullopt);
  EXPECT_EQ(linkOf("codex", "by-link", (home.path() / "link").string()), "start-0002");
  // Titled after the folder it reported.
  EXPECT_EQ(stored("by-link", "codex").title, "link");
}

// The names differ only in bytes: C3 A9 is one composed letter, while 65 CC 81 is a plain e
// followed by a combining accent. Both look the same when printed.
TEST_F(StartExpectations, FoldersAreComparedByteForByte) {
  // "café" composed and decomposed are two folders to the file system.
  fs::create_directory(home.path() / "caf\xC3\xA9");
  fs::create_directory(home.path() / "cafe\xCC\x81");
  const std::string composed = fs::canonical(home.path() / "caf\xC3\xA9").string();
  const std::string decomposed = fs::canonical(home.path() / "cafe\xCC\x81").string();
  store->expectStart("start-0003", "codex", std::nullopt, composed);
  // The lookalike folder is tried first. It must leave the start untaken, or the next check would
  // find nothing.
  EXPECT_EQ(linkOf("codex", "decomposed", decomposed), std::nullopt);
  EXPECT_EQ(linkOf("codex", "composed", composed), "start-0003");
}

TEST_F(StartExpectations, HermesTakesTheOldestStartWithoutAFolderAndOnlyItsOwnWithOne) {
  store->expectStart("hermes-0001", "hermes", std::nullopt, folder);
  store->expectStart("hermes-0002", "hermes", std::nullopt, "/somewhere/else");
  // A hermes message that reports a folder is held to it, so this one takes neither of the two
  // waiting starts. The next takes the newer start by its folder, which leaves hermes-0001 for the
  // message without one.
  EXPECT_EQ(linkOf("hermes", "in-another", "/not/started/here"), std::nullopt);
  EXPECT_EQ(linkOf("hermes", "in-else", "/somewhere/else"), "hermes-0002");
  EXPECT_EQ(linkOf("hermes", "without"), "hermes-0001");
  EXPECT_EQ(linkOf("hermes", "none-left"), std::nullopt);
}

// The limit is tried one second to either side: 299 seconds is in time, 301 is too late.
TEST_F(StartExpectations, AnExpectationLastsThreeHundredSecondsAndANewOneOfTheSameIDReplacesIt) {
  store->expectStart("start-0004", "codex", std::nullopt, folder);
  advance(299s);
  EXPECT_EQ(linkOf("codex", "in-time", folder), "start-0004");

  store->expectStart("start-0005", "codex", std::nullopt, folder);
  advance(301s);
  EXPECT_EQ(linkOf("codex", "too-late", folder), std::nullopt);

  store->expectStart("start-0006", "codex", std::nullopt, "/first");
  // The same id is registered again with another folder. The first folder must then match nothing,
  // which shows that the old entry was replaced and not kept beside the new one.
  store->expectStart("start-0006", "codex", std::nullopt, folder);
  EXPECT_EQ(linkOf("codex", "first", "/first"), std::nullopt);
  EXPECT_EQ(linkOf("codex", "replaced", folder), "start-0006");
}

TEST_F(StartExpectations, AConversationThatAlreadyExistsTakesNothing) {
  // The conversation has to exist before the start is registered. Session and folder both match
  // afterwards, yet nothing is taken, because only a new conversation can take a start.
  ASSERT_TRUE(reply("before", "s-old"));
  store->expectStart("start-0007", "claude", "s-old", folder);
  EXPECT_EQ(linkOf("claude", "s-old", folder), std::nullopt);
}

}  // namespace
}  // namespace velmo::testing
