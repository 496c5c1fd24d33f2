#pragma once
// The updater's check of an unpacked app, in place of its code signature: the app's code seal
// must verify under the maker's public key, name the app's identifier and the maker's team,
// and list exactly what the folder holds.

#include "VelmoMacUI/Updater/UpdateVerifier.h"

#include <optional>
#include <string>
#include <string_view>

namespace velmo {

struct CodeSealVerifier final : UpdateVerifier {
  // The numbers of "signature invalid (<n>)", one per fault.
  enum Status : int {
    badSignature = -1,       // CodeSeal.sig is not the key's signature of CodeSeal.json
    otherIdentifier = -2,    // the seal names another app
    otherTeam = -3,          // the seal names another maker
    fileMissing = -4,        // a sealed file or link is gone
    fileChanged = -5,        // a sealed file's bytes differ, or it cannot be read, or it became a link
    fileAdded = -6,          // the folder holds a file, link or anything else the seal does not list
    modeChanged = -7,        // a sealed file's permission bits differ
    linkChanged = -8,        // a sealed link points elsewhere, or became a file
  };

  std::string publicKey;  // Ed25519, standard base64 of 32 bytes
  std::string team;
  // Gatekeeper has no counterpart here: kept for the app's wiring, it runs nothing.
  bool checksGatekeeper = false;

  // The key and the team the build was configured with; no key when none was set, and then
  // the updater stays off.
  static std::optional<std::string> configuredKey();
  static std::string configuredTeam();

  // Throws UpdateRejection: "not a code bundle" when the seal, its signature or its JSON is
  // missing; "bad requirement" when the key is not 32 bytes of base64; "signature invalid (n)".
  void verify(const std::filesystem::path& app) const override;
};

}  // namespace velmo
