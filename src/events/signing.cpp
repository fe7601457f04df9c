/*
 * Signs event payloads with HMAC-SHA256 through OpenSSL's EVP_MAC interface and writes the
 * timestamps that go with them. The timestamp is part of the signed text, so the receiver must be
 * sent the very same string that was passed for signing.
 */
#include "events/signing.hpp"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace aw {

namespace {

struct MacFree {
  void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// Reports the oldest queued OpenSSL error and empties this thread's queue, so that leftovers do
// not turn up as the reason for a later failure.
Error hmacError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  char buf[256] = {};
  if (code != 0) ERR_error_string_n(code, buf, sizeof buf);
  return Error(code != 0 ? fmt::format("hmac-sha256: {}", buf) : std::string("hmac-sha256 failed"));
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

std::string signatureTimestamp(SysTime t) { return formatTime(std::chrono::floor<std::chrono::seconds>(t)); }

Result<std::string> signPayload(std::string_view secret, std::string_view timestamp, std::string_view body) {
  // The algorithm object is looked up once per process; a context is cheap.
  static const std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
  if (!mac) return fail(hmacError());
  std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
  if (!ctx) return fail(hmacError());
  // A writable array because the parameter constructor takes a non-const pointer; the length 0
  // there makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  // An empty key is a valid HMAC key, but OpenSSL wants a non-null pointer for it.
  static const unsigned char kNoKey = 0;
  const unsigned char* key = secret.empty() ? &kNoKey : bytes(secret);
  if (EVP_MAC_init(ctx.get(), key, secret.size(), params) != 1) return fail(hmacError());
  // Fed in three pieces, which gives the same MAC as one joined string without copying the body.
  if (EVP_MAC_update(ctx.get(), bytes(timestamp), timestamp.size()) != 1 ||
      EVP_MAC_update(ctx.get(), bytes("."), 1) != 1 || EVP_MAC_update(ctx.get(), bytes(body), body.size()) != 1)
    return fail(hmacError());
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t outLen = 0;
  if (EVP_MAC_final(ctx.get(), out, &outLen, sizeof out) != 1) return fail(hmacError());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string sig = "sha256=";
  // Each byte becomes two digits, high half first: 0xa7 gives "a7", and the 32 bytes of SHA-256
  // give 64 digits.
  for (size_t i = 0; i < outLen; ++i) {
    sig += kHex[out[i] >> 4];
    sig += kHex[out[i] & 0x0f];
  }
  return sig;
}

}  // namespace aw
