/*
 * Checks and normalises the CA and certificate options of a job before they are stored. The
 * normalize functions share one pattern: trim, let empty through as "not set", refuse what could
 * not be passed to lego as one value, and quote the untrimmed input in the error.
 * normalizeJobCaOptions runs them in order over a draft and stops at the first failure.
 */
#include "domain/ca_options.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "domain/job.hpp"
#include "domain/job_rules.hpp"
#include "domain/secret.hpp"

namespace aw {

namespace {

bool hasBlankOrControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // char may be signed, so without the cast bytes of 0x80 and above, as in UTF-8 text, would be
    // negative and count as control characters.
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
  });
}

bool hasControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    // Unlike hasBlankOrControl, this lets the space 0x20 through, since an issuer's common name
    // may contain spaces.
    return u < 0x20 || u == 0x7f;
  });
}

}  // namespace

std::string_view keyTypeName(KeyType type) {
  switch (type) {
    case KeyType::Ec256: return "EC256";
    case KeyType::Ec384: return "EC384";
    case KeyType::Rsa2048: return "RSA2048";
    case KeyType::Rsa3072: return "RSA3072";
    case KeyType::Rsa4096: return "RSA4096";
    case KeyType::Rsa8192: return "RSA8192";
  }
  return "";
}

Result<KeyType> parseKeyType(std::string_view word) {
  // Folds ASCII letters only, whatever the locale, then compares with keyTypeName, so the accepted
  // words are exactly the stored ones. " ec384 " becomes "EC384". An empty word fails.
  std::string upper(trimView(word));
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  for (KeyType t : kKeyTypes)
    if (keyTypeName(t) == upper) return t;
  return fail("invalid key type {} (use EC256, EC384, RSA2048, RSA3072, RSA4096, RSA8192)", quote(word));
}

Result<std::string> normalizeAcmeServer(std::string_view url) {
  std::string_view t = trimView(url);
  if (t.empty()) return std::string();
  constexpr std::string_view scheme = "https://";
  std::string_view host = t.starts_with(scheme) ? t.substr(scheme.size()) : std::string_view{};
  host = host.substr(0, host.find_first_of("/?#"));
  if (host.empty() || hasBlankOrControl(t))
    return fail("invalid ACME server {} (use the https:// URL of the CA's directory)", quote(url));
  return std::string(t);
}

Result<std::string> normalizeLegoWord(std::string_view word, std::string_view what) {
  std::string_view t = trimView(word);
  if (t.empty()) return std::string();
  // The empty case has returned above, so front() is valid. A leading "-" is refused because lego
  // could read the word as an option.
  if (hasBlankOrControl(t) || t.front() == '-') return fail("invalid {} {}", what, quote(word));
  return std::string(t);
}

Result<std::string> normalizePreferredChain(std::string_view cn) {
  std::string_view t = trimView(cn);
  if (t.empty()) return std::string();
  if (hasControl(t) || t.front() == '-') return fail("invalid preferred chain {}", quote(cn));
  return std::string(t);
}

bool extraArgsSetServer(const std::vector<std::string>& args) {
  return hasExtraArg(args, "--server") || hasExtraArg(args, "-s");
}

Result<void> checkOneServer(std::string_view name, std::string_view server, const std::vector<std::string>& extraArgs) {
  // A blank server counts as not set, so a --server in extra_args alone is accepted.
  if (!trimView(server).empty() && extraArgsSetServer(extraArgs))
    return fail("job {}: the ACME server is set both as --server and in extra_args; keep one", name);
  return {};
}

bool isEabSecretProvider(std::string_view provider) { return toLower(trimView(provider)) == "eab"; }

Result<SecretRef> eabSecretRef(std::string_view jobName) {
  std::string name = trim(jobName);
  if (!fullMatch(name, jobPatterns().name)) return fail("invalid job name {} for an EAB secret", quote(jobName));
  return SecretRef{"eab", std::move(name)};
}

Result<JobCaOptions> normalizeJobCaOptions(const JobDraft& draft) {
  // Puts the job's name before an error from the normalizers, which do not know it. checkOneServer
  // names the job itself and is called without this.
  auto wrapped = [&draft]<typename T>(Result<T> r) -> Result<T> {
    if (!r) return failWrap(std::move(r).error(), "job {}", draft.name);
    return r;
  };
  JobCaOptions out;
  TRY_ASSIGN(out.server, wrapped(normalizeAcmeServer(draft.server)));
  TRY_ASSIGN(out.eabKid, wrapped(normalizeLegoWord(draft.eabKid, "EAB key ID")));
  // parseKeyType refuses an empty word, so a blank key type is skipped here and keyType stays
  // nullopt.
  if (!trimView(draft.keyType).empty()) {
    TRY_ASSIGN(out.keyType, wrapped(parseKeyType(draft.keyType)));
  }
  TRY_ASSIGN(out.profile, wrapped(normalizeLegoWord(draft.profile, "profile")));
  TRY_ASSIGN(out.preferredChain, wrapped(normalizePreferredChain(draft.preferredChain)));
  TRY(checkOneServer(draft.name, out.server, draft.extraArgs.value_or(std::vector<std::string>{})));
  return out;
}

}  // namespace aw
