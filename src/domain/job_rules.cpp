/*
 * Checks the parts of a job and brings them to one canonical spelling before the job is stored.
 * normalizeJobForStore ties the pieces together: it runs the single checks, collects the
 * normalised values in locals and writes them to the job once nothing can fail any more. Domain
 * names are checked by hand-written loops, while job names go through a shared regular expression
 * that is compiled on first use.
 */
#include "domain/job_rules.hpp"
#include "domain/verify_endpoint.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "domain/renew_policy.hpp"
#include "domain/schedule.hpp"

namespace aw {

// Threads that arrive during the first call wait in call_once until the pattern is built, and
// later calls just return it. The members are mutable because this happens behind a const
// interface.
const RE2& LazyPattern::get() const {
  std::call_once(m_once, [this] { m_pattern.emplace(m_text); });
  return *m_pattern;
}

const JobPatterns& jobPatterns() {
  // The initialisers are matched to the fields of JobPatterns by position alone; two swapped lines
  // would still compile. The static lives until the program ends, so references to its patterns
  // stay valid.
  static const JobPatterns patterns{
      LazyPattern(R"(^(?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$)"),
      LazyPattern(R"(^\*\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?(?:\.[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?)+$)"),
      LazyPattern(R"(^(?:[01]\d|2[0-3]):[0-5]\d(?::[0-5]\d)?$)"),
      LazyPattern(R"(^[A-Za-z0-9][A-Za-z0-9._-]{0,126}$)"),
      LazyPattern(R"([^a-z0-9._-])"),
  };
  return patterns;
}

// The search itself is a partial one: the pattern's own ^ and $ make it cover the whole text, so a
// pattern passed here must carry both.
bool fullMatch(std::string_view text, const RE2& pattern) {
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

// Walks the labels between dots; `labels` counts those already passed, so at the last one it
// equals the number of dots. "example.com" ends with 1 and passes, "localhost" ends with 0 and
// fails. A doubled or trailing dot yields an empty label, which isLabel refuses.
bool isDomainName(std::string_view d) {
  size_t labels = 0;
  for (size_t pos = 0;; ++labels) {
    size_t dot = d.find('.', pos);
    if (!isLabel(d.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos))) return false;
    if (dot == std::string_view::npos) return labels >= 1;
    pos = dot + 1;
  }
}

// The part after "*." must itself hold a dot: "*.example.com" passes, while "*.com" leaves "com"
// and fails.
bool isWildcardDomain(std::string_view d) { return d.starts_with("*.") && isDomainName(d.substr(2)); }

Result<std::string> normalizeProvider(std::string_view provider) {
  TRY_ASSIGN(Provider p, parseProvider(provider));
  return std::string(providerName(p));
}

Result<std::vector<std::string>> normalizeDomains(const std::vector<std::string>& domains) {
  std::vector<std::string> out;
  for (const auto& raw : domains) {
    // Quotes come off before blanks, so a quoted " Example.COM " becomes example.com.
    std::string d = toLower(trimView(trimChars(raw, "\"'")));
    if (d.empty()) continue;
    if (d.starts_with("*.")) {
      if (!isWildcardDomain(d)) return fail("invalid wildcard domain {}", escapeControl(d));
    } else if (!isDomainName(d)) {
      return fail("invalid domain {}", escapeControl(d));
    }
    // Comparing after the lower-casing makes B.com a repeat of b.com; the first occurrence keeps
    // its place in the order.
    if (std::find(out.begin(), out.end(), d) == out.end()) out.push_back(std::move(d));
  }
  // Blank entries were skipped above, so a list of nothing else ends here, and a successful result
  // has at least one domain.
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
  if (at == std::string_view::npos || at == 0 || at + 1 == email.size()) return bad();
  if (email.find('@', at + 1) != std::string_view::npos) return bad();
  if (email.front() == '-') return bad();
  for (char c : email) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under the control
    // character test; the cast keeps them apart from it.
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f || c == '/' || c == '\\') return bad();
  }
  // Without "/" the address is one path element; lego must never see it as "..".
  if (email == "." || email == "..") return bad();
  return {};
}

