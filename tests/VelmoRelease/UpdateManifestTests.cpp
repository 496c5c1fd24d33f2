/*
 * Checks the two pieces an update rests on: the manifest with its archive names, and the digest of
 * the archive. The manifest tests are tables of input and expected outcome for building and
 * parsing names, accepting a file name, and encoding and decoding the JSON form. The digest test
 * works on real files and compares the hash read from disk with one taken over the same bytes in
 * memory.
 */
#include "VelmoRelease/FileDigest.h"
#include "VelmoRelease/UpdateManifest.h"
#include "VelmoShared/Coding/Hex.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Crypto/Crypto.h"

#include "tests/Support/TemporaryHome.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace velmo {
namespace {

namespace fs = std::filesystem;

// The build is the run of ASCII digits between the last hyphen and ".zip", and a hyphen must
// separate it from the version. So "1.0-beta-7" gives 7 and "1.0--7" also gives 7, the extra
// hyphen going to the version, while "VelmoDassik-45.zip" has no version part and gives none. A
// number past the int64 maximum gives none instead of wrapping.
TEST(UpdateManifest, ArchiveNamesAndTheBuildTheyCarry) {
  EXPECT_EQ(UpdateManifest::zipName("1.2.3", 45), "VelmoDassik-1.2.3-45.zip");
  struct Case {
    std::string name;
    std::optional<std::int64_t> build;
  } cases[] = {
      {"VelmoDassik-1.2.3-45.zip", 45},
      {"VelmoDassik-1.0-beta-7.zip", 7},
      {"VelmoDassik--7.zip", 7},
      {"VelmoDassik-1.0-007.zip", 7},
      {"VelmoDassik-1.0-9223372036854775807.zip", 9223372036854775807},
      {"VelmoDassik-1.0-9223372036854775808.zip", std::nullopt},
      {"VelmoDassik-45.zip", std::nullopt},
      {"VelmoDassik-1.0-.zip", std::nullopt},
      {"VelmoDassik-1.0-7a.zip", std::nullopt},
      {"VelmoDassik-1.0-+7.zip", std::nullopt},
      {"VelmoDassik-1.0--7.zip", 7},
      {"VelmoDassik-1.0-7.ZIP", std::nullopt},
      {"VelmoDassik-1.0-7.zip.tmp", std::nullopt},
      {".VelmoDassik-1.0-7.zip.0F2C.tmp", std::nullopt},
      {"velmodassik-1.0-7.zip", std::nullopt},
      {"VelmoDassik-1.0-\xef\xbc\x97.zip", std::nullopt},  // a fullwidth 7
      {"VelmoDassik-1.0-\xd9\xa7.zip", std::nullopt},      // an Arabic-Indic 7
      {"VelmoDassik-.zip", std::nullopt},
      {"VelmoDassik.zip", std::nullopt},
      {"latest.json", std::nullopt},
  };
  // Compares optionals, so "no build" and "build 0" would count as different.
  for (const auto& c : cases) EXPECT_EQ(UpdateManifest::buildOfZipName(c.name), c.build) << c.name;
}

TEST(UpdateManifest, SafeFileNames) {
  struct Case {
    // A std::string and not a C string, because the last case holds a NUL inside its 7 characters
    // and would otherwise end after the "a".
    std::string file;
    bool safe;
  } cases[] = {
      {"a.zip", true},
      {"VelmoDassik-1.0-7.zip", true},
      {"a b.zip", true},
      {".zip", false},
      {".a.zip", false},
      {"..zip", false},
      {"../a.zip", false},
      {"a/b.zip", false},
      {"a\\b.zip", false},
      {"a.ZIP", false},
      {"a.zip.tmp", false},
      {"", false},
      {std::string("a\0b.zip", 7), false},
  };
  // Only the file name varies; version, build and the empty digest are the same in each case and
  // do not keep a name from being accepted.
  for (const auto& c : cases) EXPECT_EQ((UpdateManifest{"1.0", 7, c.file, ""}.hasSafeFileName()), c.safe) << c.file;
}

TEST(UpdateManifest, TheFileFormEscapesSlashesAndReadsBack) {
  // The version holds a slash and quotes, so the expected text shows both escapes: the slash
  // becomes \/ and each quote \". Keys come out in alphabetical order, with a two-space indent and
  // no newline at the end.
  const UpdateManifest manifest{"1.0/\"x\"", 13, "VelmoDassik-1.0-13.zip", std::string(64, 'b')};
  EXPECT_EQ(manifest.encoded(), "{\n  \"build\" : 13,\n  \"file\" : \"VelmoDassik-1.0-13.zip\",\n  \"sha256\" : \"" +
                                    std::string(64, 'b') + "\",\n  \"version\" : \"1.0\\/\\\"x\\\"\"\n}");
  EXPECT_EQ(UpdateManifest::decode(manifest.encoded()), manifest);
  // What another writer may have left: any key order, no escapes, more keys.
  EXPECT_EQ(UpdateManifest::decode(R"({"sha256":"c","version":"2/0","file":"f.zip","build":5,"extra":[]})"),
            (UpdateManifest{"2/0", 5, "f.zip", "c"}));
}

// A missing key, a null, a wrong type, a fraction and a build one past the int64 maximum must all
// end in the same DecodeError, as must text that is not JSON or not an object. Nothing is
// converted: "5" is not taken as 5.
TEST(UpdateManifest, DecodingRefusesWhatIsNotAWholeManifest) {
  for (const char* damaged : {
           "",
           "[]",
           R"({"build":5,"file":"f.zip","sha256":"c"})",
           R"({"version":"1","file":"f.zip","sha256":"c"})",
           R"({"version":"1","build":null,"file":"f.zip","sha256":"c"})",
           R"({"version":"1","build":"5","file":"f.zip","sha256":"c"})",
           R"({"version":"1","build":5.5,"file":"f.zip","sha256":"c"})",
           R"({"version":"1","build":9223372036854775808,"file":"f.zip","sha256":"c"})",
           R"({"version":1,"build":5,"file":"f.zip","sha256":"c"})",
           R"({"version":"1","build":5,"file":["f.zip"],"sha256":"c"})",
           R"({"version":"1","build":5,"file":"f.zip","sha256":"c")",
       }) {
    EXPECT_THROW(UpdateManifest::decode(damaged), DecodeError) << damaged;
  }
}

TEST(FileDigest, HashesAnyFileInSlicesAndRefusesWhatIsNotOne) {
  testing::TemporaryHome folder;
  testing::writeFile(folder / "empty", "");
  // An empty file is a valid input and gives the SHA-256 of no bytes, in lowercase hex.
  EXPECT_EQ(FileDigest::sha256(folder / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // Past one slice and not a whole number of them.
  std::string large(2 * FileDigest::readBytes + 5, '\0');
  // The last slice holds 5 bytes, so hashing a full buffer there would change the result. The
  // pattern runs through the byte values, which also catches a digest that ignores the contents.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7);
  testing::writeFile(folder / "large", large);
  const auto bytes = std::vector<std::uint8_t>(large.begin(), large.end());
  EXPECT_EQ(FileDigest::sha256(folder / "large"), Hex::lower(Crypto::sha256(bytes)));

  // An assertion that stops the test, because without the FIFO its case below would be just
  // another missing file and pass for the wrong reason.
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  // The "." is the temporary folder itself, so the three cases are no file, a pipe and a
  // directory.
  for (const char* name : {"missing", "fifo", "."}) {
    EXPECT_THROW(FileDigest::sha256(folder / name), fs::filesystem_error) << name;
  }
}

}  // namespace
}  // namespace velmo
