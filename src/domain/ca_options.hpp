#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace aw {

// The private key types lego can make for a certificate.
enum class KeyType { Ec256, Ec384, Rsa2048, Rsa3072, Rsa4096, Rsa8192 };

// Every key type, in the order messages list them.
inline constexpr KeyType kKeyTypes[] = {KeyType::Ec256,   KeyType::Ec384,   KeyType::Rsa2048,
                                        KeyType::Rsa3072, KeyType::Rsa4096, KeyType::Rsa8192};

// The name of `type` as acmewright stores it: "EC256", ..., "RSA8192".
[[nodiscard]] std::string_view keyTypeName(KeyType type);

// The key type `word` names, in any letter case, blanks around it ignored;
// fails with "invalid key type %q (use EC256, EC384, RSA2048, RSA3072, RSA4096, RSA8192)".
[[nodiscard]] Result<KeyType> parseKeyType(std::string_view word);

// `url` trimmed when it is an ACME directory URL acmewright passes to lego:
// "https://" and a host, with no blank or control character; empty stays
// empty. Fails with "invalid ACME server %q (use the https:// URL of the CA's directory)".
[[nodiscard]] Result<std::string> normalizeAcmeServer(std::string_view url);

// `word` trimmed when it can stand as one argument word of lego: no blank or
// control character and no leading "-"; empty stays empty. Fails with
// "invalid <what> %q". Used for the EAB key ID and the profile name.
[[nodiscard]] Result<std::string> normalizeLegoWord(std::string_view word, std::string_view what);

// `cn` trimmed when it can name an issuer's common name for lego's
// --preferred-chain: no control character and no leading "-"; empty stays
// empty. Fails with "invalid preferred chain %q".
[[nodiscard]] Result<std::string> normalizePreferredChain(std::string_view cn);

// Whether `args` (a job's extra arguments) set lego's ACME server: --server or -s, in any form lego takes.
[[nodiscard]] bool extraArgsSetServer(const std::vector<std::string>& args);

// Fails when job `name` names its CA both as its server field `server` and
// with a --server among its extra arguments `extraArgs`: lego would take the
// one it reads last ("job %s: the ACME server is set both as --server and in
// extra_args; keep one").
[[nodiscard]] Result<void> checkOneServer(std::string_view name, std::string_view server,
                                          const std::vector<std::string>& extraArgs);

struct JobDraft;
struct SecretRef;

// Whether the secret provider word `provider` (any letter case, blanks
// around it ignored) is "eab": a job's EAB HMAC key, kept as eab/<job name>.
[[nodiscard]] bool isEabSecretProvider(std::string_view provider);

// The secret eab/<`jobName` trimmed>; fails with "invalid job name %q for
// an EAB secret" when the name is not a job name. The name keeps its case.
[[nodiscard]] Result<SecretRef> eabSecretRef(std::string_view jobName);

// The CA and certificate options of a job, checked and in their stored form.
struct JobCaOptions {
  std::string server;
  std::string eabKid;
  std::optional<KeyType> keyType;
  std::string profile;
  std::string preferredChain;
};

// The CA and certificate options of `draft` checked (server, EAB key ID,
// key type, profile, preferred chain, then one server), each failure wrapped
// as "job %s: %w".
[[nodiscard]] Result<JobCaOptions> normalizeJobCaOptions(const JobDraft& draft);

}  // namespace aw
