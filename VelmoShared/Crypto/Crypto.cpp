/*
 * Wraps OpenSSL for P-256 and Ed25519 signatures, ChaCha20-Poly1305 boxes and SHA-256. Sealing and
 * opening share one path: start sets up the context, feedAAD and transform run the data through
 * it, and finish closes it, in that order. Failures surface in three ways: key loading, sealing
 * and opening return no value and verification returns false, signing throws SigningError, and
 * digests abort the process. OpenSSL objects sit in owning types, so an early return or a throw
 * still frees them.
 */
#include "VelmoShared/Crypto/Crypto.h"

#include "VelmoShared/Crypto/SecureRandom.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

namespace velmo::Crypto {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// EVP counts in int; longer inputs go through in slices.
constexpr std::size_t sliceBytes = std::size_t{1} << 30;

enum class Direction { encrypt, decrypt };

// Returns a context ready for data, or null on failure. Only pointers to the key and nonce reach
// OpenSSL, so callers must have checked the key's length first.
CipherContext start(Direction direction, std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return nullptr;
  const int enc = direction == Direction::encrypt ? 1 : 0;
  // Initialised in two passes: the nonce length can be set only once the cipher is chosen, and it
  // must be set before the nonce itself is read.
  if (EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, enc) != 1) return nullptr;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1) {
    return nullptr;
  }
  if (EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), enc) != 1) return nullptr;
  return ctx;
}

// A null output pointer tells EVP that the bytes are additional data, authenticated but not
// encrypted. They must all go in before the first byte of text. Empty data makes no call.
bool feedAAD(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> aad) {
  for (std::size_t at = 0; at < aad.size(); at += sliceBytes) {
    const std::size_t n = std::min(sliceBytes, aad.size() - at);
    int written = 0;
    if (EVP_CipherUpdate(ctx, nullptr, &written, aad.data() + at, static_cast<int>(n)) != 1) return false;
  }
  return true;
}

// ChaCha20 is a stream cipher: every input byte comes out at once, no block is held back, and
// the final step writes nothing.
bool transform(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> in, std::uint8_t* out) {
  // A slice is 1,073,741,824 bytes, below INT_MAX, so the casts to int hold. An input of 2.5 GiB
  // takes three rounds: two full slices and one of half a GiB. The output needs as much room as
  // the input.
  for (std::size_t at = 0; at < in.size(); at += sliceBytes) {
    const std::size_t n = std::min(sliceBytes, in.size() - at);
    int written = 0;
    if (EVP_CipherUpdate(ctx, out + at, &written, in.data() + at, static_cast<int>(n)) != 1) return false;
    if (static_cast<std::size_t>(written) != n) return false;
  }
  return true;
}

// For decryption this is where the tag is checked.
bool finish(EVP_CIPHER_CTX* ctx) {
  // EVP is given a real buffer although no bytes are expected; any that did arrive would count as
  // a failure.
  std::array<std::uint8_t, 16> none{};
  int written = 0;
  return EVP_CipherFinal_ex(ctx, none.data(), &written) == 1 && written == 0;
}

struct BIOFree {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* ctx) const noexcept { EVP_MD_CTX_free(ctx); }
};
struct SignatureFree {
  void operator()(ECDSA_SIG* sig) const noexcept { ECDSA_SIG_free(sig); }
};

// OpenSSL's own callback asks the terminal for the passphrase of an encrypted key, which would
// hold a program without one until somebody typed.
int refusePassphrase(char*, int, int, void*) { return 0; }

// Empties the thread's OpenSSL error queue before throwing, so a later call does not come upon
// this failure. Being noreturn, it lets sign go on after each check without a branch of its own.
[[noreturn]] void signingFailed(const char* step) {
  ERR_clear_error();
  throw SigningError(std::string("P-256 signing failed: ") + step);
}

}  // namespace

namespace {

// A key of the library, freed with its last holder.
struct OwnedKey {
  explicit OwnedKey(EVP_PKEY* pkey) noexcept : pkey(pkey) {}
  ~OwnedKey() { EVP_PKEY_free(pkey); }
  // A copy would hold the same raw pointer and free it a second time.
  OwnedKey(const OwnedKey&) = delete;
  OwnedKey& operator=(const OwnedKey&) = delete;

  EVP_PKEY* pkey;
};

}  // namespace

// The nested type must be defined as a class of its own, so it inherits OwnedKey and its
// constructor; an alias could not stand in for it.
struct P256SigningKey::Key : OwnedKey {
  using OwnedKey::OwnedKey;
};

