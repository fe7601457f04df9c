/*
 * Seals and opens short values with AES-256-GCM through OpenSSL, and supplies the random bytes and
 * error texts this needs. encryptSecret and decryptSecret build an AesGcm from the raw key by way
 * of secretGcm, then call seal or open. Each of those sets up its own cipher context, so an AesGcm
 * holds only the cipher and the key. A sealed value can be opened only with the nonce it was
 * sealed under, so the two must be kept together.
 */
#include "store/secret_crypto.hpp"

#include <climits>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace aw {

namespace {

// Lets the smart pointer release the context on every return path, including the early error
// returns.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Malformed sizes and a failed tag check share this one message, so a caller cannot tell them
// apart.
Error authError() { return Error("cipher: message authentication failed"); }

Result<CipherCtx> newCtx() {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail(opensslError("cipher context"));
  return ctx;
}

// Sets up `ctx` for `cipher` with `key` and `nonce` in the given direction.
Result<void> initCtx(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, std::span<const unsigned char> key,
                     std::span<const unsigned char> nonce, bool encrypt) {
  int enc = encrypt ? 1 : 0;
  // The order matters: the cipher is chosen first, then the nonce length is set, and only then are
  // key and nonce loaded, since OpenSSL must know the length before it reads the nonce. The null
  // cipher in the last call keeps the one already chosen.
  if (EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, enc, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      EVP_CipherInit_ex2(ctx, nullptr, key.data(), nonce.data(), enc, nullptr) != 1)
    return fail(opensslError("cipher init"));
  return {};
}

}  // namespace

SecretKey& SecretKey::operator=(SecretKey&& o) noexcept {
  if (this != &o) {
    // Moving into the vector would release the old key's memory without clearing it. The
    // self-assignment check above keeps this from erasing the only copy.
    wipe();
    m_bytes = std::move(o.m_bytes);
    o.m_bytes.clear();
  }
  return *this;
}

void SecretKey::wipe() {
  // A plain memset just before the memory is released may be optimised away; OPENSSL_cleanse is
  // not.
  if (!m_bytes.empty()) OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
}

void AesGcm::CipherFree::operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }

Error opensslError(std::string_view op) {
  // Takes the oldest queued error and drops the rest, so that they cannot surface in the message
  // of a later, unrelated failure.
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(fmt::format("{}: openssl failure", op));
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Error(fmt::format("{}: {}", op, buf));
}

Result<void> randomBytes(std::span<unsigned char> out) {
  // RAND_bytes takes an int count, so a larger size would be changed by the cast.
  if (out.size() > INT_MAX) return fail("random source: request too large");
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) return fail(opensslError("random source"));
  return {};
}

Result<AesGcm> secretGcm(std::span<const unsigned char> key) {
  if (key.size() != kSecretKeySize) return fail("secret key must be 32 bytes");
  std::unique_ptr<EVP_CIPHER, AesGcm::CipherFree> cipher(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
  if (!cipher) return fail(opensslError("aes-256-gcm"));
  return AesGcm(std::move(cipher), SecretKey(key));
}

Result<std::vector<unsigned char>> AesGcm::seal(std::span<const unsigned char> nonce, std::string_view plain) const {
  if (nonce.size() != kSecretNonceSize) return fail("invalid secret nonce size");
  // Keeps the sealed length, tag included, within an int, which is also the upper limit that
  // `open` accepts.
  if (plain.size() > static_cast<size_t>(INT_MAX) - kSecretTagSize) return fail("secret value too large");
  TRY_ASSIGN(CipherCtx ctx, newCtx());
  TRY(initCtx(ctx.get(), m_cipher.get(), m_key.bytes(), nonce, true));
  // A 5-byte value gives 21 bytes, 5 encrypted and 16 of tag; an empty value gives the tag alone.
  std::vector<unsigned char> out(plain.size() + kSecretTagSize);
  int len = 0;
  size_t total = 0;
  if (!plain.empty()) {
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1)
      return fail(opensslError("seal"));
    total = static_cast<size_t>(len);
  }
  if (EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) != 1) return fail(opensslError("seal"));
  total += static_cast<size_t>(len);
  // The tag exists only after the final step, so it cannot be fetched earlier.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kSecretTagSize), out.data() + total) != 1)
    return fail(opensslError("seal"));
  out.resize(total + kSecretTagSize);
  return out;
}

Result<std::string> AesGcm::open(std::span<const unsigned char> nonce, std::span<const unsigned char> sealed) const {
  if (nonce.size() != kSecretNonceSize) return fail("invalid secret nonce size");
  // Without this check the subtraction below would wrap around for an input shorter than a tag.
  if (sealed.size() < kSecretTagSize) return fail(authError());
  if (sealed.size() > static_cast<size_t>(INT_MAX)) return fail(authError());
  size_t ctLen = sealed.size() - kSecretTagSize;
  TRY_ASSIGN(CipherCtx ctx, newCtx());
  TRY(initCtx(ctx.get(), m_cipher.get(), m_key.bytes(), nonce, false));
  std::string plain(ctLen, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  int len = 0;
  size_t total = 0;
  if (ctLen > 0) {
    // This already writes decrypted bytes before the tag has been checked, which is why the
    // failure paths wipe the buffer.
    if (EVP_DecryptUpdate(ctx.get(), out, &len, sealed.data(), static_cast<int>(ctLen)) != 1) {
      OPENSSL_cleanse(plain.data(), plain.size());
      return fail(opensslError("open"));
    }
    total = static_cast<size_t>(len);
  }
  unsigned char tag[kSecretTagSize];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(ctLen), sealed.end(), tag);
  // The expected tag must be set before the final step, because that step does the comparison.
  bool ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kSecretTagSize), tag) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), out + total, &len) == 1;
  if (!ok) {
    // Nothing of an unauthenticated value may leave this function.
    ERR_clear_error();
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail(authError());
  }
  plain.resize(total + static_cast<size_t>(len));
  return plain;
}

Result<SealedSecret> encryptSecret(std::span<const unsigned char> key, std::string_view value) {
  TRY_ASSIGN(AesGcm gcm, secretGcm(key));
  SealedSecret out;
  out.nonce.resize(gcm.nonceSize());
  // GCM loses its protection when a nonce repeats under one key, so each call draws a new one;
  // sealing the same value twice therefore gives different bytes.
  TRY(randomBytes(out.nonce));
  TRY_ASSIGN(out.sealed, gcm.seal(out.nonce, value));
  return out;
}

Result<std::string> decryptSecret(std::span<const unsigned char> key, std::span<const unsigned char> sealed,
                                  std::span<const unsigned char> nonce) {
  TRY_ASSIGN(AesGcm gcm, secretGcm(key));
  if (nonce.size() != gcm.nonceSize()) return fail("invalid secret nonce size");
  // `open` takes the nonce first, the reverse of this function's order. Both are byte spans, so
  // the compiler would not notice a swap.
  return gcm.open(nonce, sealed);
}

}  // namespace aw
