// The real velmod with conversations.json in its own home folder: what it loads, lists and
// forgets, what it announces on /v1/events, a file it cannot read or that is too large, a write
// that fails, and the write on SIGTERM.

#include "VelmoShared/Coding/VelmoJSON.h"
#include "tests/Support/Eventually.h"
#include "tests/e2e/RunningHub.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

std::string ago(std::chrono::seconds span) {
  return VelmoJSON::formatDate(std::chrono::system_clock::now() - span);
}

json message(const std::string& id, const std::string& agent, const std::string& session, const std::string& role,
             const std::string& text, const std::string& at) {
  return json{{"id", id}, {"agent", agent}, {"sessionID", session}, {"role", role}, {"text", text}, {"createdAt", at}};
}

// claude s1, a minute old, never marked read, with a phone message still queued; codex old,
// eight days old.
std::string savedFile() {
  // Both times are formatted once and reused, so that fields meant to be equal hold the same text;
  // a second call to ago would read the clock again.
  const std::string minute = ago(60s), week = ago(8 * 24h);
  json phone = message("m1", "claude", "s1", "user", "Run the tests", minute);
  phone["clientID"] = "c-1";
  // A delivery still queued in the file belongs to a hub that has since ended. The load test
  // expects it to come back as failed.
  phone["delivery"] = json{{"state", "queued"}, {"at", minute}};
  const json s1{{"agent", "claude"},
                {"sessionID", "s1"},
                {"title", "app"},
                {"updatedAt", minute},
                {"canSend", false},
                {"messages", {message("m0", "claude", "s1", "assistant", "Ready.", minute), phone}}};
  // There is no title here. The braces around the single message still give a JSON array: nlohmann
  // makes an object of a braced list only when its elements are all pairs that begin with a
  // string.
  const json old{{"agent", "codex"},
                 {"sessionID", "old"},
                 {"updatedAt", week},
                 {"canSend", false},
                 {"messages", {message("m2", "codex", "old", "assistant", "Done.", week)}}};
  return VelmoJSON::encode(json{{"sessions", {s1, old}}, {"version", 1}});
}

// Prepares the home folder through RunningHub's callback, with messaging allowed for claude and
// the given text as the saved conversations. The text is written as it stands, so a test can pass
// content that does not decode.
std::unique_ptr<RunningHub> hubWith(const std::string& conversations) {
  return std::make_unique<RunningHub>(std::vector<std::string>{}, [&](const fs::path& home) {
    writeFile(home / "messaging.json", R"({"allowed":{"claude":true}})");
    writeFile(home / "conversations.json", conversations);
  });
}

HTTPCall authorized(const RunningHub& hub, std::string method, std::string target) {
  return HTTPCall{std::move(method), std::move(target), {hub.bearer()}, ""};
}

// Compared as text and not as parsed JSON, so key order and the lack of white space count as well.
const std::string emptyFile = R"({"sessions":[],"version":1})";
bool isEmptyFile(const std::string& text) { return text == emptyFile; }

TEST(HubConversations, ALoadedFileIsListedAsTheHubReadsItAndLeftAsItIs) {
  const std::string saved = savedFile();
  auto hub = hubWith(saved);
  ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));

  const auto listed = hub->call(authorized(*hub, "GET", "/v1/conversations"));
  ASSERT_EQ(listed.status, 200);
  const json list = json::parse(listed.body);
  // The file holds two conversations, but the one last updated eight days ago is left out of the
  // list.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["sessionID"], "s1");
  EXPECT_EQ(list[0]["messages"].size(), 1u);
  // The file says canSend is false. The hub works this value out anew and does not repeat what was
  // saved.
  EXPECT_EQ(list[0]["canSend"], true);
  EXPECT_EQ(list[0]["sendSupport"], "live");
  // The saved conversation has no lastReadAt; on loading it counts as read up to its last update.
  EXPECT_EQ(list[0]["lastReadAt"], list[0]["updatedAt"]);

  const auto one = hub->call(authorized(*hub, "GET", "/v1/conversations/claude/s1"));
  ASSERT_EQ(one.status, 200);
  // The list above carried one message of this conversation, while this route gives both. Index 1
  // is the phone's message, saved as queued and now failed because the hub was restarted.
  const json delivery = json::parse(one.body)["messages"][1]["delivery"];
  EXPECT_EQ(delivery["state"], "failed");
  EXPECT_EQ(delivery["reason"], "restarted");

  const auto old = hub->call(authorized(*hub, "GET", "/v1/conversations/codex/old"));
  EXPECT_EQ(old.status, 404);
  EXPECT_EQ(old.body, R"({"error":"unknown_conversation"})");

  EXPECT_EQ(hub->process().stop().status, 0);
  // What loading changed in memory, such as the failed delivery and the dropped old conversation,
  // must not reach the file by itself, not even when the hub stops.
  EXPECT_EQ(contents(hub->home() / "conversations.json"), saved);
}