std::optional<P256SigningKey> P256SigningKey::fromPEM(std::string_view pem) {
  // The BIO takes its length as an int, and a negative one would make it look for a terminating
  // zero that a string_view need not have.
  if (pem.size() > INT_MAX) return std::nullopt;
  const std::unique_ptr<BIO, BIOFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio.get(), nullptr, &refusePassphrase, nullptr);
  ERR_clear_error();
  if (!pkey) return std::nullopt;
  // Takes ownership before the type and curve checks, so that each return below frees the key.
  auto key = std::make_shared<const Key>(pkey);
  if (EVP_PKEY_is_a(pkey, "EC") != 1) return std::nullopt;
  char group[80] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  // An EC key on another curve, such as secp384r1, loads without trouble and is turned away only
  // here. The 32-byte halves in sign depend on it.
  if (std::string_view(group, length) != SN_X9_62_prime256v1) return std::nullopt;
  return P256SigningKey(std::move(key));
}

std::array<std::uint8_t, 64> P256SigningKey::sign(std::span<const std::uint8_t> message) const {
  const std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_->pkey) != 1) signingFailed("init");
  std::size_t length = 0;
  // With no output buffer this call only reports the largest possible size, up to 72 bytes for
  // P-256. The next call sets length to what was really written, often less, so the decoding below
  // goes by length and not by der.size().
  if (EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) signingFailed("length");
  std::vector<std::uint8_t> der(length);
  if (EVP_DigestSign(ctx.get(), der.data(), &length, message.data(), message.size()) != 1) signingFailed("sign");
  // OpenSSL writes the DER sequence of r and s; ES256 wants both as fixed-width integers.
  const unsigned char* at = der.data();
  // The decoder moves the pointer it is given, hence the separate variable.
  const std::unique_ptr<ECDSA_SIG, SignatureFree> sig(d2i_ECDSA_SIG(nullptr, &at, static_cast<long>(length)));
  if (!sig) signingFailed("decode");
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  // r and s still belong to sig: they must not be freed, and they are valid only as long as it
  // lives.
  ECDSA_SIG_get0(sig.get(), &r, &s);
  std::array<std::uint8_t, 64> raw{};
  // Pads with zeros on the left: an r that fits in 31 bytes gets one leading zero byte, so s
  // always starts at offset 32. A number too large for 32 bytes makes the call fail.
  if (BN_bn2binpad(r, raw.data(), 32) != 32 || BN_bn2binpad(s, raw.data() + 32, 32) != 32) signingFailed("pad");
  return raw;
}

struct Ed25519SigningKey::Key : OwnedKey {
  using OwnedKey::OwnedKey;
};

std::optional<Ed25519SigningKey> Ed25519SigningKey::fromRaw(std::span<const std::uint8_t> seed) {
  // Expects the bare seed, with no PEM or DER wrapping; any other length gives no key.
  if (seed.size() != ed25519KeyBytes) return std::nullopt;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  ERR_clear_error();
  if (!pkey) return std::nullopt;
  return Ed25519SigningKey(std::make_shared<const Key>(pkey));
}

std::array<std::uint8_t, ed25519KeyBytes> Ed25519SigningKey::publicKey() const {
  std::array<std::uint8_t, ed25519KeyBytes> raw{};
  std::size_t length = raw.size();
  // A key made from a seed always has its public half.
  if (EVP_PKEY_get_raw_public_key(key_->pkey, raw.data(), &length) != 1 || length != raw.size()) std::abort();
  return raw;
}

std::array<std::uint8_t, ed25519SignatureBytes> Ed25519SigningKey::sign(std::span<const std::uint8_t> message) const {
  const std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  // Ed25519 hashes the message itself: no digest is named, and it signs in one step.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey) != 1) {
    ERR_clear_error();
    throw SigningError("Ed25519 signing failed: init");
  }
  std::array<std::uint8_t, ed25519SignatureBytes> signature{};
  // Goes in as the room available and comes back as the bytes written, which is why it is compared
  // again after the call.
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != signature.size()) {
    ERR_clear_error();
    throw SigningError("Ed25519 signing failed: sign");
  }
  return signature;
}

