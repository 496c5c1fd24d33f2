/*
 * Checks the seal that fixes an app folder's contents and the unpacker that writes an app out of a
 * zip. The seal tests lay out a small app, seal it with a key made from a fixed seed, change one
 * thing and expect either a pass or one exact reason. The unpacking tests build their archives
 * with libarchive, patch the raw bytes where it would not write what is wanted, and then check
 * both the error and what reached the disk.
 */
#include "VelmoMacUI/Updater/ArchiveUnpacker.h"
#include "VelmoMacUI/Updater/CodeSealVerifier.h"
#include "VelmoMacUI/Updater/UpdateRejection.h"
#include "VelmoRelease/CodeSeal.h"
#include "VelmoRelease/FileDigest.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Crypto/Crypto.h"
#include "tests/Support/TemporaryHome.h"

#include <archive.h>
#include <archive_entry.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <functional>
#include <optional>

namespace velmo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// All 32 bytes are the seed, so equal seeds give equal keys: keyOf(1) in the case table matches
// the key that seals the app, and keyOf(2) is a different one. An Ed25519 seed may be any 32
// bytes, which is why the result is dereferenced without a check.
Crypto::Ed25519SigningKey keyOf(std::uint8_t seed) {
  std::array<std::uint8_t, 32> bytes{};
  bytes.fill(seed);
  return *Crypto::Ed25519SigningKey::fromRaw(bytes);
}

std::string publicKeyOf(const Crypto::Ed25519SigningKey& key) { return Base64::encode(key.publicKey()); }

// A small installed app: an executable, its Info.json, a library and the link to it.
void layOutApp(const fs::path& app) {
  // Modes are set by hand after each write because the seal records them, and a test compares
  // velmod's with 0755.
  testing::writeFile(app / "bin/velmod", "elf");
  fs::permissions(app / "bin/velmod", fs::perms(0755));
  testing::writeFile(app / "share/velmo-dassik/Info.json", R"({"CFBundleIdentifier":"io.velmodassik.mac"})");
  fs::permissions(app / "share/velmo-dassik/Info.json", fs::perms(0644));
  testing::writeFile(app / "lib/libx.so.1", "lib");
  fs::permissions(app / "lib/libx.so.1", fs::perms(0644));
  // The target is relative, so the link stays inside the app wherever the temporary folder lies.
  fs::create_symlink("libx.so.1", app / "lib/libx.so");
}

// The defaults describe an app that passes, and a row overrides only what it tests. publicKey and
// team are given to the verifier, but identifier is written into the seal itself. OtherIdentifier
// is therefore a correctly signed seal for another app, while OtherTeam is the usual seal checked
// by a verifier that wants another team.
struct SealCase {
  std::string name;
  std::function<void(const fs::path& app)> tamper;
  std::optional<std::string> reason;  // none: the app passes
  std::string publicKey = publicKeyOf(keyOf(1));
  std::string identifier = "io.velmodassik.mac";
  std::string team = "TEAM42";
};

std::string invalid(int status) { return "signature invalid (" + std::to_string(status) + ")"; }

