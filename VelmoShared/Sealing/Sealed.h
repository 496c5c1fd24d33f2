#pragma once
// The one sealed box of the system: ChaCha20-Poly1305 under a 32-byte pairing key, laid out as
// nonce (12) || ciphertext || tag (16), with a purpose string as associated data so that a box
// made for one key, Mac, request or direction never opens for another. Pure functions, safe
// on any thread.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmo {

struct RemoteRequest;

struct Sealed {
  using Bytes = std::vector<std::uint8_t>;
  using ByteView = std::span<const std::uint8_t>;

  struct SealedError : std::runtime_error {
    enum class Code {
      invalidKey,     // the key is not 32 bytes
      undecryptable,  // malformed box, tag that does not verify, or a cipher failure
      malformed,      // the plaintext is not the expected JSON or contradicts its envelope
    };
    explicit SealedError(Code code);
    Code code;
  };

  static constexpr std::size_t keyBytes = 32;
  static constexpr std::size_t minimumBoxBytes = 28;

  // A fresh random nonce per call.
  static Bytes seal(ByteView plaintext, ByteView key, ByteView aad);
  static Bytes open(ByteView box, ByteView key, ByteView aad);

  // The key id of a pairing key: the first 8 bytes of its SHA-256 in lower-case hex. Always
  // recomputed from the key, never taken from a caller.
  static std::string keyID(ByteView key);

  // "velmo-v1|" followed by the parts joined with "|", verbatim.
  static Bytes purposeAAD(std::initializer_list<std::string_view> parts);
  // "velmo-v1|req|" + key id
  static Bytes requestAAD(std::string_view keyID);
  // "velmo-v1|res|" + key id + "|" + rid of the request being answered
  static Bytes responseAAD(std::string_view keyID, std::string_view rid);

  // With the LAN vocabulary they seal, in Remote/SealedRequest.cpp.
  static Bytes sealRequest(const RemoteRequest& request, ByteView key);
  static RemoteRequest openRequest(ByteView box, ByteView key);
  // The caller encodes and decodes the response envelope itself.
  static Bytes sealResponse(ByteView response, ByteView key, std::string_view rid);
  static Bytes openResponse(ByteView box, ByteView key, std::string_view rid);

  // The UTF-8 bytes of a text, as plaintexts and purpose strings are sealed.
  static ByteView utf8(std::string_view text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  }
};

}  // namespace velmo
