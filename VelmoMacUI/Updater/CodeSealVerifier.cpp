/*
 * Checks an unpacked app folder against the seal it carries. verify() reads and decodes the seal,
 * checks its signature, then the names in it, and last lists the folder afresh for difference() to
 * compare. The first fault found is thrown as UpdateRejection, so the order of the steps decides
 * which one is reported, and a normal return means that every check passed.
 */
#include "VelmoMacUI/Updater/CodeSealVerifier.h"

#include "Platform/System/ErrorCause.h"
#include "VelmoMacUI/Updater/UpdateRejection.h"
#include "VelmoMacUI/Updater/UpdaterPaths.h"
#include "VelmoRelease/CodeSeal.h"
#include "VelmoRelease/SignedUpdateManifest.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Crypto/Crypto.h"
#include "VelmoShared/Home/PrivateFile.h"

#include <map>

namespace velmo {

namespace fs = std::filesystem;

std::optional<std::string> CodeSealVerifier::configuredKey() {
  const std::string_view key = VELMO_CODE_SEAL_KEY;
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

std::string CodeSealVerifier::configuredTeam() { return VELMO_TEAM_ID; }

namespace {

// The seal's files as unpacked: regular files of this user's, never followed through a link.
std::optional<std::string> readFile(const fs::path& file) {
  try {
    return PrivateFile::read(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

[[noreturn]] void invalid(int status, std::string cause = {}) {
  throw UpdateRejection("signature invalid (" + std::to_string(status) + ")", std::move(cause));
}

// The first difference between what was sealed and what stands, by the order of the faults.
std::optional<int> difference(const CodeSeal& sealed, const CodeSeal& found) {
  // The maps point into found, which must outlive them.
  std::map<std::string, const CodeSeal::File*> files;
  std::map<std::string, const CodeSeal::Link*> links;
  for (const auto& f : found.files) files[f.path] = &f;
  for (const auto& l : found.links) links[l.path] = &l;
  for (const auto& f : sealed.files) {
    const auto it = files.find(f.path);
    // A sealed file "bin/a" that now stands as a link gives -5; with nothing at that path it gives
    // -4.
    if (it == files.end()) return links.count(f.path) ? CodeSealVerifier::fileChanged : CodeSealVerifier::fileMissing;
    if (it->second->sha256 != f.sha256) return CodeSealVerifier::fileChanged;
    if (it->second->mode != f.mode) return CodeSealVerifier::modeChanged;
    // Matched entries are erased, so what is left at the end is unlisted. A path sealed twice as a
    // file is therefore missing the second time.
    files.erase(it);
  }
  for (const auto& l : sealed.links) {
    const auto it = links.find(l.path);
    if (it == links.end()) return files.count(l.path) ? CodeSealVerifier::linkChanged : CodeSealVerifier::fileMissing;
    if (it->second->target != l.target) return CodeSealVerifier::linkChanged;
    links.erase(it);
  }
  if (!files.empty() || !links.empty() || !found.others.empty()) return CodeSealVerifier::fileAdded;
  return std::nullopt;
}

}  // namespace

void CodeSealVerifier::verify(const fs::path& app) const {
  const auto bytes = readFile(app / CodeSeal::file);
  const auto signatureText = readFile(app / CodeSeal::signatureFile);
  if (!bytes || !signatureText) throw UpdateRejection("not a code bundle");
  CodeSeal sealed;
  try {
    sealed = CodeSeal::decode(*bytes);
  } catch (const std::exception& error) {
    throw UpdateRejection("not a code bundle", causeOf(error));
  }
  const auto key = Base64::decode(publicKey);
  if (!key || key->size() != Crypto::ed25519KeyBytes) throw UpdateRejection("bad requirement");

  // Only line ends are trimmed, as a text file usually closes with one.
  std::string text = *signatureText;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const auto signature = SignedUpdateManifest::signatureBytes(text);
  // The signature covers the seal's bytes exactly as read, not the decoded object, so even a
  // change of spacing breaks it.
  if (!signature || !Crypto::ed25519Verify(*key, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
                                           *signature))
    invalid(badSignature);
  if (sealed.identifier != UpdaterPaths::bundleIdentifier) invalid(otherIdentifier);
  if (sealed.team != team) invalid(otherTeam);

  CodeSeal found;
  try {
    found = CodeSeal::list(app, sealed.identifier, sealed.team);
  } catch (const std::exception& error) {
    // A folder that cannot be listed counts as a changed file, -5.
    invalid(fileChanged, causeOf(error));
  }
  if (const auto status = difference(sealed, found)) invalid(*status);
}

}  // namespace velmo