// The reasons fall into three groups. A missing seal or signature, or a seal that does not parse,
// is "not a code bundle"; a public key that cannot be used is "bad requirement"; the rest are
// "signature invalid" with a status telling what differed. Folders are not sealed, so an added
// empty one passes.
std::vector<SealCase> sealCases() {
  using V = CodeSealVerifier;
  auto nothing = [](const fs::path&) {};
  return {
      {"Untouched", nothing, std::nullopt},
      {"NoSeal", [](const fs::path& app) { fs::remove(app / CodeSeal::file); }, "not a code bundle"},
      {"NoSignature", [](const fs::path& app) { fs::remove(app / CodeSeal::signatureFile); }, "not a code bundle"},
      {"SealNotJSON", [](const fs::path& app) { testing::writeFile(app / CodeSeal::file, "{\"files\":"); },
       "not a code bundle"},
      {"KeyNotBase64", nothing, "bad requirement", "not base64!"},
      {"KeyTooShort", nothing, "bad requirement", Base64::encode(std::vector<std::uint8_t>(31, 7))},
      {"OtherKey", nothing, invalid(V::badSignature), publicKeyOf(keyOf(2))},
      {"SignatureTampered", [](const fs::path& app) { testing::writeFile(app / CodeSeal::signatureFile, std::string(86, 'A')); },
       invalid(V::badSignature)},
      {"SealEdited",
       [](const fs::path& app) {
         // The edited seal is still valid JSON and now names a team the verifier does not expect.
         // The reason must nevertheless be badSignature, not otherTeam: the signature is judged
         // before anything the seal says.
         auto text = testing::contents(app / CodeSeal::file);
         text.replace(text.find("TEAM42"), 6, "TEAM43");
         testing::writeFile(app / CodeSeal::file, text);
       },
       invalid(V::badSignature)},
      {"OtherIdentifier", nothing, invalid(V::otherIdentifier), publicKeyOf(keyOf(1)), "io.other.app"},
      {"OtherTeam", nothing, invalid(V::otherTeam), publicKeyOf(keyOf(1)), "io.velmodassik.mac", "TEAM7"},
      {"ContentChanged", [](const fs::path& app) { testing::writeFile(app / "bin/velmod", "elf!"); },
       invalid(V::fileChanged)},
      {"ModeChanged", [](const fs::path& app) { fs::permissions(app / "bin/velmod", fs::perms(0775)); },
       invalid(V::modeChanged)},
      {"FileAdded", [](const fs::path& app) { testing::writeFile(app / "lib/__pycache__/x.pyc", "x"); },
       invalid(V::fileAdded)},
      {"LinkAdded", [](const fs::path& app) { fs::create_symlink("velmod", app / "bin/velmod2"); }, invalid(V::fileAdded)},
      {"FIFOAdded", [](const fs::path& app) { ::mkfifo((app / "bin/pipe").c_str(), 0600); }, invalid(V::fileAdded)},
      {"FileMissing", [](const fs::path& app) { fs::remove(app / "lib/libx.so.1"); }, invalid(V::fileMissing)},
      {"LinkMissing", [](const fs::path& app) { fs::remove(app / "lib/libx.so"); }, invalid(V::fileMissing)},
      {"LinkRetargeted",
       [](const fs::path& app) {
         // The old link has to go first, since create_symlink fails on a path that exists.
         fs::remove(app / "lib/libx.so");
         fs::create_symlink("/usr/lib/libx.so", app / "lib/libx.so");
       },
       invalid(V::linkChanged)},
      {"LinkBecameFile",
       [](const fs::path& app) {
         // Removing the link first makes the new libx.so a plain file of its own. Its bytes equal
         // the library's, so only the change of type can give it away.
         fs::remove(app / "lib/libx.so");
         testing::writeFile(app / "lib/libx.so", "lib");
       },
       invalid(V::linkChanged)},
      {"FileBecameLink",
       [](const fs::path& app) {
         // The status follows what was sealed at the path, not what is there now: a file turned
         // into a link is fileChanged, and a link turned into a file is linkChanged.
         fs::remove(app / "bin/velmod");
         fs::create_symlink("/bin/sh", app / "bin/velmod");
       },
       invalid(V::fileChanged)},
      {"EmptyFolderAdded", [](const fs::path& app) { fs::create_directories(app / "var/empty"); }, std::nullopt},
  };
}

class CodeSealVerifierTest : public ::testing::TestWithParam<SealCase> {};

