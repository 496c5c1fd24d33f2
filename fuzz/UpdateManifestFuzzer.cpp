// Any body an update server or a channel folder's latest.json may hold: read without a crash;
// a manifest that reads writes a file form that reads back as itself; and the policy lets a
// download through only to an admitted URL whose archive name is safe and carries the build.
// The first byte chooses the running build, whether the manifest is signed again with the fuzz
// key (so that the checks after the signature's are reached), and whether it came from a local
// test server over plain HTTP.

#include "FuzzSupport.h"

#include "Platform/URLSession/URLComponents.h"
#include "VelmoRelease/HTTPSUpdatePolicy.h"
#include "VelmoRelease/UpdateManifest.h"
#include "VelmoShared/Coding/Base64.h"
#include "VelmoShared/Coding/VelmoJSON.h"

using namespace velmo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fuzz::Input input(data, size);
  const std::uint8_t choice = input.byte();
  const std::string_view body = input.rest();
  static const auto key = *Crypto::Ed25519SigningKey::fromRaw(Fuzz::pairingKey);
  static const std::string publicKey = Base64::encode(key.publicKey());

  try {
    SignedUpdateManifest manifest = SignedUpdateManifest::decode(body);
    Fuzz::require(SignedUpdateManifest::decode(manifest.encoded()) == manifest, "a manifest reads back as itself");
    if (choice & 1) manifest = manifest.signedWith(key);
    const std::int64_t current = choice & 2 ? manifest.build : 41;
    const bool local = choice & 4;
    const std::string_view from = local ? "http://127.0.0.1:8080/latest.json" : "https://u.test/updates/latest.json";
    try {
      const auto verdict = HTTPSUpdatePolicy::check(manifest, from, current, {6, 1, 0}, publicKey, local);
      if (verdict.download) {
        Fuzz::require(manifest.hasValidSignature(publicKey), "only a signed manifest is downloaded");
        Fuzz::require(manifest.build > current, "only a newer build is downloaded");
        const auto url = URLComponents::parse(*verdict.download);
        Fuzz::require(url && HTTPSUpdatePolicy::isAllowed(*url, local), "the download is admitted");
        const UpdateManifest named{manifest.version, manifest.build, url->lastPathComponent(), manifest.sha256};
        Fuzz::require(named.hasSafeFileName(), "the archive's name is safe to join to the mirror");
        Fuzz::require(UpdateManifest::buildOfZipName(named.file) == manifest.build, "the archive is the build's");
      }
    } catch (const HTTPSUpdatePolicy::Refusal&) {
    }
  } catch (const DecodeError&) {
  }

  try {
    const UpdateManifest channel = UpdateManifest::decode(body);
    Fuzz::require(UpdateManifest::decode(channel.encoded()) == channel, "a channel manifest reads back as itself");
    if (channel.hasSafeFileName()) {
      Fuzz::require(channel.file.find('/') == std::string::npos && !channel.file.starts_with('.'),
                    "a safe name stays in the folder");
    }
  } catch (const DecodeError&) {
  }
  return 0;
}