bool ed25519Verify(std::span<const std::uint8_t> publicKey, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t> signature) {
  // A wrong length, an unusable key, a failed setup and a signature that does not match all give
  // the same false; callers cannot tell them apart.
  if (publicKey.size() != ed25519KeyBytes || signature.size() != ed25519SignatureBytes) return false;
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()), &EVP_PKEY_free);
  const std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
  const bool verified = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                        EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  // A failed check can leave entries in the error queue, so it is emptied whatever the result.
  ERR_clear_error();
  return verified;
}

// Draws a fresh random nonce for each box. The nonce travels at the front of the box, so the
// caller has nothing further to keep for chachaOpen.
std::optional<std::vector<std::uint8_t>> chachaSeal(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> plaintext,
                                                    std::span<const std::uint8_t> aad) {
  std::array<std::uint8_t, chachaNonceBytes> nonce{};
  SecureRandom::fill(nonce);
  return chachaSeal(key, nonce, plaintext, aad);
}

// The caller picks the nonce and must not use it twice with one key, since both boxes would then
// be encrypted with the same keystream. The same aad has to be given again to open the box.
std::optional<std::vector<std::uint8_t>> chachaSeal(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> nonce,
                                                    std::span<const std::uint8_t> plaintext,
                                                    std::span<const std::uint8_t> aad) {
  if (key.size() != chachaKeyBytes || nonce.size() != chachaNonceBytes) return std::nullopt;
  const CipherContext ctx = start(Direction::encrypt, key, nonce);
  if (!ctx) return std::nullopt;
  // Laid out as nonce, ciphertext, tag: with a 12-byte nonce and a 16-byte tag, 5 bytes of text
  // make a box of 33.
  std::vector<std::uint8_t> box(chachaNonceBytes + plaintext.size() + chachaTagBytes);
  std::copy(nonce.begin(), nonce.end(), box.begin());
  std::uint8_t* const cipher = box.data() + chachaNonceBytes;
  if (!feedAAD(ctx.get(), aad) || !transform(ctx.get(), plaintext, cipher)) return std::nullopt;
  // The tag exists only after the final step, so it is fetched afterwards and written right behind
  // the ciphertext.
  if (!finish(ctx.get())) return std::nullopt;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(chachaTagBytes),
                          cipher + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return box;
}

std::optional<std::vector<std::uint8_t>> chachaOpen(std::span<const std::uint8_t> key,
                                                    std::span<const std::uint8_t> box,
                                                    std::span<const std::uint8_t> aad) {
  // The minimum length is that of a box with empty text; it also keeps the subtraction below from
  // wrapping around. A box of 33 bytes leaves 33 - 12 - 16 = 5 of ciphertext.
  if (key.size() != chachaKeyBytes || box.size() < chachaNonceBytes + chachaTagBytes) return std::nullopt;
  const auto nonce = box.first(chachaNonceBytes);
  const auto cipher = box.subspan(chachaNonceBytes, box.size() - chachaNonceBytes - chachaTagBytes);
  std::array<std::uint8_t, chachaTagBytes> tag{};
  // Copied out because the control call takes a pointer to non-const data, while the box is
  // read-only.
  std::copy_n(box.end() - chachaTagBytes, chachaTagBytes, tag.begin());

  const CipherContext ctx = start(Direction::decrypt, key, nonce);
  if (!ctx) return std::nullopt;
  // The expected tag must be in place before finish, which compares it with the computed one.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(chachaTagBytes), tag.data()) != 1) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> plaintext(cipher.size());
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

// Keeps the OpenSSL type within this source file; the class itself holds only a pointer to it.
struct SHA256::Context {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx{EVP_MD_CTX_new()};
};

namespace {

// As for the one-step digest: these fail only when the library cannot allocate.
void startDigest(EVP_MD_CTX* ctx) {
  if (!ctx || EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) std::abort();
}

}  // namespace

SHA256::SHA256() : context_(std::make_unique<Context>()) { startDigest(context_->ctx.get()); }

SHA256::~SHA256() = default;

// Pieces join without a boundary: "ab" followed by "c" gives the same digest as "abc" in one
// piece.
void SHA256::update(std::span<const std::uint8_t> piece) {
  if (EVP_DigestUpdate(context_->ctx.get(), piece.data(), piece.size()) != 1) std::abort();
}

std::array<std::uint8_t, 32> SHA256::finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->ctx.get(), digest.data(), &length) != 1 || length != digest.size()) std::abort();
  // A finished context accepts no more data, so it is started again at once; the next update
  // begins a new message, unaffected by the last.
  startDigest(context_->ctx.get());
  return digest;
}

}  // namespace velmo::Crypto