TEST_P(CodeSealVerifierTest, RefusesEveryChangeAfterSealing) {
  testing::TemporaryHome home;
  const auto app = home / "VelmoDassik.app";
  layOutApp(app);
  CodeSeal::seal(app, GetParam().identifier, "TEAM42", keyOf(1));
  // Tampering must follow sealing. Done earlier, the change would be part of the seal and there
  // would be nothing to find.
  GetParam().tamper(app);
  CodeSealVerifier verifier;
  verifier.publicKey = GetParam().publicKey;
  verifier.team = GetParam().team;
  if (!GetParam().reason) {
    EXPECT_NO_THROW(verifier.verify(app));
    return;
  }
  try {
    verifier.verify(app);
    // Reached only when verify returns normally. An exception of another type is not caught here
    // and fails the test through the framework.
    ADD_FAILURE() << "passed";
  } catch (const UpdateRejection& rejection) {
    EXPECT_EQ(rejection.reason, *GetParam().reason);
  }
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores only.
INSTANTIATE_TEST_SUITE_P(Tamperings, CodeSealVerifierTest, ::testing::ValuesIn(sealCases()),
                         [](const auto& info) { return info.param.name; });

TEST(CodeSealTest, ListsFilesAndLinksButNotItselfAndReadsBackWhatItWrites) {
  testing::TemporaryHome home;
  const auto app = home / "VelmoDassik.app";
  layOutApp(app);
  const auto sealed = CodeSeal::seal(app, "io.velmodassik.mac", "TEAM42", keyOf(1));
  // A link is recorded by the text of its target and is not followed, so libx.so does not appear
  // among the files.
  EXPECT_THAT(sealed.links, ElementsAre(CodeSeal::Link{"lib/libx.so", "libx.so.1"}));
  // These are velmod, Info.json and libx.so.1. The seal and its signature also lie inside the app
  // by now but are left out, and the later call to list, made with both on disk, has to give the
  // same result.
  ASSERT_EQ(sealed.files.size(), 3u);
  EXPECT_EQ(sealed.files[0].path, "bin/velmod");
  EXPECT_EQ(sealed.files[0].mode, 0755u);
  EXPECT_EQ(sealed.files[0].sha256, FileDigest::sha256(app / "bin/velmod"));
  EXPECT_EQ(CodeSeal::decode(testing::contents(app / CodeSeal::file)), sealed);
  EXPECT_EQ(CodeSeal::list(app, "io.velmodassik.mac", "TEAM42"), sealed);
  EXPECT_EQ(testing::mode(app / CodeSeal::file), 0644u);
  // An Ed25519 signature has 64 bytes, or 512 bits; at 6 bits a character that takes 86 characters
  // without padding.
  EXPECT_EQ(testing::contents(app / CodeSeal::signatureFile).size(), 87u);  // 86 characters and a line feed
}

TEST(CodeSealTest, RefusesToSealWhatCannotBeSealedAndDecodesStrictly) {
  testing::TemporaryHome home;
  const auto app = home / "VelmoDassik.app";
  layOutApp(app);
  ::mkfifo((app / "bin/pipe").c_str(), 0600);
  EXPECT_THROW(CodeSeal::seal(app, "io.velmodassik.mac", "T", keyOf(1)), std::invalid_argument);
  // The refusal leaves no seal behind, so a failed run cannot be taken for a sealed app.
  EXPECT_FALSE(fs::exists(app / CodeSeal::file));
  // The inputs hold a mode of three digits, a mode with an 8 in it although modes are octal, a
  // link without a target, a seal without a team, and an array in place of the object.
  for (const char* bad : {R"({"identifier":"a","team":"t","files":[{"path":"x","sha256":"y","mode":"755"}],"links":[]})",
                          R"({"identifier":"a","team":"t","files":[{"path":"x","sha256":"y","mode":"0855"}],"links":[]})",
                          R"({"identifier":"a","team":"t","files":[],"links":[{"path":"x"}]})",
                          R"({"identifier":"a","files":[],"links":[]})", "[]"})
    EXPECT_THROW(CodeSeal::decode(bad), velmo::DecodeError) << bad;
}

// A zip archive written member by member, so that a test can hold what no zip tool would write.
struct Member {
  Member(std::string name, unsigned type, std::string data, unsigned mode = 0644,
         std::optional<std::uint32_t> declaredSize = std::nullopt)
      : name(std::move(name)), type(type), data(std::move(data)), mode(mode), declaredSize(declaredSize) {}
  std::string name;
  unsigned type;
  std::string data;  // a file's bytes, or a link's target
  unsigned mode;
  std::optional<std::uint32_t> declaredSize;  // the size its headers give, when not its own
};

bool isSpecial(unsigned type) { return type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK; }

// Works in two passes: libarchive writes a well-formed zip, then the bytes are read back, patched
// and written again. The ASSERT macros return from this helper only, so after a failure the
// calling test still runs on.
void writeZip(const fs::path& zip, const std::vector<Member>& members) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  ASSERT_EQ(archive_write_open_filename(a, zip.c_str()), ARCHIVE_OK);
  for (const auto& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_filetype(e, isSpecial(m.type) ? AE_IFREG : m.type);
    archive_entry_set_perm(e, m.mode);
    if (m.type == AE_IFLNK) archive_entry_set_symlink(e, m.data.c_str());
    // Only a plain file carries data. A link's target was set above, and a special member is
    // written empty even if its row has data, as the FIFO's does.
    archive_entry_set_size(e, m.type == AE_IFREG ? la_int64_t(m.data.size()) : 0);
    archive_write_header(a, e);
    if (m.type == AE_IFREG && !m.data.empty()) archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  // Zip writers carry no device, FIFO or socket: such a member is written as a file, and its
  // mode patched into the external attributes of its central directory entry. (libarchive
  // reads a FIFO's back as a plain file's.) A false size goes into both of its headers.
  std::string bytes = testing::contents(zip);
  for (const auto& m : members) {
    // A name stands in its local header first and in the central directory last, so the two
    // searches find one each. This holds only for a name that is not part of another member's
    // name, so any member that gets patched needs such a name.
    const auto local = bytes.find(m.name), central = bytes.rfind(m.name);
    ASSERT_NE(local, central);
    // Writes four bytes, lowest first, as zip stores its numbers: 10 becomes 0A 00 00 00.
    const auto patch = [&](std::size_t at, std::uint32_t value) {
      for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xff);
    };
    // The name follows the 46 fixed bytes of a central entry, so central - 46 is the entry's
    // start, and the external attributes lie 38 bytes in. Their upper half holds the Unix mode: a
    // FIFO with 0644 is 0x11A4, stored as 0x11A40000.
    if (isSpecial(m.type)) patch(central - 46 + 38, (m.type | m.mode) << 16);
    if (m.declaredSize) {
      // A local header has 30 fixed bytes before the name, with the uncompressed size at 22; in
      // the central entry that size is at 24.
      patch(local - 30 + 22, *m.declaredSize);
      patch(central - 46 + 24, *m.declaredSize);
    }
  }
  testing::writeFile(zip, bytes);
}