TEST(HubConversations, AForgettingIsAnnouncedOnTheStreamAndWrittenAtOnce) {
  auto hub = hubWith(savedFile());
  ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));
  Client stream(hub->port());
  ASSERT_TRUE(stream.send(authorized(*hub, "GET", "/v1/events").bytes()));
  ASSERT_EQ(stream.readHead().status, 200);
  // Reading the greeting first means the stream is open before the deletion, and that the next
  // chunk can be the event itself.
  ASSERT_EQ(stream.readChunk(), ": connected\n\n");

  const auto forgotten = hub->call(authorized(*hub, "DELETE", "/v1/conversations/claude/s1"));
  EXPECT_EQ(forgotten.status, 200);
  EXPECT_EQ(forgotten.body, R"({"ok":true})");
  EXPECT_EQ(stream.readChunk(),
            "event: conversation.forgotten\n"
            "data: {\"agent\":\"claude\",\"sessionID\":\"s1\",\"type\":\"conversation.forgotten\"}\n\n");
  const fs::path file = hub->home() / "conversations.json";
  // The saved file also held the eight-day-old codex conversation. It was dropped on loading, so
  // the write after this deletion leaves no sessions at all.
  EXPECT_EQ(fileOnce(file, isEmptyFile, 1s), emptyFile);
  EXPECT_EQ(mode(file), 0600u);

  const auto again = hub->call(authorized(*hub, "DELETE", "/v1/conversations/claude/s1"));
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, R"({"error":"unknown_conversation"})");
  // The refused second deletion changed nothing, so it must not be announced either.
  EXPECT_TRUE(stream.quietFor(200ms));
}

TEST(HubConversations, AFileThatDoesNotDecodeIsKeptAsItWasUnderAnotherName) {
  json robot = json::parse(savedFile());
  // One unknown role in one message is enough to make the whole file count as undecodable; the hub
  // does not keep the other conversations from it.
  robot["sessions"][0]["messages"][0]["role"] = "robot";
  const std::string unreadable = VelmoJSON::encode(robot);
  auto hub = hubWith(unreadable);
  ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));
  EXPECT_EQ(hub->call(authorized(*hub, "GET", "/v1/conversations")).body, "[]");
  EXPECT_EQ(contents(hub->home() / "conversations.json.unreadable"), unreadable);
  // The file was moved and not copied, and no fresh one is written until something changes.
  EXPECT_FALSE(fs::exists(hub->home() / "conversations.json"));
}

// Bytes the process has read through read() and the like, as /proc counts them.
long long bytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(io, line);) {
    // The label with its colon and blank is 7 characters long, so substr(7) starts at the digits:
    // "rchar: 5120" gives 5120.
    if (line.rfind("rchar: ", 0) == 0) return std::stoll(line.substr(7));
  }
  return -1;
}

