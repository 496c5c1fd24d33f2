// The image inbox on a real temporary folder with a hand-set clock, and the notes that point an
// agent at its files.

#include "VelmoCore/Conversations/ImageDelivery.h"
#include "VelmoCore/Messaging/ImageInbox.h"

#include "tests/Support/TemporaryHome.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace velmo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = ImageInbox::InboxError::Kind;

using Bytes = std::vector<std::uint8_t>;
// Only the leading signature is real and the rest is filler, yet these are saved as .png and .jpg,
// so the type is told from the first bytes.
const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 1, 2, 3};
const Bytes jpeg{0xff, 0xd8, 0xff, 0xe0, 4, 5};
// A well-known image signature too, but not one the inbox accepts; it serves as the invalid image.
const Bytes gif{'G', 'I', 'F', '8', '9', 'a'};

// 2025-01-02T03:04:05.006Z.
const Date arrival = Date(std::chrono::seconds(1735787045)) + 6ms;

class ImageInboxTest : public ::testing::Test {
 protected:
  ImageInboxTest() { fs::create_directories(home.home()); }

  TemporaryHome home;
  Date now = arrival;
  // The clock reads `now` at each call, so a test moves time for the inbox just by assigning to
  // it.
  ImageInbox inbox{home.home(), [this] { return now; }};

