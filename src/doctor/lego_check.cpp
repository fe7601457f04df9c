/*
 * Gathers what can be learnt of the configured lego into a LegoCheck, then words it as warnings.
 * checkLego does the probing; legoProblems works from the filled struct alone. A missing program
 * ends both early, since nothing else can be asked of it. Otherwise identification comes first,
 * because the detected family decides whether the retry options count as known and whether old
 * accounts are counted. The DNS providers are checked last, for every family.
 */
#include "doctor/lego_check.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "lego/accounts.hpp"

namespace aw {

namespace {

// The registrations under `legoPath` that only lego 4 reads.
Result<int64_t> countLego4Accounts(const std::string& legoPath) {
  // A listing that fails leaves here with its error, which checkLego stores as accountsError
  // instead of a count.
  TRY_ASSIGN(auto accounts, listAcmeAccounts(legoPath));
  int64_t n = 0;
  for (const auto& a : accounts)
    if (accountKeyOnlyInLego4Layout(a.path, a.email)) ++n;
  return n;
}

}  // namespace

LegoCheck checkLego(const std::string& legoBin, bool found, const std::string& legoPath,
                    const std::vector<std::pair<Provider, std::string>>& dnsJobs) {
  LegoCheck out;
  out.found = found;
  out.legoBin = legoBin;
  out.legoPath = legoPath;
  if (!found) {
    out.versionError = out.retryOptionsError = "lego_bin missing";
    return out;
  }
  // Nothing ends doctor's context: identifying never fails.
  LegoIdentity identity = identifyLego(legoBin).value_or(LegoIdentity{});
  out.version = identity.version;
  out.versionError = identity.versionError;
  out.family = identity.detection;
  // An assumed family is no evidence, so retryOptions stays nullopt and the help error says why.
  // For every other source the options are filled in.
  if (out.family.source == LegoFamilySource::Assumed) {
    out.retryOptionsError = identity.helpError;
  } else {
    // Both options get the same answer: true for V4From419, false for any other detected family. A
    // pair of false values is still a known answer, so legoProblems warns only about nullopt.
    bool takesThem = out.family.family == LegoFamily::V4From419;
    out.retryOptions = LegoRetryOptions{takesThem, takesThem};
  }
  // A count of zero is stored too; legoProblems speaks up only above zero.
  if (out.family.family == LegoFamily::V5) {
    if (auto n = countLego4Accounts(legoPath)) out.lego4Accounts = *n;
    else out.accountsError = n.error().text();
  }
  // Groups the jobs by provider, so lego is asked once for each: jobs a and b on one provider give
  // a single entry whose jobs are a, b. The linear search keeps the order of first use.
  for (const auto& [provider, job] : dnsJobs) {
    auto it = std::find_if(out.providers.begin(), out.providers.end(),
                           [p = provider](const LegoProviderCheck& c) { return c.provider == p; });
    if (it == out.providers.end()) {
      auto [state, detail] = checkLegoProvider(legoBin, provider);
      out.providers.push_back({provider, state, detail, {}});
      // push_back may move the elements and leaves the old iterator invalid, so it is taken again
      // before the job is added.
      it = std::prev(out.providers.end());
    }
    it->jobs.push_back(job);
  }
  return out;
}

std::vector<std::string> legoProblems(const LegoCheck& check) {
  std::vector<std::string> out;
  const std::string& legoPath = check.legoPath;
  if (!check.found) {
    // Every run of every job fails on this alone, so it comes first.
    out.push_back(
        fmt::format("lego_bin {} is not an executable program: no renewal can run "
                    "(install lego or set lego_bin in the configuration)",
                    quote(check.legoBin)));
    return out;
  }
  if (!check.versionError.empty()) out.push_back(fmt::format("lego version unknown: {}", check.versionError));
  if (!check.retryOptions) out.push_back(fmt::format("lego retry options unknown: {}", check.retryOptionsError));
  if (check.lego4Accounts && *check.lego4Accounts > 0)
    out.push_back(
        fmt::format("lego_path {} holds {} account(s) in lego 4's layout, which lego 5 does not read: "
                    "run lego --path {} migrate",
                    legoPath, *check.lego4Accounts, legoPath));
  if (!check.accountsError.empty()) out.push_back(fmt::format("lego accounts unreadable: {}", check.accountsError));
  // A provider that is neither Missing nor Unknown adds no line. For a missing one,
  // isLegoDnsProvider chooses between blaming the provider code and blaming this build of lego.
  for (const auto& p : check.providers) {
    if (p.state == LegoProviderState::Missing && isLegoDnsProvider(p.provider))
      out.push_back(fmt::format("lego has no DNS provider {} ({} {}); lego dnshelp lists its codes",
                                providerName(p.provider), p.jobs.size() == 1 ? "job" : "jobs",
                                fmt::join(p.jobs, ", ")));
    else if (p.state == LegoProviderState::Missing)
      out.push_back(fmt::format("this lego build lacks the DNS provider {} ({} {}); upstream lego has it",
                                providerName(p.provider), p.jobs.size() == 1 ? "job" : "jobs",
                                fmt::join(p.jobs, ", ")));
    else if (p.state == LegoProviderState::Unknown)
      out.push_back(fmt::format("lego DNS provider {} unknown: {}", providerName(p.provider), p.detail));
  }
  return out;
}

}  // namespace aw