// There are no members for bin or lib, so the unpacker has to make those folders itself. Both
// links stay inside the app: ../bin, seen from lib, is the app's own bin.
const std::vector<Member> goodApp = {
    {"VelmoDassik.app/", AE_IFDIR, "", 0755},
    {"VelmoDassik.app/bin/velmod", AE_IFREG, "elf", 0755},
    {"VelmoDassik.app/lib/libx.so.1", AE_IFREG, "lib", 0644},
    {"VelmoDassik.app/lib/libx.so", AE_IFLNK, "libx.so.1", 0777},
    {"VelmoDassik.app/lib/up", AE_IFLNK, "../bin", 0777},
};

TEST(ArchiveUnpackerTest, UnpacksFilesFoldersLinksAndModes) {
  testing::TemporaryHome home;
  // Some zip tools write the top folder as "./": nothing to make, and its mode is not ours.
  auto members = goodApp;
  members.insert(members.begin(), {"./", AE_IFDIR, "", 0777});
  writeZip(home / "a.zip", members);
  fs::create_directories(home / "staging");
  // Differs on purpose from the 0777 of the "./" member, so the check after unpacking would notice
  // if that mode were applied to the staging folder.
  fs::permissions(home / "staging", fs::perms(0700));
  ArchiveUnpacker{}.unpack(home / "a.zip", home / "staging");
  EXPECT_EQ(testing::mode(home / "staging"), 0700u);
  const auto app = home / "staging/VelmoDassik.app";
  EXPECT_EQ(testing::contents(app / "bin/velmod"), "elf");
  EXPECT_EQ(testing::mode(app / "bin/velmod"), 0755u);
  // The helper gives a link back as an arrow and its target, so this also proves that a link was
  // made and not a copy of the library.
  EXPECT_EQ(testing::contents(app / "lib/libx.so"), "-> libx.so.1");
  EXPECT_EQ(testing::contents(app / "lib/up"), "-> ../bin");
}

// The zip made zip64 at its end, as zip writes a large archive: the classic end record's numbers
// at their maximum, the real ones in a zip64 record before it, which a locator points to.
void endAsZip64(const fs::path& zip) {
  const std::string bytes = testing::contents(zip);
  const auto end = bytes.rfind(std::string("PK\5\6", 4));
  ASSERT_NE(end, std::string::npos);
  // Reads n bytes at an offset into the classic end record, from the highest down, because they
  // are stored lowest first.
  const auto field = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes[end + at + i]);
    return v;
  };
  std::string out = bytes.substr(0, end);
  const auto put = [&out](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
  };
  const std::uint64_t entries = field(10, 2), size = field(12, 4), offset = field(16, 4);
  // The zip64 record. Its second number is the length of what follows it: 2 + 2 + 4 + 4 for
  // versions and disks, then 4 * 8 for the counts, size and offset, which makes 44.
  put(0x06064b50, 4), put(44, 8), put(45, 2), put(45, 2), put(0, 4), put(0, 4);
  put(entries, 8), put(entries, 8), put(size, 8), put(offset, 8);
  // The locator. The new record starts where the classic one stood, so end is its offset; the
  // closing 1 is the number of disks.
  put(0x07064b50, 4), put(0, 4), put(end, 8), put(1, 4);
  // The classic record again, with counts, size and offset at their maximum, which sends a reader
  // to the zip64 record for the real ones.
  put(0x06054b50, 4), put(0, 4), put(0xffff, 2), put(0xffff, 2), put(0xffffffff, 4), put(0xffffffff, 4), put(0, 2);
  testing::writeFile(zip, out);
}

