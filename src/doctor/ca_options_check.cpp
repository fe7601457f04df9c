/*
 * Turns the CA and certificate options of the enabled jobs into warning lines for doctor. A single
 * pass over the jobs checks the ACME server first, then the EAB key, then the certificate options,
 * so one job can give several lines. Answers that cost a store read or a start of lego are fetched
 * when the first job needs them and shared by the later ones.
 */
#include "doctor/ca_options_check.hpp"

#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "lego/accounts.hpp"
#include "lego/lego_ca_options.hpp"
#include "run/job_eab.hpp"
#include "store/secrets.hpp"

namespace aw {

namespace {

// The job names that have an EAB HMAC key stored; nullopt when the store cannot be read.
std::optional<std::set<std::string>> storedEabKeys(StateDb& db) {
  // Only the references are listed, so no secret is opened and no key file is needed.
  auto refs = listSecrets(db);
  if (!refs) return std::nullopt;
  std::set<std::string> out;
  for (const auto& ref : *refs)
    if (ref.provider == kEabSecretProvider) out.insert(ref.name);
  return out;
}

// Whether the account of `job` is registered with its CA already: its
// lego then needs no HMAC key.
bool accountRegistered(const AppConfig& cfg, const JobConfig& job) {
  std::string email = trim(job.email);
  if (email.empty()) email = trim(cfg.global.defaultEmail);
  // Without an address there is no account to look up, so the job counts as unregistered and its
  // key is still checked.
  if (email.empty()) return false;
  auto found = acmeAccountExists(cfg.global.legoPath,
                                 legoAccountsServerDir(jobAcmeDirectory(job, cfg.global.acmeServer)), email);
  // A failed lookup also counts as unregistered: a needless warning is preferred to a missing one.
  return found && *found;
}

}  // namespace

std::vector<std::string> caOptionProblems(const AppConfig& cfg, std::span<const JobConfig> jobs, const LegoCheck& lego,
                                          StateDb& db) {
  std::vector<std::string> out;
  const std::string legoBin = escapeControl(cfg.global.legoBin);
  // The outer optional tells whether the store was asked, the inner one whether it could be read.
  // An unreadable store is therefore asked once and gives no warning about missing keys.
  std::optional<std::optional<std::set<std::string>>> eabKeys;
  std::optional<Result<LegoCertOptionSupport>> support;
  for (const auto& job : jobs) {
    if (!job.isEnabled()) continue;
    const std::string name = escapeControl(job.name);
    const std::vector<std::string> extra = job.extraArgs.value_or(std::vector<std::string>{});
    // A conflict of servers is reported alone; the advice to move the server out of the extra
    // arguments follows only when this check passes.
    if (auto one = checkOneServer(name, job.server, extra); !one) {
      out.push_back(one.error().text());
    } else if (extraArgsSetServer(extra)) {
      out.push_back(
          fmt::format("job {}: its extra arguments set the ACME server ({}): keep it in the job's own field instead "
                      "(acmewright jobs update {} --server URL, and --extra-arg without it)",
                      name, escapeControl(legoServerUrl(extra)), name));
    }
    // Once the account is registered, lego needs no HMAC key.
    if (!trimView(job.eabKid).empty() && !accountRegistered(cfg, job)) {
      if (!eabKeys) eabKeys = storedEabKeys(db);
      if (*eabKeys && !(*eabKeys)->contains(job.name))
        out.push_back(fmt::format("job {}: no EAB HMAC key is stored: acmewright secrets set eab {}", name, name));
      if (lego.found && !legoEabFromEnvironment(lego.family.family))
        out.push_back(fmt::format(
            "job {}: lego at {} takes the EAB HMAC key only on its command line (--hmac): local users can read "
            "it in the process list while the account registers (lego 4.14 and later read LEGO_EAB_HMAC)",
            name, legoBin));
    }
    if (!lego.found || !jobUsesCertOptions(job)) continue;
    // A failure is kept like an answer: lego is not asked again, and each later job that uses such
    // options repeats the error under its own name.
    if (!support) support = askLegoCertOptionSupport(cfg.global.legoBin, lego.family.family);
    if (!*support) {
      out.push_back(fmt::format("job {}: could not ask lego at {} which certificate options it has: {}", name, legoBin,
                                escapeControl(support->error().text())));
      continue;
    }
    if (auto ok = checkLegoCertOptions(job, **support, cfg.global.legoBin); !ok) out.push_back(ok.error().text());
  }
  return out;
}

}  // namespace aw
