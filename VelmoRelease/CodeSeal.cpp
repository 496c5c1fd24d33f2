/*
 * Lists an app folder's entries, turns the list into JSON and back, and signs that JSON. seal runs
 * list, then encoded, then the key, and writes to the folder only after all three have succeeded.
 * list leaves out the two files seal writes, so listing a sealed and otherwise unchanged folder
 * again gives an equal value.
 */
#include "VelmoRelease/CodeSeal.h"

#include "VelmoRelease/FileDigest.h"
#include "VelmoRelease/UpdateChannel.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Coding/VelmoJSON.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace velmo {
namespace J = VelmoJSON;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string octal(unsigned mode) {
  // The mask drops the file type and keeps the setuid, setgid and sticky bits: 0100755 becomes
  // "0755".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777u);
  return text;
}

unsigned modeOf(std::string_view text) {
  if (text.size() != 4 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '7'; }))
    throw DecodeError("a mode is four octal digits");
  // The check above holds the result to 07777 at most, so this cannot overflow; "0644" gives 420.
  unsigned mode = 0;
  for (char c : text) mode = mode * 8 + unsigned(c - '0');
  return mode;
}

}  // namespace

CodeSeal CodeSeal::list(const fs::path& app, std::string_view identifier, std::string_view team) {
  CodeSeal seal{std::string(identifier), std::string(team), {}, {}, {}};
  // Compared as whole relative paths, so a CodeSeal.json in another folder of the app is listed
  // like any file.
  const fs::path own = fs::path(file).lexically_normal(), ownSignature = fs::path(signatureFile).lexically_normal();
  for (fs::recursive_directory_iterator it(app), end; it != end; ++it) {
    const fs::path relative = it->path().lexically_relative(app);
    if (relative == own || relative == ownSignature) continue;
    const std::string name = relative.generic_string();
    struct stat status {};
    // lstat looks at the link itself, so a link to a folder is recorded as a link and not passed
    // over as a folder; the iterator does not go into it either.
    if (::lstat(it->path().c_str(), &status) != 0)
      throw fs::filesystem_error("cannot look at", it->path(), std::error_code(errno, std::generic_category()));
    if (S_ISDIR(status.st_mode)) continue;
    if (S_ISLNK(status.st_mode))
      seal.links.push_back({name, fs::read_symlink(it->path()).string()});
    else if (S_ISREG(status.st_mode))
      seal.files.push_back({name, FileDigest::sha256(it->path()), unsigned(status.st_mode & 07777)});
    else
      seal.others.push_back(name);
  }
  auto byPath = [](const auto& a, const auto& b) { return a.path < b.path; };
  // A directory is read in no fixed order. Without the sorting, the same tree could give different
  // bytes to sign and unequal lists.
  std::sort(seal.files.begin(), seal.files.end(), byPath);
  std::sort(seal.links.begin(), seal.links.end(), byPath);
  std::sort(seal.others.begin(), seal.others.end());
  return seal;
}

std::string CodeSeal::encoded() const {
  json files = json::array(), links = json::array();
  // The local arrays hide the members of the same name, hence "this->".
  for (const auto& f : this->files) files.push_back({{"path", f.path}, {"sha256", f.sha256}, {"mode", octal(f.mode)}});
  for (const auto& l : this->links) links.push_back({{"path", l.path}, {"target", l.target}});
  try {
    return J::encodePretty(json{{"identifier", identifier}, {"team", team}, {"files", files}, {"links", links}});
  } catch (const json::exception& error) {
    // JSON text must be UTF-8, while a file name on Linux may hold other bytes.
    throw std::invalid_argument(std::string("a name in the app folder is not UTF-8: ") + error.what());
  }
}

CodeSeal CodeSeal::decode(std::string_view bytes) {
  const json value = J::parse(bytes);
  J::requireObject(value, "code seal");
  CodeSeal seal{J::requiredString(value, "identifier"), J::requiredString(value, "team"), {}, {}, {}};
  // Entries keep the order they are written in, and others stays empty, so a decoded seal equals a
  // fresh list only when that list is sorted alike and has no others.
  for (const auto& f : J::requiredArray(value, "files")) {
    J::requireObject(f, "sealed file");
    seal.files.push_back({J::requiredString(f, "path"), J::requiredString(f, "sha256"), modeOf(J::requiredString(f, "mode"))});
  }
  for (const auto& l : J::requiredArray(value, "links")) {
    J::requireObject(l, "sealed link");
    seal.links.push_back({J::requiredString(l, "path"), J::requiredString(l, "target")});
  }
  return seal;
}

CodeSeal CodeSeal::seal(const fs::path& app, std::string_view identifier, std::string_view team,
                        const Crypto::Ed25519SigningKey& key) {
  if (!fs::is_directory(app)) throw std::invalid_argument(app.string() + " is not a folder");
  const auto seal = list(app, identifier, team);
  // Refused before anything is written, since encoded leaves others out and the seal would not
  // mention them.
  if (!seal.others.empty()) throw std::invalid_argument("cannot seal " + seal.others.front() + ": not a file, folder or link");
  const std::string bytes = seal.encoded();
  // Signs the very string that is written below. The signature holds for those bytes, not for the
  // JSON's meaning, so other spacing or key order would break it.
  const auto signature = key.sign(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  const fs::path sealFile = app / file, sigFile = app / signatureFile;
  fs::create_directories(sealFile.parent_path());
  PrivateFile::writeThrough(sealFile, bytes, UpdateChannel::temporaryName(sealFile.filename().string()), 0644);
  PrivateFile::writeThrough(sigFile, Base64::encodeURL(signature) + "\n",
                            UpdateChannel::temporaryName(sigFile.filename().string()), 0644);
  return seal;
}

}  // namespace velmo
