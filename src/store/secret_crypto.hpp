#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/types.h>

#include "base/error.hpp"

namespace aw {

inline constexpr size_t kSecretKeySize = 32;
inline constexpr size_t kSecretNonceSize = 12;
inline constexpr size_t kSecretTagSize = 16;

// Key material that is wiped from memory when dropped. Move-only.
class SecretKey {
public:
  SecretKey() = default;
  // Copies `bytes`; the caller wipes its own copy.
  explicit SecretKey(std::span<const unsigned char> bytes) : m_bytes(bytes.begin(), bytes.end()) {}
  SecretKey(SecretKey&& o) noexcept : m_bytes(std::move(o.m_bytes)) { o.m_bytes.clear(); }
  SecretKey& operator=(SecretKey&& o) noexcept;
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  ~SecretKey() { wipe(); }

  [[nodiscard]] std::span<const unsigned char> bytes() const { return m_bytes; }
  [[nodiscard]] size_t size() const { return m_bytes.size(); }

private:
  void wipe();
  std::vector<unsigned char> m_bytes;
};

// AES-256 in GCM mode with a 12-byte nonce and a 16-byte tag stored after the
// encrypted bytes; no additional authenticated data.
class AesGcm {
public:
  // The nonce size that `seal` and `open` expect.
  [[nodiscard]] size_t nonceSize() const { return kSecretNonceSize; }
  // `plain` encrypted under `nonce`, followed by the tag.
  [[nodiscard]] Result<std::vector<unsigned char>> seal(std::span<const unsigned char> nonce,
                                                        std::string_view plain) const;
  // The plain value of `sealed` under `nonce`; an altered value or another key
  // fails with the authentication error.
  [[nodiscard]] Result<std::string> open(std::span<const unsigned char> nonce,
                                         std::span<const unsigned char> sealed) const;

private:
  struct CipherFree {
    void operator()(EVP_CIPHER* c) const;
  };
  AesGcm(std::unique_ptr<EVP_CIPHER, CipherFree> cipher, SecretKey key)
      : m_cipher(std::move(cipher)), m_key(std::move(key)) {}
  friend Result<AesGcm> secretGcm(std::span<const unsigned char> key);

  std::unique_ptr<EVP_CIPHER, CipherFree> m_cipher;
  SecretKey m_key;
};

// The sealer/opener for `key`, which must be exactly 32 bytes.
[[nodiscard]] Result<AesGcm> secretGcm(std::span<const unsigned char> key);

// A sealed value with the nonce it was sealed under.
struct SealedSecret {
  std::vector<unsigned char> sealed;  // encrypted bytes followed by the tag
  std::vector<unsigned char> nonce;
};

// `value` sealed under `key` with a fresh random nonce.
[[nodiscard]] Result<SealedSecret> encryptSecret(std::span<const unsigned char> key, std::string_view value);

// The plain value of `sealed` under `key` and `nonce`.
[[nodiscard]] Result<std::string> decryptSecret(std::span<const unsigned char> key,
                                                std::span<const unsigned char> sealed,
                                                std::span<const unsigned char> nonce);

// Fills `out` from the cryptographically secure random source.
[[nodiscard]] Result<void> randomBytes(std::span<unsigned char> out);

// "`op`: <OpenSSL's message>", taking the messages queued by the failed call.
[[nodiscard]] Error opensslError(std::string_view op);

}  // namespace aw
