/*
 * Wraps the raw cipher in a box format whose failures are exceptions with a code, and builds the
 * purpose strings that tie a box to its use. The response functions derive the key id from the
 * key, turn it and the request's rid into associated data, and pass that to seal or open. Both
 * ends must build the same string, or the tag check fails.
 */
#include "VelmoShared/Sealing/Sealed.h"

#include "VelmoShared/Crypto/Crypto.h"
#include "VelmoShared/Pairing/PairingLink.h"

namespace velmo {
using Bytes = Sealed::Bytes;
using ByteView = Sealed::ByteView;

namespace {

const char* describe(Sealed::SealedError::Code code) {
  switch (code) {
    case Sealed::SealedError::Code::invalidKey: return "sealed box: the key is not 32 bytes";
    case Sealed::SealedError::Code::undecryptable: return "sealed box: undecryptable";
    case Sealed::SealedError::Code::malformed: return "sealed box: malformed plaintext";
  }
  // Reached only for a value outside the enumeration.
  return "sealed box";
}

// Never returns, so the callers below may dereference their optional right after the check.
[[noreturn]] void fail(Sealed::SealedError::Code code) { throw Sealed::SealedError(code); }

}  // namespace

Sealed::SealedError::SealedError(Code code) : std::runtime_error(describe(code)), code(code) {}

Bytes Sealed::seal(ByteView plaintext, ByteView key, ByteView aad) {
  // Checked before the cipher, whose nullopt couldn't tell a wrong key length from another
  // failure.
  if (key.size() != keyBytes) fail(SealedError::Code::invalidKey);
  auto box = Crypto::chachaSeal(key, plaintext, aad);
  if (!box) fail(SealedError::Code::undecryptable);
  return std::move(*box);
}

Bytes Sealed::open(ByteView box, ByteView key, ByteView aad) {
  if (key.size() != keyBytes) fail(SealedError::Code::invalidKey);
  // 28 is the 12-byte nonce plus the 16-byte tag, the size of a box around an empty plaintext.
  if (box.size() < minimumBoxBytes) fail(SealedError::Code::undecryptable);
  auto plaintext = Crypto::chachaOpen(key, box, aad);
  if (!plaintext) fail(SealedError::Code::undecryptable);
  return std::move(*plaintext);
}

std::string Sealed::keyID(ByteView key) { return PairingLink::keyID(key); }

Bytes Sealed::purposeAAD(std::initializer_list<std::string_view> parts) {
  std::string text = "velmo-v1";
  for (const auto part : parts) {
    // The bar goes before each part, so {"req", "ab"} gives velmo-v1|req|ab.
    text += '|';
    text += part;
  }
  return Bytes(text.begin(), text.end());
}

Bytes Sealed::requestAAD(std::string_view keyID) { return purposeAAD({"req", keyID}); }

Bytes Sealed::responseAAD(std::string_view keyID, std::string_view rid) { return purposeAAD({"res", keyID, rid}); }

Bytes Sealed::sealResponse(ByteView response, ByteView key, std::string_view rid) {
  return seal(response, key, responseAAD(keyID(key), rid));
}

Bytes Sealed::openResponse(ByteView box, ByteView key, std::string_view rid) {
  return open(box, key, responseAAD(keyID(key), rid));
}

}  // namespace velmo