TEST(ArchiveUnpackerTest, ReadsTheZip64EndOfTheDirectory) {
  testing::TemporaryHome home;
  writeZip(home / "a.zip", goodApp);
  endAsZip64(home / "a.zip");
  fs::create_directories(home / "staging");
  ArchiveUnpacker{}.unpack(home / "a.zip", home / "staging");
  EXPECT_EQ(testing::contents(home / "staging/VelmoDassik.app/bin/velmod"), "elf");

  // A FIFO is found through it all the same.
  auto members = goodApp;
  members.push_back({"VelmoDassik.app/bin/fifo", AE_IFIFO, "x"});
  writeZip(home / "b.zip", members);
  endAsZip64(home / "b.zip");
  fs::create_directories(home / "other");
  EXPECT_THROW(ArchiveUnpacker{}.unpack(home / "b.zip", home / "other"), std::runtime_error);
}

struct RefusedCase {
  std::string name;
  Member member;
};

class ArchiveUnpackerRefusalTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ArchiveUnpackerRefusalTest, RefusesWhatWouldReachOutsideAndWritesNothingThere) {
  testing::TemporaryHome home;
  auto members = goodApp;
  members.push_back(GetParam().member);
  // A member after the bad one, written through a link if the bad one was a link to outside.
  members.push_back({"VelmoDassik.app/bin/x/escaped", AE_IFREG, "x"});
  writeZip(home / "a.zip", members);
  // Staging lies two levels down, so a member that climbs a step or two out still lands inside the
  // temporary home, where the counts below would show it.
  fs::create_directories(home / "cache/staging");
  EXPECT_THROW(ArchiveUnpacker{}.unpack(home / "a.zip", home / "cache/staging"), std::runtime_error);
  // Just a.zip and cache, and in cache just staging.
  EXPECT_EQ(testing::entries(home.path()), 2u);
  EXPECT_EQ(testing::entries(home / "cache"), 1u);
  // symlink_status does not follow links, so a link put in place of the staging folder fails here
  // even if it leads to a folder.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(home / "cache/staging")));
  EXPECT_FALSE(fs::exists(home / "x"));
  EXPECT_FALSE(fs::exists(home / "cache/x"));
  // Where the member after the bad one would land if the link to the root had been made and
  // followed.
  EXPECT_FALSE(fs::exists("/escaped"));
}

// Link targets count from the link's own folder. From bin, "../../.." passes the app and staging
// and ends in cache, one step outside; the deep case first goes down into lib and then climbs to
// the same place.
INSTANTIATE_TEST_SUITE_P(
    Members, ArchiveUnpackerRefusalTest,
    ::testing::Values(RefusedCase{"LinkToRoot", {"VelmoDassik.app/bin/x", AE_IFLNK, "/", 0777}},
                      RefusedCase{"LinkClimbingOut", {"VelmoDassik.app/bin/x", AE_IFLNK, "../../..", 0777}},
                      RefusedCase{"LinkClimbingOutDeep",
                                  {"VelmoDassik.app/bin/x", AE_IFLNK, "../lib/../../../cache", 0777}},
                      RefusedCase{"DotDotMember", {"VelmoDassik.app/../x", AE_IFREG, "x"}},
                      RefusedCase{"ClimbingMember", {"../x", AE_IFREG, "x"}},
                      RefusedCase{"AbsoluteMember", {"/tmp/velmo-unpack-absolute", AE_IFREG, "x"}},
                      RefusedCase{"FileInPlaceOfTheFolder", {".", AE_IFREG, "x"}},
                      RefusedCase{"LinkInPlaceOfTheFolder", {"./.", AE_IFLNK, "VelmoDassik.app", 0777}},
                      RefusedCase{"Device", {"VelmoDassik.app/bin/dev", AE_IFCHR, "", 0644}},
                      RefusedCase{"BlockDevice", {"VelmoDassik.app/bin/disk", AE_IFBLK, "", 0644}},
                      RefusedCase{"FIFO", {"VelmoDassik.app/bin/fifo", AE_IFIFO, "x", 0644}},
                      RefusedCase{"Socket", {"VelmoDassik.app/bin/socket", AE_IFSOCK, "", 0644}}),
    [](const auto& info) { return info.param.name; });

