/*
 * Checks the sealing of stored secrets against a second implementation written directly on
 * OpenSSL. Values sealed by the code under test are opened by the reference and the other way
 * round, so an error made alike in both of its directions can't cancel itself out. The remaining
 * tests cover the fresh nonce and the refusal of wrong sizes and altered input. Both sides use the
 * same layout: the ciphertext, then a 16-byte tag, with the nonce kept apart.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "store/secret_crypto.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A 32-byte key that is the same on each run of the tests. Different seeds give keys that differ
// in every byte.
Bytes testKey(unsigned char seed) {
  Bytes k(32);
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<unsigned char>(seed + i * 7);
  return k;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// AES-256-GCM straight from OpenSSL, independent of the code under test:
// ciphertext followed by the 16-byte tag.
Bytes referenceSeal(const Bytes& key, const Bytes& nonce, const Bytes& plain) {
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  // No nonce length is set, so OpenSSL reads its GCM default of 12 bytes; `nonce` must have that
  // size.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), 1);
  Bytes out(plain.size() + 16);
  int len = 0, fin = 0;
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &len, plain.data(), static_cast<int>(plain.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &fin), 1);
  // GCM adds no padding, so the ciphertext is as long as the plain text and the tag goes right
  // behind it. The tag exists only after the final step.
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, out.data() + plain.size()), 1);
  return out;
}

// Opens `sealed` with OpenSSL directly; nullopt when authentication fails.
std::optional<Bytes> referenceOpen(const Bytes& key, const Bytes& nonce, const Bytes& sealed) {
  if (sealed.size() < 16) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
  size_t ctLen = sealed.size() - 16;
  // The extra 16 bytes are spare room, which also keeps the buffer from being empty when the
  // ciphertext is; the size is corrected at the end.
  Bytes out(ctLen + 16);
  int len = 0, fin = 0;
  EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(ctLen));
  Bytes tag(sealed.end() - 16, sealed.end());
  // The expected tag has to be set before the final step, which is where it is compared.
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1) return std::nullopt;
  out.resize(static_cast<size_t>(len + fin));
  return out;
}

// The length 9 is given because a string built from the literal alone would stop at the NUL and
// hold just "nul".
const std::string kValues[] = {"", "s3cr3t", "line end\n", std::string("nul\0byte\xff", 9), std::string(1000, 'x')};

TEST(SecretCrypto, SealsInTheStandardFormatBothWays) {
  Bytes key = testKey(1);
  for (const auto& value : kValues) {
    SCOPED_TRACE(value.size());
    auto sealed = aw::encryptSecret(key, value);
    ASSERT_TRUE(sealed) << sealed.error().text();
    EXPECT_EQ(sealed->nonce.size(), 12u);
    EXPECT_EQ(sealed->sealed.size(), value.size() + 16);
    auto opened = referenceOpen(key, sealed->nonce, sealed->sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, bytesOf(value));

    Bytes nonce(12, 0x42);
    Bytes foreign = referenceSeal(key, nonce, bytesOf(value));
    auto plain = aw::decryptSecret(key, foreign, nonce);
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(*plain, value);
  }
}

// Using a nonce twice with one key breaks GCM, so sealing the same text again must give a new
// nonce and with it another ciphertext.
TEST(SecretCrypto, EachSealDrawsAFreshNonce) {
  Bytes key = testKey(2);
  auto a = aw::encryptSecret(key, "same");
  auto b = aw::encryptSecret(key, "same");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->sealed, b->sealed);
}

TEST(SecretCrypto, RefusesBadKeysNoncesAndAlteredValues) {
  Bytes key = testKey(3);
  auto sealed = aw::encryptSecret(key, "value");
  ASSERT_TRUE(sealed);
  const std::string kAuth = "cipher: message authentication failed";

  // The sizes lie on both sides of 32, and 16 would be a valid AES-128 key. Decryption gets a
  // properly sealed value, so the key size is the one thing it can refuse.
  for (size_t size : {0u, 16u, 31u, 33u}) {
    Bytes bad(size, 1);
    auto e = aw::encryptSecret(bad, "v");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "secret key must be 32 bytes");
    auto d = aw::decryptSecret(bad, sealed->sealed, sealed->nonce);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), "secret key must be 32 bytes");
  }
  for (size_t size : {0u, 11u, 13u}) {
    auto d = aw::decryptSecret(key, sealed->sealed, Bytes(size, 0));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().text(), "invalid secret nonce size");
  }

  struct Case {
    const char* what;
    Bytes key, sealed, nonce;
  };
  // "value" is 5 bytes, so the sealed form has 21: the first byte belongs to the ciphertext and
  // the last to the tag. One flipped bit in either must be enough for a refusal.
  Bytes flippedBody = sealed->sealed, flippedTag = sealed->sealed, otherNonce = sealed->nonce;
  flippedBody[0] ^= 1;
  flippedTag.back() ^= 1;
  otherNonce[0] ^= 1;
  const Case cases[] = {
      {"altered ciphertext", key, flippedBody, sealed->nonce},
      {"altered tag", key, flippedTag, sealed->nonce},
      {"other nonce", key, sealed->sealed, otherNonce},
      {"other key", testKey(9), sealed->sealed, sealed->nonce},
      {"shorter than a tag", key, Bytes(sealed->sealed.begin(), sealed->sealed.begin() + 5), sealed->nonce},
  };
  // The error text is the same in all five cases, so it doesn't tell which part was wrong. The
  // 5-byte input can't hold a tag and must be refused without reading outside it.
  for (const auto& c : cases) {
    auto d = aw::decryptSecret(c.key, c.sealed, c.nonce);
    ASSERT_FALSE(d) << c.what;
    EXPECT_EQ(d.error().text(), kAuth) << c.what;
  }
}

}  // namespace
