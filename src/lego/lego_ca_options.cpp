/*
 * Works out the server, key type, profile, chain and account-binding arguments of a job's lego
 * call, and checks the chosen options against what the lego at hand offers. Support is learnt from
 * help texts: askLegoCertOptionSupport runs lego, legoCertOptionSupportFromHelp reads the output,
 * and checkLegoCertOptions compares the result with the job. Throughout, nullopt means that the
 * help did not tell, which is kept apart from a definite no and does not stop a job. The two
 * functions that choose a server follow the same precedence and have to be changed together.
 */
#include "lego/lego_ca_options.hpp"

#include <cctype>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "lego/lego_probe.hpp"

namespace aw {

namespace {

constexpr std::string_view kKeyType = "--key-type";
constexpr std::string_view kProfile = "--profile";
constexpr std::string_view kPreferredChain = "--preferred-chain";
constexpr std::string_view kReuseKey = "--reuse-key";

// Whether `help` lists `option` as an option word of its own.
std::optional<bool> listsOptionWord(std::string_view help, std::string_view option) {
  // Blank help is "unknown", not "no": a false here would make checkLegoCertOptions refuse the
  // job.
  if (trimView(help).empty()) return std::nullopt;
  // A rejected hit does not end the search, so a longer option such as "--profile-x" listed first
  // cannot hide a later "--profile".
  for (size_t pos = help.find(option); pos != std::string_view::npos; pos = help.find(option, pos + 1)) {
    size_t end = pos + option.size();
    bool startsWord = pos == 0 || help[pos - 1] == ' ' || help[pos - 1] == '\t' || help[pos - 1] == '\n';
    bool endsWord = end == help.size() || help[end] == ' ' || help[end] == ',' || help[end] == '\n' ||
                    help[end] == '\t' || help[end] == '=';
    if (startsWord && endsWord) return true;
  }
  return false;
}

// The key types of the line of `help` that describes --key-type, as it
// lists them ("Supported: rsa2048, rsa4096, ... ."); nullopt when no line does.
std::optional<std::set<KeyType>> listedKeyTypes(std::string_view help) {
  for (size_t pos = 0; pos < help.size();) {
    size_t end = help.find('\n', pos);
    if (end == std::string_view::npos) end = help.size();
    std::string_view line = help.substr(pos, end - pos);
    pos = end + 1;
    // A blank line gives nullopt here, which counts as not describing the option.
    if (!listsOptionWord(line, kKeyType).value_or(false)) continue;
    auto at = line.find("Supported:");
    if (at == std::string_view::npos) continue;
    // 10 is the length of "Supported:".
    std::string_view list = line.substr(at + 10);
    // The list stops at the first full stop or bracket, so a trailing note such as "(default:
    // ...)" is not read as key types. Without either, the rest of the line is taken.
    list = list.substr(0, list.find_first_of(".("));
    std::set<KeyType> out;
    for (size_t p = 0; p <= list.size();) {
      size_t comma = list.find(',', p);
      if (comma == std::string_view::npos) comma = list.size();
      // Names that parseKeyType does not know are dropped, so a lego with additional key types
      // still yields the known ones. Each piece is passed untrimmed, with the blank that follows
      // its comma.
      if (auto t = parseKeyType(list.substr(p, comma - p))) out.insert(*t);
      p = comma + 1;
    }
    // An empty set is not returned: it would read as "supports no key type" and refuse every job
    // that sets one. The search goes on with the next line instead.
    if (!out.empty()) return out;
  }
  return std::nullopt;
}

std::string keyTypeList(const std::set<KeyType>& types) {
  std::string out;
  for (KeyType t : types) out += fmt::format("{}{}", out.empty() ? "" : ", ", keyTypeName(t));
  return out;
}

std::string lowerName(KeyType t) {
  std::string out(keyTypeName(t));
  // The cast to unsigned char is required, as std::tolower is undefined for negative char values.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// A server of nothing but blanks counts as unset at both levels.
std::string acmeDirectoryUrl(std::string_view jobServer, std::string_view globalServer,
                             const std::vector<std::string>& extraArgs) {
  if (!trimView(jobServer).empty()) return trim(jobServer);
  // legoServerUrl falls back to lego's default when the arguments name no server, so it is asked
  // only after extraArgsSetServer; otherwise that default would hide the global setting.
  if (extraArgsSetServer(extraArgs)) return legoServerUrl(extraArgs);
  if (!trimView(globalServer).empty()) return trim(globalServer);
  return std::string(legoarg::defaultServer);
}

std::string jobAcmeDirectory(const JobConfig& job, std::string_view globalServer) {
  return acmeDirectoryUrl(job.server, globalServer, job.extraArgs.value_or(std::vector<std::string>{}));
}

// Must agree with acmeDirectoryUrl: if the two chose differently, lego would talk to one CA while
// accounts are looked up under another. The difference is that this returns an empty string where
// lego finds the server by itself.
std::string legoServerToPass(std::string_view jobServer, std::string_view globalServer,
                             const std::vector<std::string>& extraArgs) {
  if (!trimView(jobServer).empty()) return trim(jobServer);
  // The extra arguments reach lego verbatim, so returning their server as well would put --server
  // on the command line twice.
  if (extraArgsSetServer(extraArgs)) return "";
  return trim(globalServer);
}

bool legoEabFromEnvironment(LegoFamily family) { return family != LegoFamily::V4Before419; }

// Fills either `env` or `args`, not both, and leaves out the HMAC entry altogether when the key is
// empty rather than passing an empty value.
LegoEab legoEab(LegoFamily family, const std::string& kid, const std::string& hmac) {
  LegoEab out;
  if (legoEabFromEnvironment(family)) {
    out.env = {{"LEGO_EAB", "true"}, {"LEGO_EAB_KID", kid}};
    if (!hmac.empty()) out.env.emplace_back("LEGO_EAB_HMAC", hmac);
  } else {
    out.args = {"--eab", "--kid", kid};
    if (!hmac.empty()) out.args.insert(out.args.end(), {"--hmac", hmac});
  }
  return out;
}

std::vector<std::string> legoCaGlobalArgs(const std::string& server, const std::optional<KeyType>& keyType) {
  std::vector<std::string> out;
  if (!server.empty()) out.insert(out.end(), {std::string(legoarg::server), server});
  // lego's help lists the key types in lower case; every release reads them in any case.
  if (keyType) out.insert(out.end(), {std::string(kKeyType), lowerName(*keyType)});
  return out;
}

std::vector<std::string> legoCommandOptionArgs(const JobConfig& job, LegoAction effectiveAction) {
  std::vector<std::string> out;
  if (!job.profile.empty()) out.insert(out.end(), {std::string(kProfile), job.profile});
  if (!job.preferredChain.empty()) out.insert(out.end(), {std::string(kPreferredChain), job.preferredChain});
  // For an issuance the setting is skipped without an error.
  if (job.reuseKey && effectiveAction == LegoAction::Renew) out.emplace_back(kReuseKey);
  if (job.commandArgs) out.insert(out.end(), job.commandArgs->begin(), job.commandArgs->end());
  return out;
}

LegoCertOptionSupport legoCertOptionSupportFromHelp(LegoFamily family, std::string_view rootHelp,
                                                    std::string_view runHelp, std::string_view renewHelp) {
  LegoCertOptionSupport out;
  // In lego 5 the options belong to `run`, so the other two texts are ignored.
  if (family == LegoFamily::V5) {
    out.keyTypes = listedKeyTypes(runHelp);
    out.profile = listsOptionWord(runHelp, kProfile);
    out.preferredChain = listsOptionWord(runHelp, kPreferredChain);
    out.reuseKey = listsOptionWord(runHelp, kReuseKey);
    return out;
  }
  // In 4.x --key-type stands before the command word, so the root help lists it.
  out.keyTypes = listedKeyTypes(rootHelp);
  // A renewal and an issue both take the profile and the chain: each command must list them.
  auto both = [&](std::string_view option) -> std::optional<bool> {
    auto run = listsOptionWord(runHelp, option);
    auto renew = listsOptionWord(renewHelp, option);
    // With one text missing, the other decides: run true and renew unknown gives true. With both
    // missing the result stays unknown. Only two known answers are combined, so true and false
    // gives false.
    if (!run || !renew) return run ? run : renew;
    return *run && *renew;
  };
  out.profile = both(kProfile);
  out.preferredChain = both(kPreferredChain);
  out.reuseKey = listsOptionWord(renewHelp, kReuseKey);
  return out;
}

Result<LegoCertOptionSupport> askLegoCertOptionSupport(const std::string& legoBin, LegoFamily family) {
  // `texts` and `questions` share their index: 0 root, 1 run, 2 renew. A question that gets no
  // answer leaves its text empty, which later reads as unknown.
  std::string texts[3];
  const std::vector<std::string> questions[3] = {
      {std::string(legoarg::help)},
      {std::string(legoarg::actionRun), std::string(legoarg::help)},
      {std::string(legoarg::actionRenew), std::string(legoarg::help)},
  };
  std::optional<Error> firstFailure;
  bool answered = false;
  for (size_t i = 0; i < 3; ++i) {
    // lego 5's root help and renew command tell nothing of these options.
    if (family == LegoFamily::V5 && i != 1) continue;
    auto answer = askLegoAnyStatus(legoBin, questions[i]);
    // Output that comes with a failing exit status is discarded, so an error message is not
    // searched for options.
    if (answer && answer->status.success()) {
      texts[i] = std::move(answer->output);
      answered = true;
    } else if (!firstFailure) {
      std::string question = "lego";
      for (const auto& word : questions[i]) question += " " + word;
      // If lego ran but failed, the message names the command and its status, as in "lego run
      // --help: ..."; if it could not be asked, the probe's own error is kept.
      firstFailure = answer ? Error(fmt::format("{}: {}", question, answer->status.text())) : std::move(answer).error();
    }
  }
  // `firstFailure` is set here: the run question is asked for every family, and an unanswered
  // question records a failure unless one is already held. One good answer is enough to go on.
  if (!answered) return fail(std::move(*firstFailure));
  return legoCertOptionSupportFromHelp(family, texts[0], texts[1], texts[2]);
}

// Has to name the same options that checkLegoCertOptions tests; an option added there belongs here
// too.
bool jobUsesCertOptions(const JobConfig& job) {
  return job.keyType || !job.profile.empty() || !job.preferredChain.empty() || job.reuseKey;
}

// Reports the first unsupported option only, in the order key type, profile, chain, key reuse.
Result<void> checkLegoCertOptions(const JobConfig& job, const LegoCertOptionSupport& support,
                                  std::string_view legoBin) {
  const std::string lego = escapeControl(legoBin);
  if (job.keyType && support.keyTypes && !support.keyTypes->contains(*job.keyType))
    return fail("job {}: lego at {} has no key type {} (it offers {})", job.name, lego, keyTypeName(*job.keyType),
                keyTypeList(*support.keyTypes));
  // Comparing with false is deliberate: an empty optional is not equal to false, so unknown
  // support passes. Writing !support.profile would be true for unknown and refuse the job.
  if (!job.profile.empty() && support.profile == false)
    return fail("job {}: lego at {} has no --profile (lego 4.22 and later have it)", job.name, lego);
  if (!job.preferredChain.empty() && support.preferredChain == false)
    return fail("job {}: lego at {} has no --preferred-chain", job.name, lego);
  if (job.reuseKey && support.reuseKey == false) return fail("job {}: lego at {} has no --reuse-key", job.name, lego);
  return {};
}

}  // namespace aw