TEST(HubConversations, OverLongFieldsAreCutOnLoadAndAnOversizedFileIsSetAsideUnread) {
  json saved = json::parse(savedFile());
  saved["sessions"][0]["title"] = std::string(300, 't');
  saved["sessions"][0]["messages"][0]["text"] = std::string(2'000'000, 'x');
  {
    // This file is over 2,000,000 bytes and is still loaded, so a long text is cut field by field
    // and does not get the file set aside. The inner scope ends this hub before the next one
    // starts.
    auto hub = hubWith(VelmoJSON::encode(saved));
    ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));
    const auto one = hub->call(authorized(*hub, "GET", "/v1/conversations/claude/s1"));
    ASSERT_EQ(one.status, 200);
    const json conversation = json::parse(one.body);
    EXPECT_EQ(conversation["title"], std::string(200, 't'));
    // The cut text has 8,000 characters, the last of them the ellipsis: 7,999 bytes of x and 3
    // bytes for U+2026 in UTF-8. The title above is cut to 200 characters without one.
    EXPECT_EQ(conversation["messages"][0]["text"], std::string(7999, 'x') + "\u2026");
    EXPECT_EQ(conversation["messages"][1]["text"], "Run the tests");
  }

  // 200 MB, most of it a hole in the file: a hub that read it would read zeros.
  constexpr std::uintmax_t huge = 200'000'000;
  auto hub = std::make_unique<RunningHub>(std::vector<std::string>{}, [&](const fs::path& home) {
    writeFile(home / "conversations.json", savedFile());
    // Growing the file keeps the valid JSON at its start and adds zeros after it. Those would fail
    // to decode too, so an empty list alone does not show that the size was checked first; the
    // byte count below does.
    fs::resize_file(home / "conversations.json", huge);
  });
  ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));
  EXPECT_EQ(hub->call(authorized(*hub, "GET", "/v1/conversations")).body, "[]");
  EXPECT_FALSE(fs::exists(hub->home() / "conversations.json"));
  EXPECT_EQ(fs::file_size(hub->home() / "conversations.json.unreadable"), huge);
  // Reading the file whole would add 200,000,000 to the count. The allowance of 1,000,000 leaves
  // room for what the process reads to start up.
  EXPECT_LT(bytesRead(hub->process().pid()), 1'000'000) << "refused before it was read";
}

TEST(HubConversations, AWriteThatFailsIsTriedAgainUntilItSucceeds) {
  auto hub = hubWith(savedFile());
  ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));
  const fs::path file = hub->home() / "conversations.json";
  fs::remove(file);
  // A directory now stands where the file belongs, and its child keeps it from being empty, so
  // neither opening the path for writing nor renaming a file onto it can succeed.
  fs::create_directories(file / "in-the-way");

  // The deletion is answered with success although the write behind it cannot work yet.
  EXPECT_EQ(hub->call(authorized(*hub, "DELETE", "/v1/conversations/claude/s1")).body, R"({"ok":true})");
  // For half a second the directory has to stay in place: a hub that failed to write must not
  // clear the path by force.
  EXPECT_TRUE(absentFor([&] { return !fs::is_directory(file); }, 500ms));
  fs::remove_all(file);
  // No further change is made after the path is free, so the file can only come from the hub
  // trying the earlier write again.
  EXPECT_EQ(fileOnce(file, isEmptyFile, 3s), emptyFile);
}

TEST(HubConversations, SIGTERMWritesWhatIsStillPendingBeforeTheHubEnds) {
  json two = json::parse(savedFile());
  json s2 = two["sessions"][0];
  s2["sessionID"] = "s2";
  // Messages carry the session's id as well. Left as s1, they would keep that id in the file, and
  // withoutS1 below would never be satisfied.
  for (json& m : s2["messages"]) m["sessionID"] = "s2";
  two["sessions"][1] = s2;
  auto hub = hubWith(VelmoJSON::encode(two));
  ASSERT_THAT(hub->banner(), ::testing::HasSubstr("listening"));
  const fs::path file = hub->home() / "conversations.json";
  // The first change is written at once; the second waits for the interval, cut short here.
  EXPECT_EQ(hub->call(authorized(*hub, "DELETE", "/v1/conversations/claude/s1")).status, 200);
  // Empty text does not count as a match, so a file with nothing in it is not taken for one that
  // has lost s1. The quotes in the search make it match the whole id.
  const auto withoutS1 = [](const std::string& t) { return !t.empty() && t.find("\"s1\"") == std::string::npos; };
  EXPECT_THAT(fileOnce(file, withoutS1, hubPatience), ::testing::HasSubstr("\"s2\""));
  EXPECT_EQ(hub->call(authorized(*hub, "DELETE", "/v1/conversations/claude/s2")).status, 200);
  // The second deletion may still be waiting for its interval at this point. The signal has to
  // bring the write forward, and the hub must end within a second and not sit the interval out.
  const auto exit = hub->process().stop(SIGTERM);
  EXPECT_EQ(exit.status, 0);
  EXPECT_LT(exit.after, 1s);
  EXPECT_EQ(contents(file), emptyFile);
}

}  // namespace
}  // namespace velmo::testing
