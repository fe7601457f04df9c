/*
 * Tells three families of lego releases apart and keeps their command-line differences in one
 * constant table per family. detectLegoFamily settles the family from the version text, else from
 * the help text, else by assuming the oldest. The other functions take that family and read its
 * table, to place the account key file or to choose what a repeated DNS attempt adds. Retries
 * follow one of two styles: an environment variable for the oldest family, options for the later
 * ones.
 */
#include "lego/lego_family.hpp"

#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "domain/job_rules.hpp"
#include "lego/lego.hpp"

namespace aw {

namespace {

// lego 5 renamed the propagation options: a dot where 4.x has a dash.
constexpr std::string_view kV5PropagationWait = "--dns.propagation.wait";
constexpr std::string_view kV5PropagationDisableAns = "--dns.propagation.disable-ans";
// This and kPropagationRns are only looked for among the arguments present; they are not added to
// a retry.
constexpr std::string_view kV5PropagationDisableRns = "--dns.propagation.disable-rns";
constexpr std::string_view kPropagationRns = "--dns.propagation-rns";

// An empty flag means that the family has no such option. There is no propagation wait option
// here, so the retry style must stay ProviderTimeout; WaitFlag would pass an empty word to lego.
constexpr LegoFamilyTraits kV4Before419{
    .issueCommand = legoarg::actionRun,
    .renewCommand = legoarg::actionRenew,
    .optionPlace = LegoOptionPlace::BeforeCommand,
    .certNameFlag = legoarg::filename,
    .renewDaysFlag = legoarg::days,
    .retryStyle = LegoRetryStyle::ProviderTimeout,
    .propagationWaitFlag = {},
    .propagationDisableAnsFlag = legoarg::dnsDisableCp,
    .accountKeyInKeysDir = true,
    .renewReadsCertName = false,
    .renewForceFlag = {},
    .noRandomSleepOnEveryRun = false,
    .httpListenFlag = legoarg::httpPort,
    .tlsListenFlag = legoarg::tlsPort,
};

// Differs from the table above only in the retry style and the two propagation flags.
constexpr LegoFamilyTraits kV4From419{
    .issueCommand = legoarg::actionRun,
    .renewCommand = legoarg::actionRenew,
    .optionPlace = LegoOptionPlace::BeforeCommand,
    .certNameFlag = legoarg::filename,
    .renewDaysFlag = legoarg::days,
    .retryStyle = LegoRetryStyle::WaitFlag,
    .propagationWaitFlag = legoarg::propagationWait,
    .propagationDisableAnsFlag = legoarg::propagationDisableAns,
    .accountKeyInKeysDir = true,
    .renewReadsCertName = false,
    .renewForceFlag = {},
    .noRandomSleepOnEveryRun = false,
    .httpListenFlag = legoarg::httpPort,
    .tlsListenFlag = legoarg::tlsPort,
};

// Issuing and renewing share the command word, so the --renew options have to tell them apart.
constexpr LegoFamilyTraits kV5{
    .issueCommand = legoarg::actionRun,
    .renewCommand = legoarg::actionRun,
    .optionPlace = LegoOptionPlace::AfterCommand,
    .certNameFlag = "--cert.name",
    .renewDaysFlag = "--renew-days",
    .retryStyle = LegoRetryStyle::WaitFlag,
    .propagationWaitFlag = kV5PropagationWait,
    .propagationDisableAnsFlag = kV5PropagationDisableAns,
    .accountKeyInKeysDir = false,
    .renewReadsCertName = true,
    .renewForceFlag = "--renew-force",
    .noRandomSleepOnEveryRun = true,
    .httpListenFlag = "--http.address",
    .tlsListenFlag = "--tls.address",
};

// The major and minor number of the first non-blank line of `versionText`
// when it reads "lego version [v]<major>.<minor>..."; none for "dev" and
// anything else.
std::optional<std::pair<int64_t, int64_t>> versionNumbers(std::string_view versionText) {
  std::string_view line;
  // Skips leading blank lines and stops at the first line with text or at the end of the input,
  // where `line` stays empty and the prefix test fails.
  while (!versionText.empty() && line.empty()) {
    auto end = versionText.find('\n');
    line = trimView(versionText.substr(0, end));
    versionText = end == std::string_view::npos ? std::string_view{} : versionText.substr(end + 1);
  }
  constexpr std::string_view prefix = "lego version ";
  if (!line.starts_with(prefix)) return std::nullopt;
  std::string_view version = line.substr(prefix.size());
  if (version.starts_with('v')) version.remove_prefix(1);
  // Reads a number from the front of `version` and removes its digits, so each call continues
  // where the last one stopped. More than nine digits give nullopt, as does no digit at all.
  auto digits = [&version]() -> std::optional<int64_t> {
    size_t n = 0;
    while (n < version.size() && std::isdigit(static_cast<unsigned char>(version[n]))) ++n;
    auto value = n > 0 && n <= 9 ? parseInt64(version.substr(0, n)) : std::nullopt;
    version.remove_prefix(n);
    return value;
  };
  // "lego version v4.19.2 linux/amd64" gives 4, then the dot is removed, then 19; whatever follows
  // the minor number is ignored. "dev" fails at the major number.
  auto major = digits();
  if (!major || !version.starts_with('.')) return std::nullopt;
  version.remove_prefix(1);
  auto minor = digits();
  if (!minor) return std::nullopt;
  return std::pair{*major, *minor};
}

}  // namespace

bool legoReleaseAtLeast(std::string_view versionText, int64_t major, int64_t minor) {
  auto numbers = versionNumbers(versionText);
  // Pairs compare the major number first, so 5.0 is at least 4.19 although 0 is less than 19. An
  // unreadable version gives false and so counts as too old.
  return numbers && *numbers >= std::pair{major, minor};
}

namespace {

// Whether the COMMANDS section of `helpText` has a line whose first word is
// `command`. The section ends at the next heading, a line that starts
// without indentation.
bool listsCommand(std::string_view helpText, std::string_view command) {
  bool inside = false;
  while (!helpText.empty()) {
    auto end = helpText.find('\n');
    std::string_view line = helpText.substr(0, end);
    helpText = end == std::string_view::npos ? std::string_view{} : helpText.substr(end + 1);
    // Any unindented line is a heading and decides anew whether the section is open, so "GLOBAL
    // OPTIONS:" closes it. Blank lines are no headings and leave it open.
    if (!line.empty() && line.front() != ' ' && line.front() != '\t') {
      inside = trimView(line) == "COMMANDS:";
      continue;
    }
    if (!inside) continue;
    std::string_view word = trimView(line);
    // Only the first word counts: "help, h  Shows help" gives "help". A command mentioned in
    // another one's description is not a match.
    word = word.substr(0, word.find_first_of(" \t,"));
    if (word == command) return true;
  }
  return false;
}

bool hasAny(const std::vector<std::string>& args, std::initializer_list<std::string_view> options) {
  for (auto option : options)
    if (hasExtraArg(args, option)) return true;
  return false;
}

void addProviderTimeoutRetry(LegoRetryAdditions& out, Provider provider, int64_t attempt, int64_t waitSeconds,
                             const std::vector<std::string>& presentArgs, std::string_view timeoutVar) {
  // A variable named by the caller takes precedence; the built-in lookup knows only a few
  // providers and may leave this empty, in which case no wait is added.
  std::string_view var = timeoutVar.empty() ? legoPropagationTimeoutVar(provider) : timeoutVar;
  // A wait option already among the arguments is left to stand. Otherwise, with the variable
  // ABC_PROPAGATION_TIMEOUT and 120 seconds, the environment gets that variable set to 120, and
  // the replacement records "ABC_PROPAGATION_TIMEOUT=120" in place of --dns.propagation-wait.
  if (waitSeconds > 0 && !var.empty() && !hasExtraArg(presentArgs, legoarg::propagationWait)) {
    out.env.emplace_back(var, fmt::format("{}", waitSeconds));
    out.replacements.push_back({std::string(legoarg::propagationWait), fmt::format("{}={}", var, waitSeconds)});
  }
  // From the third attempt on this comes in addition to the time-out, unlike in the WaitFlag
  // style, where the wait and the disabling option exclude each other. Either spelling already
  // present prevents a second one.
  if (attempt > 2 && !hasAny(presentArgs, {legoarg::propagationDisableAns, legoarg::dnsDisableCp})) {
    out.args.emplace_back(legoarg::dnsDisableCp);
    out.replacements.push_back({std::string(legoarg::propagationDisableAns), std::string(legoarg::dnsDisableCp)});
  }
}

// Whether `presentArgs` hold an option beside which lego of `family` refuses
// a propagation wait. 4.x from 4.19 still takes --dns.disable-cp, as disable-ans.
bool refusesWaitBeside(LegoFamily family, const std::vector<std::string>& presentArgs) {
  // lego 5 spells these options with a dot, so the 4.x names would not be found in its arguments.
  if (family == LegoFamily::V5) return hasAny(presentArgs, {kV5PropagationDisableAns, kV5PropagationDisableRns});
  return hasAny(presentArgs, {legoarg::propagationDisableAns, legoarg::dnsDisableCp, kPropagationRns});
}

// Adds at most one of the two propagation options, because lego refuses them side by side.
void addWaitFlagRetry(LegoRetryAdditions& out, LegoFamily family, int64_t attempt, int64_t waitSeconds,
                      const std::vector<std::string>& presentArgs) {
  const LegoFamilyTraits& traits = legoFamilyTraits(family);
  bool waitRefused = refusesWaitBeside(family, presentArgs);
  bool waitPresent = hasExtraArg(presentArgs, traits.propagationWaitFlag);
  if (waitSeconds > 0) {
    // 90 seconds become the flag followed by "90s".
    if (!waitPresent && !waitRefused)
      out.args.insert(out.args.end(), {std::string(traits.propagationWaitFlag), fmt::format("{}s", waitSeconds)});
    // Returns even when the wait was not added: a positive wait rules out the disabling option on
    // every attempt.
    return;
  }
  // Reached only without a wait time. `waitRefused` is also true when the disabling option is
  // already there, so it is not given twice.
  if (attempt > 2 && !waitPresent && !waitRefused) out.args.emplace_back(traits.propagationDisableAnsFlag);
}

}  // namespace

LegoFamilyDetection detectLegoFamily(std::string_view versionText, std::string_view helpText) {
  if (auto version = versionNumbers(versionText)) {
    auto [major, minor] = *version;
    // 4.9 gives V4Before419, since the minor numbers compare as integers and 9 is less than 19; so
    // does any major number below 4. 4.19 gives V4From419, and 5.0 gives V5.
    LegoFamily family = major >= 5                  ? LegoFamily::V5
                        : major == 4 && minor >= 19 ? LegoFamily::V4From419
                                                    : LegoFamily::V4Before419;
    return {family, LegoFamilySource::Version};
  }
  if (trimView(helpText).empty()) return {LegoFamily::V4Before419, LegoFamilySource::Assumed};
  // Both conditions are needed: a help text without a readable COMMANDS section also lacks
  // "renew", so its absence alone proves nothing.
  if (listsCommand(helpText, "migrate") && !listsCommand(helpText, legoarg::actionRenew))
    return {LegoFamily::V5, LegoFamilySource::Help};
  // The wait option separates the two 4.x families when the version is unreadable.
  if (legoRetryOptionsFromHelp(helpText).propagationWait) return {LegoFamily::V4From419, LegoFamilySource::Help};
  return {LegoFamily::V4Before419, LegoFamilySource::Help};
}

std::string_view legoFamilyName(LegoFamily family) {
  switch (family) {
    case LegoFamily::V4Before419: return "4.x before 4.19";
    case LegoFamily::V4From419: return "4.x from 4.19";
    case LegoFamily::V5: return "5.x";
  }
  return "";
}

std::string_view legoFamilySourceName(LegoFamilySource source) {
  switch (source) {
    case LegoFamilySource::Version: return "from --version";
    case LegoFamilySource::Help: return "from --help";
    case LegoFamilySource::Assumed: return "assumed";
  }
  return "";
}

// The tables have static storage, so the reference stays valid for the whole program. A value
// outside the enumeration gets the oldest family's table.
const LegoFamilyTraits& legoFamilyTraits(LegoFamily family) {
  switch (family) {
    case LegoFamily::V4Before419: return kV4Before419;
    case LegoFamily::V4From419: return kV4From419;
    case LegoFamily::V5: return kV5;
  }
  return kV4Before419;
}

std::string legoAccountKeyFile(LegoFamily family, std::string_view legoPath, std::string_view serverDir,
                               std::string_view accountId) {
  // An empty `serverDir` (a server URL without a scheme) puts the account
  // right under accounts/, as lego does.
  return legoAccountKeyIn(family, joinPath(joinPath(legoAccountsDir(legoPath), serverDir), accountId), accountId);
}

// For account "a" in directory "D" this is D/keys/a.key in 4.x and D/a.key in lego 5.
std::string legoAccountKeyIn(LegoFamily family, std::string_view accountDir, std::string_view accountId) {
  std::string dir(accountDir);
  if (legoFamilyTraits(family).accountKeyInKeysDir) dir = joinPath(dir, "keys");
  return joinPath(dir, std::string(accountId) + ".key");
}

LegoRetryAdditions legoRetryAdditions(LegoFamily family, Provider provider, int64_t attempt, int64_t waitSeconds,
                                      const std::vector<std::string>& presentArgs, std::string_view timeoutVar) {
  LegoRetryAdditions out;
  // Attempts count from 1, and the first one adds nothing. Challenges other than DNS have no
  // propagation to wait for.
  if (!isDnsProvider(provider) || attempt < 2) return out;
  switch (legoFamilyTraits(family).retryStyle) {
    case LegoRetryStyle::ProviderTimeout:
      addProviderTimeoutRetry(out, provider, attempt, waitSeconds, presentArgs, timeoutVar);
      break;
    // `timeoutVar` plays no part here, as the wait goes on the command line.
    case LegoRetryStyle::WaitFlag: addWaitFlagRetry(out, family, attempt, waitSeconds, presentArgs); break;
  }
  return out;
}

}  // namespace aw
