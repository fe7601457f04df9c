#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

#include "base/error.hpp"
#include "domain/job.hpp"
#include "domain/provider.hpp"

namespace aw {

// A pattern compiled on its first use, once, and shared read-only: a
// command compiles only the patterns it matches against (the counted
// repetitions of the domain and name patterns take long to compile).
class LazyPattern {
public:
  // The pattern `text`, not compiled yet.
  explicit LazyPattern(const char* text) : m_text(text) {}
  LazyPattern(const LazyPattern&) = delete;
  LazyPattern& operator=(const LazyPattern&) = delete;
  // The compiled pattern.
  [[nodiscard]] const RE2& get() const;
  operator const RE2&() const { return get(); }  // NOLINT: implicit on purpose

private:
  const char* m_text;
  mutable std::once_flag m_once;
  mutable std::optional<RE2> m_pattern;
};

// The five patterns.
struct JobPatterns {
  LazyPattern domainName;
  LazyPattern wildcardDomain;
  LazyPattern dailySchedule;
  LazyPattern name;
  LazyPattern unitNameFilter;  // matches each character to replace in unit names
};
[[nodiscard]] const JobPatterns& jobPatterns();

// Whether `d` matches the domain pattern, or the wildcard pattern; checked
// by hand, as normalising the domains of every job is on the listings' path.
[[nodiscard]] bool isDomainName(std::string_view d);
[[nodiscard]] bool isWildcardDomain(std::string_view d);

// The canonical provider ("godaddy", "liquidweb", "http", "tls" or a lego
// DNS code) for `provider` or one of its aliases; empty means godaddy.
[[nodiscard]] Result<std::string> normalizeProvider(std::string_view provider);

// `domains` unquoted, trimmed, lower-cased, checked and without repeats.
[[nodiscard]] Result<std::vector<std::string>> normalizeDomains(const std::vector<std::string>& domains);

// Refuses `path`, a directory a job's service is to write to, unless it is
// absolute, holds no control character and is not "/": "<what>: <path> is not
// an absolute directory" (or "... would make every directory writable").
[[nodiscard]] Result<void> checkUnitReadWritePath(std::string_view path, std::string_view what);

// `resolver` trimmed, with ":53" appended when it holds no ":".
[[nodiscard]] std::string normalizeResolver(std::string_view resolver);

// Checks the job's name against the name pattern and that it has domains.
[[nodiscard]] Result<void> validateJobConfig(const JobConfig& job);
[[nodiscard]] Result<void> validateJobConfig(const JobDraft& job);

// Checks `job` before it is stored (name, domains, provider, schedule, days,
// post_hook_on, renew_window, endpoints, webroot of an HTTP job, e-mail, no
// --filename among the extra arguments), in that order, and returns it
// normalised: name trimmed, provider, post_hook_on and renew_window parsed,
// domains, schedule and endpoints in their stored form.
[[nodiscard]] Result<JobConfig> normalizeJobForStore(const JobDraft& job);

// Fails when `job`'s extra arguments set --filename: acmewright names the
// certificate files after the job ("job <name>: --filename is managed ...").
[[nodiscard]] Result<void> checkExtraArgs(const JobConfig& job);
[[nodiscard]] Result<void> checkExtraArgs(const JobDraft& job);

// Fails when `job`'s challenge fields do not fit its provider
// (`checkChallengeFields`): an HTTP job without a webroot or listener ("job
// <name>: missing http_webroot"), a listener of another provider.
[[nodiscard]] Result<void> checkHttpWebroot(const JobConfig& job);

// Checks an account e-mail address before it becomes a path element under
// lego's accounts directory: one "@" between a non-empty local part and a
// non-empty domain; no "/", "\\", blank, NUL or other control character; no
// ".." element; no leading "-". Fails with "invalid email %q".
[[nodiscard]] Result<void> validateEmail(std::string_view email);

// Whether an element of `args`, trimmed, sets lego's option `option` (given
// with its two dashes, "--filename"): the option itself, or followed by "="
// or a blank, with one dash or two, as lego's parser takes either.
[[nodiscard]] bool hasExtraArg(const std::vector<std::string>& args, std::string_view option);

// Whether `text` fully matches `pattern`.
[[nodiscard]] bool fullMatch(std::string_view text, const RE2& pattern);

}  // namespace aw