  // Runs a save that must fail and gives back the kind of its error. Other exceptions are not
  // caught and fail the test by themselves.
  Kind failure(const std::vector<Bytes>& images, std::string_view agent = "claude",
               std::string_view session = "s1") {
    try {
      inbox.save(images, agent, session);
    } catch (const ImageInbox::InboxError& error) {
      return error.kind;
    }
    // Reached only when the save went through. The kind returned after it is there because the
    // function needs a value; the test has already failed.
    ADD_FAILURE() << "the save did not fail";
    return Kind::writeFailed;
  }
  static std::vector<std::string> names(const std::vector<fs::path>& files) {
    std::vector<std::string> out;
    for (const fs::path& file : files) out.push_back(file.filename().string());
    return out;
  }
  static void setModified(const fs::path& path, Date date) {
    const auto since = date.time_since_epoch();
    // Rounding down, not towards zero, keeps the nanoseconds from 0 to 999,999,999 as utimensat
    // requires, even before 1970: -1 ms becomes -1 s and 999,000,000 ns.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
    // The access time comes first and the modification time second; pruning is tested through the
    // second.
    const timespec times[2] = {
        {seconds.count(), 0},
        {seconds.count(), static_cast<long>(std::chrono::nanoseconds(since - seconds).count())}};
    // With AT_SYMLINK_NOFOLLOW a link would get the time itself, not its target. The assertion
    // leaves only this helper, not the test that called it.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }
};

TEST_F(ImageInboxTest, ImagesAreStampedPrivateFilesAndASecondSaveInTheSameMillisecondTakesTheNextName) {
  const std::vector<fs::path> first = inbox.save(std::vector<Bytes>{png, jpeg}, "claude", "s:1.2");
  // The colon and the dot of "s:1.2" each become an underscore, so the session cannot add a path
  // level.
  const fs::path folder = home.home() / "inbox" / "claude-s_1_2";
  EXPECT_THAT(first, ElementsAre(folder / "20250102-030405-006-1.png", folder / "20250102-030405-006-2.jpg"));
  EXPECT_EQ(contents(first[0]), std::string(png.begin(), png.end()));
  EXPECT_EQ(mode(first[0]), 0600u);
  EXPECT_EQ(mode(folder), 0700u);
  EXPECT_EQ(mode(home.home() / "inbox"), 0700u);

  // `now` has not moved, so the stamp and the image number are the same as before and the name is
  // taken; a further number, from 2 on, is added before the extension.
  EXPECT_THAT(names(inbox.save(std::vector<Bytes>{png}, "claude", "s:1.2")), ElementsAre("20250102-030405-006-1-2.png"));
  EXPECT_THAT(names(inbox.save(std::vector<Bytes>{png}, "claude", "s:1.2")), ElementsAre("20250102-030405-006-1-3.png"));
  // No images: the folders all the same.
  EXPECT_THAT(inbox.save({}, "codex", "c1"), IsEmpty());
  EXPECT_TRUE(fs::is_directory(home.home() / "inbox" / "codex-c1"));
}

TEST_F(ImageInboxTest, AnUnusableSessionOrImageFailsBeforeAnythingIsMade) {
  EXPECT_EQ(failure({png}, "gemini"), Kind::invalidSession);
  // A leading dot is refused, although "s:1.2" above shows that a dot further on is accepted.
  EXPECT_EQ(failure({png}, "claude", ".hidden"), Kind::invalidSession);
  // One bad image in the middle refuses the whole batch. The missing inbox below shows that the
  // images are checked before any folder is made or the first good one is written.
  EXPECT_EQ(failure({png, gif, png}), Kind::invalidImage);
  EXPECT_FALSE(fs::exists(home.home() / "inbox"));
}

TEST_F(ImageInboxTest, ALinkOrAFileInPlaceOfAFolderIsNeverWrittenThrough) {
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // The link leads to a real, writable folder, so a save that followed it would succeed; the
  // refusal has to come from looking at the link itself.
  fs::create_directory_symlink(elsewhere, home.home() / "inbox");
  EXPECT_EQ(failure({png}), Kind::unsafeFolder);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  // Removes the link and not the folder it leads to, so `elsewhere` is still there for the last
  // case.
  fs::remove(home.home() / "inbox");
  fs::create_directories(home.home() / "inbox");
  writeFile(home.home() / "inbox" / "claude-s1", "a file");
  EXPECT_EQ(failure({png}), Kind::unsafeFolder);
  fs::remove(home.home() / "inbox" / "claude-s1");
  // The same trap one level down: the inbox is now a real folder and only the session folder is a
  // link.
  fs::create_directory_symlink(elsewhere, home.home() / "inbox" / "claude-s1");
  EXPECT_EQ(failure({png}), Kind::unsafeFolder);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(ImageInboxTest, AnOpenInboxIsMadePrivateAndUsed) {
  fs::create_directories(home.home() / "inbox");
  ::chmod((home.home() / "inbox").c_str(), 0755);
  // Unlike a link or a file, a real folder with too wide a mode is no error: 0755 is narrowed to
  // 0700 and the save goes on.
  EXPECT_EQ(inbox.save(std::vector<Bytes>{png}, "claude", "s1").size(), 1u);
  EXPECT_EQ(mode(home.home() / "inbox"), 0700u);
}

TEST_F(ImageInboxTest, ANewFileIsNeverWrittenOverAnythingOrThroughALink) {
  const fs::path folder = home.home() / "inbox" / "claude-s1";
  ImageInbox::makePrivateFolder(home.home() / "inbox");
  ImageInbox::makePrivateFolder(folder);
  const fs::path target = home.path() / "target";
  writeFile(target, "keep");
  fs::create_symlink(target, folder / "linked.png");
  // A taken name is reported as false, not thrown, and a link counts as taken whatever it points
  // to.
  EXPECT_FALSE(ImageInbox::writeNew(png, folder / "linked.png"));
  EXPECT_EQ(contents(target), "keep");
  writeFile(folder / "taken.png", "first");
  EXPECT_FALSE(ImageInbox::writeNew(png, folder / "taken.png"));
  EXPECT_EQ(contents(folder / "taken.png"), "first");

  // A link where an image's name would go is passed over, like a file.
  fs::create_symlink(target, folder / "20250102-030405-006-1.png");
  EXPECT_THAT(names(inbox.save(std::vector<Bytes>{png}, "claude", "s1")), ElementsAre("20250102-030405-006-1-2.png"));
  EXPECT_EQ(contents(target), "keep");
}

TEST_F(ImageInboxTest, PruningDeletesImagesOverAWeekOldAndTheFoldersTheyLeaveEmpty) {
  const std::vector<fs::path> old = inbox.save(std::vector<Bytes>{png, png}, "claude", "old");
  const std::vector<fs::path> edge = inbox.save(std::vector<Bytes>{png}, "claude", "edge");
  const fs::path outside = home.path() / "outside";
  fs::create_directories(outside);
  writeFile(outside / "kept.png", "x");
  // Old enough to be pruned, so it survives only if pruning does not go through the link made on
  // the next line.
  setModified(outside / "kept.png", now - 30 * 24h);
  fs::create_directory_symlink(outside, home.home() / "inbox" / "claude-linked");

  now += ImageInbox::maxAge;
  // The files carry the real time of writing, not the hand-set one, so their age against `now` has
  // to be set by hand.
  setModified(old[0], now - ImageInbox::maxAge - 1s);
  setModified(old[1], now - ImageInbox::maxAge - 1s);
  // Exactly the maximum age, which still counts as young enough; one second more, as set further
  // down, and the file goes.
  setModified(edge[0], now - ImageInbox::maxAge);
  inbox.prune();
  // Both images were too old, so their folder was left empty and went with them.
  EXPECT_FALSE(fs::exists(home.home() / "inbox" / "claude-old"));
  EXPECT_TRUE(fs::exists(edge[0]));
  EXPECT_TRUE(fs::exists(outside / "kept.png"));

  setModified(edge[0], now - ImageInbox::maxAge - 1s);
  inbox.save({}, "codex", "c1");  // a save prunes first
  EXPECT_FALSE(fs::exists(home.home() / "inbox" / "claude-edge"));
  // An empty session folder goes; the inbox stays.
  inbox.prune();
  // The folder outlived the save that made it, because that save pruned before making it; the next
  // prune finds it empty.
  EXPECT_FALSE(fs::exists(home.home() / "inbox" / "codex-c1"));
  EXPECT_TRUE(fs::is_directory(home.home() / "inbox"));
}

// The answer comes from the path alone, as none of these files or folders exist. Dots are resolved
// first: "claude-s1/x/../a.png" is one folder below the inbox and inside, while "claude-s1/.." is
// the inbox itself and outside. Names are compared whole, so "inboxes" does not pass for "inbox".
TEST_F(ImageInboxTest, OnlyEntriesOneFolderBelowTheInboxAreItsOwn) {
  const fs::path root = home.home() / "inbox";
  struct Case {
    fs::path path;
    bool inside;
  };
  const Case cases[] = {
      {root / "claude-s1" / "a.png", true},
      {root / "claude-s1" / "x" / ".." / "a.png", true},
      {root, false},
      {root / "a.png", false},
      {root / "claude-s1" / "deeper" / "a.png", false},
      {root / "claude-s1" / ".." / ".." / "token", false},
      {root / "claude-s1" / "..", false},
      {home.home() / "inboxes" / "claude-s1" / "a.png", false},
  };
  for (const Case& c : cases) EXPECT_EQ(inbox.contains(c.path), c.inside) << c.path;

  // Removing touches nothing outside it.
  writeFile(home.home() / "token", "secret");
  // The path starts with the inbox but resolves to the token file beside it, so a check on the
  // beginning of the path would let it through.
  inbox.remove(std::vector<fs::path>{root / "claude-s1" / ".." / ".." / "token"});
  EXPECT_TRUE(fs::exists(home.home() / "token"));
}

TEST(ImageInboxStamp, IsTheUTCTimeWithMillisecondsRoundedDown) {
  // 123,999 µs is cut to 123 ms and not rounded to 124.
  EXPECT_EQ(ImageInbox::stamp(Date(std::chrono::seconds(1741943702)) + 123999us), "20250314-091502-123");
  // Before 1970 down still means earlier: -1 ms belongs to the last second of 1969, with 999 ms.
  EXPECT_EQ(ImageInbox::stamp(Date(-1ms)), "19691231-235959-999");
}

TEST(ImageInboxFolderName, KeepsLettersDigitsDashesAndUnderscores) {
  EXPECT_EQ(ImageInbox::folderName("claude", "a1.b:c_d-E"), "claude-a1_b_c_d-E");
  EXPECT_EQ(ImageInbox::folderName("hermes", "s1"), "hermes-s1");
  // An agent the inbox does not know gets no folder name at all, which is also why "gemini" fails
  // above as an invalid session.
  EXPECT_EQ(ImageInbox::folderName("qwen", "s1"), std::nullopt);
}

// MARK: Notes

TEST(ImageDelivery, EachRoadGetsItsOwnNotes) {
  const std::vector<std::string> one{"/h/a.png"}, two{"/h/a.png", "/h/b.jpg"};
  EXPECT_EQ(ImageDelivery::claude("What is wrong here?", two),
            "What is wrong here?\n\n[Image attached at: /h/a.png]\n[Image attached at: /h/b.jpg]\nThe user attached 2 "
            "images from their iPhone: look at each one with the Read tool (it opens images by path) before you "
            "answer.");
  EXPECT_EQ(ImageDelivery::nextStop("hi", one),
            "hi\n\n[Image attached at: /h/a.png]\nThe user attached an image from their iPhone: look at each one by "
            "its path before you answer.");
  EXPECT_EQ(ImageDelivery::hermes("hi", one), "hi\n\n[Image attached at: /h/a.png]");
  // A blank message is dropped along with the empty line that would follow it, so the note stands
  // first.
  EXPECT_EQ(ImageDelivery::hermes("  ", one), "[Image attached at: /h/a.png]");
  // Without images the text comes back untouched, outer spaces and newline included.
  for (const auto road : {ImageDelivery::hermes, ImageDelivery::claude, ImageDelivery::nextStop}) {
    EXPECT_EQ(road(" as typed \n", {}), " as typed \n");
  }
}

// The first two cases are round trips through the notes made above. A line goes only when the
// whole of it is a note, spaces around it aside, so a note followed by " and more" or a sentence
// that merely begins like one stays. Blank lines inside the text are kept, and a newline at its
// end is dropped.
TEST(ImageDelivery, StrippingTakesOutExactlyTheNoteLines) {
  const std::vector<std::string> paths{"/h/a.png", "/h/b.jpg"};
  struct Case {
    std::string text, stripped;
  };
  const Case cases[] = {
      {ImageDelivery::claude("look\n\nhere", paths), "look\n\nhere"},
      {ImageDelivery::nextStop("", paths), ""},
      {"  \t[Image attached at: /x]  \nkept", "kept"},
      {"[Image attached at: /x] and more", "[Image attached at: /x] and more"},
      {"The user attached a cat.", "The user attached a cat."},
      {"a\n\n\nb\n", "a\n\n\nb"},
  };
  for (const Case& c : cases) EXPECT_EQ(ImageDelivery::strippingNotes(c.text), c.stripped) << c.text;
}

}  // namespace
}  // namespace velmo::testing