bool hasExtraArg(const std::vector<std::string>& args, std::string_view option) {
  std::string_view name = option;
  while (name.starts_with('-')) name.remove_prefix(1);
  for (const auto& a : args) {
    std::string_view t = trimView(a);
    if (t.starts_with("--")) t.remove_prefix(2);
    else if (t.starts_with('-')) t.remove_prefix(1);
    else continue;
    // A shared prefix is not enough, the next character decides: "--filename=x" and "-filename x"
    // match "--filename", but "--filenames" does not.
    if (!t.starts_with(name)) continue;
    if (t.size() == name.size()) return true;
    char next = t[name.size()];
    if (next == '=' || next == ' ') return true;
  }
  return false;
}

Result<void> validateJobConfig(const JobConfig& job) {
  if (!fullMatch(trim(job.name), jobPatterns().name))
    return fail("invalid job name {} (use [A-Za-z0-9._-])", quote(job.name));
  if (!job.domains || job.domains->empty()) return fail("job {} has no domains", job.name);
  return {};
}

Result<void> checkExtraArgs(const JobConfig& job) {
  // lego's own option words live with lego, which this layer does not use.
  if (job.extraArgs && hasExtraArg(*job.extraArgs, "--filename"))
    return fail("job {}: --filename is managed by acmewright and cannot be set in extra_args", job.name);
  return {};
}

Result<void> checkHttpWebroot(const JobConfig& job, Provider provider) {
  if (provider == Provider::Http && trim(job.httpWebroot).empty()) return fail("job {}: missing http_webroot", job.name);
  return {};
}

Result<void> normalizeJobForStore(JobConfig& job) {
  // This has to come first, because it guarantees that job.domains is present before it is
  // dereferenced below.
  TRY(validateJobConfig(job));
  TRY_ASSIGN(Provider provider, parseProvider(job.provider));
  auto domains = normalizeDomains(*job.domains);
  if (!domains) return failWrap(std::move(domains).error(), "job {}", job.name);
  std::string schedule = trim(job.schedule);
  if (!schedule.empty() && !isDailySchedule(schedule))
    return fail("job {}: invalid schedule {}", job.name, quote(job.schedule));
  if (job.days < 0) return fail("job {}: days must be non-negative", job.name);
  // Both stay empty when the job's text is blank, which leaves the choice to the global setting;
  // other text is parsed and replaced by its canonical name.
  std::string postHookOn, renewWindow;
  if (!trimView(job.postHookOn).empty()) {
    auto on = parsePostHookOn(job.postHookOn);
    if (!on) return failWrap(std::move(on).error(), "job {}", job.name);
    postHookOn = postHookOnName(*on);
  }
  if (!trimView(job.renewWindow).empty()) {
    auto window = parseRenewWindow(job.renewWindow);
    if (!window) return failWrap(std::move(window).error(), "job {}", job.name);
    renewWindow = renewWindowName(*window);
  }
  // An absent list stays absent instead of turning into an empty one.
  TextList verify;
  if (job.verify) {
    auto endpoints = normalizeVerifyEndpoints(*job.verify);
    if (!endpoints) return failWrap(std::move(endpoints).error(), "job {}", job.name);
    verify = std::move(*endpoints);
  }
  TRY(checkHttpWebroot(job, provider));
  if (std::string email = trim(job.email); !email.empty()) TRY(validateEmail(email));
  TRY(checkExtraArgs(job));

  // A name with blanks around it would be stored apart from the name every
  // lookup trims to, so the stored name is the trimmed one.
  job.name = trim(job.name);
  // Storing the name of the parsed provider replaces an alias by its canonical form.
  job.provider = providerName(provider);
  job.domains = std::move(*domains);
  job.schedule = std::move(schedule);
  job.postHookOn = std::move(postHookOn);
  job.renewWindow = std::move(renewWindow);
  job.verify = std::move(verify);
  return {};
}

}  // namespace aw
