/*
 * Encrypts and decrypts byte buffers with ChaCha20-Poly1305 and computes SHA-256 digests through
 * OpenSSL. Sealing and opening follow the same path: start sets up a context, feedAAD adds the
 * associated data, transform runs the text through, and finish completes the tag. That order is
 * fixed, because associated data must come before the text and the tag is settled only at the end.
 * A failed cipher step gives nullopt, whereas a failed digest ends the process. Each call owns its
 * context, so nothing is shared between calls.
 */
#include "VelmoShared/Sealing/Crypto.h"

#include "VelmoShared/Sealing/SecureRandom.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace velmo::Crypto {
namespace {

// Lets unique_ptr free the context on every return path, early failures included.
struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// EVP counts in int; longer inputs go through in slices.
constexpr std::size_t sliceBytes = std::size_t{1} << 30;

enum class Direction { encrypt, decrypt };

// Reads key.data() and nonce.data() without checking the key's length, so callers must check sizes
// first. Returns null when a step fails.
CipherContext start(Direction direction, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const int enc = direction == Direction::encrypt ? 1 : 0;
  // The first call only selects the cipher. The nonce length can be set once a cipher is known,
  // and must be set before the nonce itself is loaded, hence the second init below.
  if (EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, enc) != 1) return nullptr;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1) {
    return nullptr;
  }
  if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), enc) != 1) return nullptr;
  return ctx;
}

bool feedAAD(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad) {
  for (std::size_t at = 0; at < aad.size(); at += sliceBytes) {
    const std::size_t n = std::min(sliceBytes, aad.size() - at);
    int written = 0;
    // A null output pointer tells EVP that these bytes are associated data: authenticated but not
    // encrypted. Empty data skips the loop.
    if (EVP_CipherUpdate(ctx, nullptr, &written, aad.data() + at, static_cast<int>(n)) != 1) return false;
  }
  return true;
}

// ChaCha20 is a stream cipher: every input byte comes out at once, no block is held back, and
// the final step writes nothing.
bool transform(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out) {
  for (std::size_t at = 0; at < in.size(); at += sliceBytes) {
    const std::size_t n = std::min(sliceBytes, in.size() - at);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out + at, &written, in.data() + at, static_cast<int>(n)) != 1) return false;
    // Output is placed at the same offset as input, so a short write would leave a gap in the
    // result.
    if (static_cast<std::size_t>(written) != n) return false;
  }
  return true;
}

// For decryption this is where the tag is checked.
bool finish(EVP_CIPHER_CTX* ctx) {
  std::array<std::uint8_t, 16> none{};
  int written = 0;
  // The buffer is there only because EVP wants somewhere to write; any output counts as failure.
  return EVP_CipherFinal_ex(ctx, none.data(), &written) == 1 && written == 0;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> chachaSeal(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> plaintext,
                                                    std::span<const std::uint8_t> aad) {
  std::array<std::uint8_t, chachaNonceBytes> nonce{};
  SecureRandom::fill(nonce);
  return chachaSeal(key, nonce, plaintext, aad);
}

std::optional<std::vector<std::uint8_t>> chachaSeal(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> nonce,
                                                    std::span<const std::uint8_t> plaintext,
                                                    std::span<const std::uint8_t> aad) {
  // Checked here because start trusts the sizes, and the fixed offsets below rely on a 12-byte
  // nonce.
  if (key.size() != chachaKeyBytes || nonce.size() != chachaNonceBytes) return std::nullopt;
  const CipherContext ctx = start(Direction::encrypt, key, nonce);
  if (!ctx) return std::nullopt;
  // Sized for all three parts at once, so text and tag are written in place: 5 bytes of plaintext
  // give 12 + 5 + 16 = 33.
  std::vector<std::uint8_t> box(chachaNonceBytes + plaintext.size() + chachaTagBytes);
  std::copy(nonce.begin(), nonce.end(), box.begin());
  std::uint8_t* const cipher = box.data() + chachaNonceBytes;
  if (!feedAAD(ctx.get(), aad) || !transform(ctx.get(), plaintext, cipher)) return std::nullopt;
  if (!finish(ctx.get())) return std::nullopt;
  // The tag exists only after finish, so it is read last, into the 16 bytes behind the ciphertext.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(chachaTagBytes),
                          cipher + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return box;
}

std::optional<std::vector<std::uint8_t>> chachaOpen(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> box,
                                                    std::span<const std::uint8_t> aad) {
  // The minimum also keeps the subtraction below from wrapping around. A box of exactly 28 bytes
  // is allowed and holds an empty plaintext.
  if (key.size() != chachaKeyBytes || box.size() < chachaNonceBytes + chachaTagBytes) return std::nullopt;
  const auto nonce = box.first(chachaNonceBytes);
  // What lies between nonce and tag. In a 33-byte box that is bytes 12 to 16, and the tag takes
  // bytes 17 to 32.
  const auto cipher = box.subspan(chachaNonceBytes, box.size() - chachaNonceBytes - chachaTagBytes);
  std::array<std::uint8_t, chachaTagBytes> tag{};
  std::copy_n(box.end() - chachaTagBytes, chachaTagBytes, tag.begin());

  const CipherContext ctx = start(Direction::decrypt, key, nonce);
  if (!ctx) return std::nullopt;
  // The expected tag has to be in the context before finish, which compares against it.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(chachaTagBytes), tag.data()) != 1) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> plaintext(cipher.size());
  // transform writes plaintext before the tag has been checked, so the buffer counts as valid only
  // once finish succeeds.
  if (!feedAAD(ctx.get(), aad) || !transform(ctx.get(), cipher, plaintext.data()) || !finish(ctx.get())) {
    // Nothing of an unauthenticated plaintext leaves this function.
    std::fill(plaintext.begin(), plaintext.end(), 0);
    return std::nullopt;
  }
  return plaintext;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  // EVP_Digest only fails when the library cannot allocate; a zero digest would be a silent
  // wrong key id, so stop instead.
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    std::abort();
  }
  return digest;
}

}  // namespace velmo::Crypto
