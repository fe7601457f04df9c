/*
 * Holds the rules a job must meet before it is stored, and builds the stored form.
 * `normalizeJobForStore` is the centre: it runs the checks on a `JobDraft`, collects normalised
 * values in locals, and fills a `JobConfig` only once everything has passed. The smaller checks
 * also stand alone, some with overloads for both job types so that drafts and stored jobs meet the
 * same rule. Errors come back as results, mostly with the job's name in front.
 */
#include "domain/job_rules.hpp"
#include "domain/install_copies.hpp"
#include "domain/challenge_listen.hpp"
#include "domain/verify_endpoint.hpp"
#include "domain/ca_options.hpp"

#include <algorithm>
#include <unordered_set>

#include "base/strings.hpp"
#include "domain/renew_policy.hpp"
#include "domain/identifier.hpp"
#include "domain/schedule.hpp"
#include "domain/schedule_interval.hpp"

namespace aw {

// Compiles the pattern on the first call and reuses it afterwards. `std::call_once` lets several
// threads make that first call together; the returned reference lives as long as this object.
const RE2& LazyPattern::get() const {
  std::call_once(m_once, [this] { m_pattern.emplace(m_text); });
  return *m_pattern;
}

const JobPatterns& jobPatterns() {
  // The entries are matched to the members of `JobPatterns` by position, so their order must
  // follow the declaration there.
  static const JobPatterns patterns{
      LazyPattern(R"(^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$)"),
      LazyPattern(R"(^\*\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)+$)"),
      LazyPattern(R"(^(?:[01]\d|2[0-3]):[0-5]\d(?::[0-5]\d)?$)"),
      LazyPattern(R"(^[A-Za-z0-9][A-Za-z0-9._-]{0,126}$)"),
      LazyPattern(R"([^a-z0-9._-])"),
  };
  return patterns;
}

bool fullMatch(std::string_view text, const RE2& pattern) {
  // The search itself is not anchored: a pattern matches the whole text only through its own "^"
  // and "$". The last entry of `jobPatterns` has neither and finds a single character anywhere.
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

namespace {

// One DNS label: 1 to 63 of [a-z0-9-], with no hyphen first or last.
bool isLabel(std::string_view label) {
  if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
  return std::all_of(label.begin(), label.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

}  // namespace

// Needs at least two labels. `labels` counts those before the current one: "example.com" reaches
// its last label with 1 and passes, "localhost" with 0 and fails. A leading, trailing or doubled
// dot yields an empty label, which `isLabel` rejects. Upper case fails too, so callers lower the
// text first.
bool isDomainName(std::string_view d) {
  size_t labels = 0;
  for (size_t pos = 0;; ++labels) {
    size_t dot = d.find('.', pos);
    if (!isLabel(d.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos))) return false;
    if (dot == std::string_view::npos) return labels >= 1;
    pos = dot + 1;
  }
}

// The part after "*." must be a full domain name, so "*.example.com" passes and "*.com" does not.
// A second asterisk fails as a label character.
bool isWildcardDomain(std::string_view d) { return d.starts_with("*.") && isDomainName(d.substr(2)); }

// Goes through the typed provider, so an alias comes out as the provider's own name.
Result<std::string> normalizeProvider(std::string_view provider) {
  TRY_ASSIGN(Provider p, parseProvider(provider));
  return std::string(providerName(p));
}

// Keeps the first occurrence of each identifier in input order. Comparison happens after
// normalising, so "Example.com" and "example.com" count as one, as do two spellings of an IPv6
// address.
Result<std::vector<std::string>> normalizeDomains(const std::vector<std::string>& domains) {
  std::vector<std::string> out;
  // A set, not a search of `out`: a job may name tens of thousands of domains.
  std::unordered_set<std::string> seen;
  for (const auto& raw : domains) {
    // Quotes go first, then blanks, so blanks inside a quoted name are removed too.
    std::string d = toLower(trimView(trimChars(raw, "\"'")));
    if (d.empty()) continue;
    // An IP address is an identifier of its own kind, in its one spelling.
    if (auto ip = normalizeIpIdentifier(d)) {
      // `insert` copies the string into the set, which is why it can be moved into `out`
      // afterwards.
      if (seen.insert(*ip).second) out.push_back(std::move(*ip));
      continue;
    }
    if (d.starts_with("*.")) {
      if (!isWildcardDomain(d)) return fail("invalid wildcard domain {}", escapeControl(d));
    } else if (!isDomainName(d)) {
      return fail("invalid domain {}", escapeControl(d));
    }
    if (seen.insert(d).second) out.push_back(std::move(d));
  }
  // Reached with nothing kept when the list is empty or holds only blank entries.
  if (out.empty()) return fail("no valid domains");
  return out;
}

std::string normalizeResolver(std::string_view resolver) {
  std::string r = trim(resolver);
  if (r.find(':') == std::string::npos) r += ":53";
  return r;
}

Result<void> validateEmail(std::string_view email) {
  auto bad = [&] { return fail("invalid email {}", quote(email)); };
  auto at = email.find('@');
  // Something must stand on both sides of the "@"; the next line refuses a second one.
  if (at == std::string_view::npos || at == 0 || at + 1 == email.size()) return bad();
  if (email.find('@', at + 1) != std::string_view::npos) return bad();
  if (email.front() == '-') return bad();
  for (char c : email) {
    // Without the cast, bytes from 0x80 up would be negative where `char` is signed and would be
    // refused as control characters.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '/' || c == '\\') return bad();
  }
  // Without "/" the address is one path element; lego must never see it as "..".
  if (email == "." || email == "..") return bad();
  return {};
}

// Finds `option` in any of the forms "--name", "-name", "--name=value" and "--name value" within
// one element. The dashes of `option` are dropped, so the caller may pass it with or without them.
// Elements that do not start with a dash are skipped as values or plain words.
bool hasExtraArg(const std::vector<std::string>& args, std::string_view option) {
  std::string_view name = option;
  while (name.starts_with('-')) name.remove_prefix(1);
  for (const auto& a : args) {
    std::string_view t = trimView(a);
    if (t.starts_with("--")) t.remove_prefix(2);
    else if (t.starts_with('-')) t.remove_prefix(1);
    else continue;
    if (!t.starts_with(name)) continue;
    if (t.size() == name.size()) return true;
    // The character after the name decides: for "--filename", the element "--filename=x" matches
    // but "--filenames" does not.
    char next = t[name.size()];
    if (next == '=' || next == ' ') return true;
  }
  return false;
}

namespace {

Result<void> checkNameAndDomains(const std::string& name, const TextList& domains) {
  // Judges the trimmed name, since that is what gets stored, but quotes the name as given.
  if (!fullMatch(trim(name), jobPatterns().name)) return fail("invalid job name {} (use [A-Za-z0-9._-])", quote(name));
  if (!domains || domains->empty()) return fail("job {} has no domains", name);
  return {};
}

Result<void> checkNoFilename(const std::string& name, const TextList& extraArgs) {
  // lego's own option words live with lego, which this layer does not use.
  if (extraArgs && hasExtraArg(*extraArgs, "--filename"))
    return fail("job {}: --filename is managed by acmewright and cannot be set in extra_args", name);
  return {};
}

}  // namespace

Result<void> validateJobConfig(const JobConfig& job) { return checkNameAndDomains(job.name, job.domains); }
Result<void> validateJobConfig(const JobDraft& job) { return checkNameAndDomains(job.name, job.domains); }

Result<void> checkExtraArgs(const JobConfig& job) { return checkNoFilename(job.name, job.extraArgs); }
Result<void> checkExtraArgs(const JobDraft& job) { return checkNoFilename(job.name, job.extraArgs); }

// Despite its name it checks all challenge fields, the listener addresses included.
Result<void> checkHttpWebroot(const JobConfig& job) {
  return checkChallengeFields(job.name, job.provider, job.httpWebroot, job.httpListen, job.tlsListen);
}

Result<void> checkUnitReadWritePath(std::string_view path, std::string_view what) {
  if (path.empty() || path.front() != '/' || escapeControl(path) != path)
    return fail("{}: {} is not an absolute directory", what, quote(path));
  // Catches "/" as well as "//" and longer runs of slashes, which all mean the root.
  if (path.find_first_not_of('/') == std::string_view::npos)
    return fail("{}: {} would make every directory writable", what, quote(path));
  return {};
}

// Returns at the first failed check, so the order below decides which error a draft with several
// faults reports. The draft itself is not changed.
Result<JobConfig> normalizeJobForStore(const JobDraft& draft) {
  TRY(validateJobConfig(draft));
  TRY_ASSIGN(Provider provider, parseProvider(draft.provider));
  // The dereference relies on `validateJobConfig` above, which fails when the list is absent.
  auto domains = normalizeDomains(*draft.domains);
  if (!domains) return failWrap(std::move(domains).error(), "job {}", draft.name);
  // Runs on the normalised list, and needs the parsed provider to know whether addresses are
  // allowed.
  TRY(checkIdentifierKinds(draft.name, provider, *domains));
  std::string schedule = trim(draft.schedule);
  // The interval form is tested first because `isDailySchedule` is asked only about the rest. An
  // empty schedule passes both branches and is stored empty.
  if (looksLikeIntervalSchedule(schedule)) {
    // The interval form ("every 6h") is kept as typed, in lower case; the timer gets its calendar expression.
    if (auto every = parseIntervalSchedule(schedule); !every)
      return failWrap(std::move(every).error(), "job {}", draft.name);
    schedule = toLower(schedule);
  } else if (!schedule.empty() && !isDailySchedule(schedule)) {
    return fail("job {}: invalid schedule {}", draft.name, quote(draft.schedule));
  }
  // Zero is accepted; only negative numbers fail.
  if (draft.days < 0) return fail("job {}: days must be non-negative", draft.name);
  std::optional<PostHookOn> postHookOn;
  std::optional<RenewWindow> renewWindow;
  // A blank word leaves the optional empty, which means the job follows the global setting. The
  // same holds for the renewal window below.
  if (!trimView(draft.postHookOn).empty()) {
    auto on = parsePostHookOn(draft.postHookOn);
    if (!on) return failWrap(std::move(on).error(), "job {}", draft.name);
    postHookOn = *on;
  }
  if (!trimView(draft.renewWindow).empty()) {
    auto window = parseRenewWindow(draft.renewWindow);
    if (!window) return failWrap(std::move(window).error(), "job {}", draft.name);
    renewWindow = *window;
  }
  TextList verify;
  if (draft.verify) {
    auto endpoints = normalizeVerifyEndpoints(*draft.verify);
    if (!endpoints) return failWrap(std::move(endpoints).error(), "job {}", draft.name);
    verify = std::move(*endpoints);
  }
  TextList unitPaths;
  if (draft.unitReadWritePaths) {
    // A given list becomes present even if empty, so it stays distinct from an absent one. Repeats
    // are dropped after trimming, keeping the first.
    unitPaths = std::vector<std::string>{};
    for (const auto& path : *draft.unitReadWritePaths) {
      std::string p = trim(path);
      TRY(checkUnitReadWritePath(p, fmt::format("job {}: unit read-write path", draft.name)));
      if (std::find(unitPaths->begin(), unitPaths->end(), p) == unitPaths->end()) unitPaths->push_back(std::move(p));
    }
  }
  TRY(checkChallengeFields(draft.name, provider, draft.httpWebroot, draft.httpListen, draft.tlsListen));
  // An email is optional here, so only text that is not blank is validated.
  if (std::string email = trim(draft.email); !email.empty()) TRY(validateEmail(email));
  TRY(checkExtraArgs(draft));
  TRY_ASSIGN(JobCaOptions ca, normalizeJobCaOptions(draft));
  // Resolves the owner on this host, so a draft naming a user unknown here is refused even if it
  // exists elsewhere.
  TRY_ASSIGN(JobInstalls installs, normalizeJobInstalls(draft));

  // From here on nothing is rejected: the checked locals move into the result and the remaining
  // fields are copied.
  JobConfig job;
  job.id = draft.id;
  // A name with blanks around it would be stored apart from the name every
  // lookup trims to, so the stored name is the trimmed one.
  job.name = trim(draft.name);
  job.email = draft.email;
  job.provider = provider;
  job.domains = std::move(*domains);
  job.dnsResolvers = draft.dnsResolvers;
  job.httpWebroot = draft.httpWebroot;
  job.days = draft.days;
  job.extraArgs = draft.extraArgs;
  job.enabled = draft.enabled;
  // The lowered interval or the trimmed time, not the text the draft held.
  job.schedule = std::move(schedule);
  job.onCalendar = draft.onCalendar;
  job.postHookOn = postHookOn;
  job.renewWindow = renewWindow;
  job.verify = std::move(verify);
  job.server = std::move(ca.server);
  job.eabKid = std::move(ca.eabKid);
  job.keyType = ca.keyType;
  job.profile = std::move(ca.profile);
  job.preferredChain = std::move(ca.preferredChain);
  job.reuseKey = draft.reuseKey;
  job.commandArgs = draft.commandArgs;
  // `checkChallengeFields` judged the trimmed text, so the trimmed text is stored; a blank address
  // becomes empty and counts as unset.
  job.httpListen = trim(draft.httpListen);
  job.tlsListen = trim(draft.tlsListen);
  // A blank hook is none: the stored text is what runs, trimmed.
  job.preHook = trim(draft.preHook);
  job.postHook = trim(draft.postHook);
  job.unitReadWritePaths = std::move(unitPaths);
  job.installs = std::move(installs.installs);
  job.installOwner = std::move(installs.owner);
  job.installMode = std::move(installs.mode);
  return job;
}

}  // namespace aw