// An archive of more members or bytes than an app holds is refused before the excess is
// written: members from its directory before anything is, bytes by the sizes its headers give
// (and no more than that arrives), however small the archive (zeros pack a thousandfold).
TEST(ArchiveUnpackerTest, RefusesMoreMembersOrBytesThanTheCapsBeforeWritingThem) {
  std::uint64_t bytes = 0;
  // Only "elf" and "lib" count, 6 bytes in all. AtBothCaps passes with exactly 5 members and 6
  // bytes, so both caps are inclusive.
  for (const auto& m : goodApp) bytes += m.type == AE_IFREG ? m.data.size() : 0;
  struct Case {
    std::string name;
    std::vector<Member> members;
    std::size_t maxMembers;
    std::uint64_t maxBytes;
    bool refused;
  };
  auto bomb = goodApp, lying = goodApp;
  bomb.push_back({"VelmoDassik.app/share/zeros", AE_IFREG, std::string(4 << 20, '\0')});
  // Its headers claim 10 bytes, which with the 6 of the good app is far below the 1 MiB cap, so
  // the declared sizes alone would let it through. The 4 MiB that it really holds must not reach
  // the disk.
  lying.push_back({"VelmoDassik.app/share/zeros", AE_IFREG, std::string(4 << 20, '\0'), 0644, 10});
  const Case cases[] = {
      {"AtBothCaps", goodApp, goodApp.size(), bytes, false},
      {"OneMemberMore", goodApp, goodApp.size() - 1, bytes, true},
      {"OneByteMore", goodApp, goodApp.size(), bytes - 1, true},
      {"Zeros", bomb, bomb.size(), 1 << 20, true},
      {"ZerosOfAFalseSize", lying, lying.size(), 1 << 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryHome home;
    writeZip(home / "a.zip", c.members);
    // Stays below 64 KiB even with 4 MiB of zeros inside, so the size of the archive gives no
    // warning of what it unpacks to.
    ASSERT_LT(fs::file_size(home / "a.zip"), 64u << 10);
    fs::create_directories(home / "staging");
    ArchiveUnpacker unpacker;
    unpacker.maxMembers = c.maxMembers;
    unpacker.maxBytes = c.maxBytes;
    if (c.refused) {
      EXPECT_THROW(unpacker.unpack(home / "a.zip", home / "staging"), std::runtime_error);
    } else {
      EXPECT_NO_THROW(unpacker.unpack(home / "a.zip", home / "staging"));
    }
    std::uint64_t written = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home / "staging")) {
      // is_regular_file follows links, so without the second test the library would be counted
      // again through libx.so.
      if (entry.is_regular_file() && !entry.is_symlink()) written += entry.file_size();
    }
    EXPECT_LE(written, c.maxBytes);
    // Too many bytes may leave a part on disk, up to the cap, but too many members must leave
    // staging empty.
    if (c.maxMembers < c.members.size()) {
      EXPECT_EQ(testing::entries(home / "staging"), 0u);
    }
  }
  // The caps above are set by the test, so the built-in one is checked apart: at least 1 GiB.
  EXPECT_GE(ArchiveUnpacker::mostBytes, 1u << 30);
}

TEST(ArchiveUnpackerTest, RefusesALinkThatClimbsOutThroughAnotherLink) {
  testing::TemporaryHome home;
  auto members = goodApp;
  // Judged by its text alone, "b/.." comes back to the app folder. But b leads to staging, so
  // following c really ends in cache, outside. A check that only shortens the path text would miss
  // it.
  members.push_back({"VelmoDassik.app/b", AE_IFLNK, "..", 0777});
  members.push_back({"VelmoDassik.app/c", AE_IFLNK, "b/..", 0777});
  writeZip(home / "a.zip", members);
  fs::create_directories(home / "cache/staging");
  EXPECT_THROW(ArchiveUnpacker{}.unpack(home / "a.zip", home / "cache/staging"), std::runtime_error);
}

TEST(ArchiveUnpackerTest, RefusesWhatIsNoZip) {
  testing::TemporaryHome home;
  testing::writeFile(home / "a.zip", "not a zip at all");
  fs::create_directories(home / "staging");
  EXPECT_THROW(ArchiveUnpacker{}.unpack(home / "a.zip", home / "staging"), std::runtime_error);
  // A file that is missing fails with the same type of error as one that is no zip.
  EXPECT_THROW(ArchiveUnpacker{}.unpack(home / "missing.zip", home / "staging"), std::runtime_error);
}

}  // namespace
}  // namespace velmo
