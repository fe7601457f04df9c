/*
 * Translates a job into lego's command line and predicts where lego keeps its files. The arguments
 * come in two parts, global then action, and the family's traits decide which part carries the
 * command word and how flags are spelled. The path helpers build on one another, so the existence
 * check looks at the same certificate path that other code removes. The remaining functions read
 * lego's help text, server option and variable names.
 */
#include "lego/lego.hpp"

#include <sys/stat.h>

#include <cctype>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"

namespace aw {

std::vector<std::string> legoGlobalArgs(const LegoJobOptions& job, LegoFamily family) {
  const LegoFamilyTraits& traits = legoFamilyTraits(family);
  std::vector<std::string> args;
  // With options after the command, the word must open the list, so it is emitted here and
  // legoActionArgs leaves it out. It is the issue command even for a renewal, which then differs
  // only in its action arguments.
  if (traits.optionPlace == LegoOptionPlace::AfterCommand) args.emplace_back(traits.issueCommand);
  args.insert(args.end(), {std::string(legoarg::path), job.legoPath, std::string(traits.certNameFlag), job.certName,
                           std::string(legoarg::acceptTos), std::string(legoarg::email), job.email});
  args.insert(args.end(), job.caArgs.begin(), job.caArgs.end());
  // A listen address wins over the webroot; the webroot is used only when no address is set.
  if (job.provider == Provider::Http && !job.httpListen.empty()) {
    args.insert(args.end(), {std::string(legoarg::http), std::string(traits.httpListenFlag), job.httpListen});
  } else if (job.provider == Provider::Http) {
    args.insert(args.end(), {std::string(legoarg::http), std::string(legoarg::httpWebroot), job.webroot});
  } else if (job.provider == Provider::Tls) {
    args.insert(args.end(), {std::string(legoarg::tls), std::string(traits.tlsListenFlag), job.tlsListen});
  } else {
    args.insert(args.end(), {std::string(legoarg::dns), std::string(providerName(job.provider))});
    // The flag is repeated for each resolver, as it is for each domain below, rather than joining
    // the values.
    for (const auto& r : job.resolvers) args.insert(args.end(), {std::string(legoarg::dnsResolvers), r});
  }
  for (const auto& d : job.domains) args.insert(args.end(), {std::string(legoarg::domains), d});
  args.insert(args.end(), job.extraArgs.begin(), job.extraArgs.end());
  return args;
}

std::vector<std::string> legoActionArgs(LegoAction effectiveAction, int64_t days, LegoFamily family,
                                        CertificateOnDisk certificate) {
  const LegoFamilyTraits& traits = legoFamilyTraits(family);
  std::vector<std::string> args;
  // lego 5 took the command word before the job's options.
  if (traits.optionPlace == LegoOptionPlace::BeforeCommand)
    args.emplace_back(effectiveAction == LegoAction::Renew ? traits.renewCommand : traits.issueCommand);
  if (effectiveAction == LegoAction::Renew) {
    args.insert(args.end(), {std::string(traits.renewDaysFlag), fmt::format("{}", days)});
  } else if (certificate == CertificateOnDisk::Present && !traits.renewForceFlag.empty()) {
    args.emplace_back(traits.renewForceFlag);
  }
  if (effectiveAction == LegoAction::Renew || traits.noRandomSleepOnEveryRun) args.emplace_back(legoarg::noRandomSleep);
  return args;
}

std::string_view legoLegacyCredentialVar(std::string_view variable) {
  if (variable == "LWAPI_USERNAME") return "LIQUID_WEB_USERNAME";
  if (variable == "LWAPI_PASSWORD") return "LIQUID_WEB_PASSWORD";
  return "";
}

std::string legoCertificatesDir(std::string_view legoPath) { return joinPath(legoPath, "certificates"); }

std::string legoAccountsDir(std::string_view legoPath) { return joinPath(legoPath, "accounts"); }

std::string legoCertificateFile(std::string_view legoPath, std::string_view base, std::string_view ext) {
  return joinPath(legoCertificatesDir(legoPath), std::string(base) + std::string(ext));
}

// Maps a domain to the base of its file name: "*.example.org" becomes "_.example.org" and "::1"
// becomes "--1".
std::string legoDomainFileBase(std::string_view domain) {
  std::string out(domain);
  for (auto& c : out) {
    if (c == '*') c = '_';
    // An IPv6 address: lego writes ":" as "-".
    if (c == ':') c = '-';
  }
  return out;
}

// Finds the server the arguments select, starting from the default. The scan does not stop at a
// hit, so the last occurrence wins.
std::string legoServerUrl(const std::vector<std::string>& extraArgs) {
  std::string url(legoarg::defaultServer);
  for (size_t i = 0; i < extraArgs.size(); ++i) {
    std::string_view a = trimView(extraArgs[i]);
    if (a.starts_with("--")) a.remove_prefix(2);
    else if (a.starts_with('-')) a.remove_prefix(1);
    else continue;
    // Dashes are already stripped, so either name matches after one dash or two.
    for (std::string_view name : {legoarg::server.substr(2), legoarg::serverShort.substr(1)}) {
      if (!a.starts_with(name)) continue;
      std::string_view rest = a.substr(name.size());
      // An exact name takes its value from the next argument; without one, the URL found so far
      // stays. Otherwise "=" or a blank must follow, which keeps a name from matching a longer
      // option that begins with it.
      if (rest.empty()) {
        if (i + 1 < extraArgs.size()) url = trim(extraArgs[i + 1]);
      } else if (rest.front() == '=' || rest.front() == ' ') {
        url = trim(rest.substr(1));
      }
    }
  }
  return url;
}

std::string legoAccountsServerDir(std::string_view serverUrl) {
  // lego takes the host (with its port) of the parsed URL; a text without a
  // scheme has none, and lego then keeps the accounts right under accounts/.
  std::string_view url = trimView(serverUrl);
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return "";
  std::string_view host = url.substr(scheme + 3);
  host = host.substr(0, host.find_first_of("/?#"));
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  std::string out(host);
  for (auto& c : out)
    if (c == ':') c = '_';
  return out;
}

namespace {

// Whether `text` holds `option` as a whole option word: not followed by a
// character that would make it part of a longer option name.
bool listsOption(std::string_view text, std::string_view option) {
  // A rejected hit does not end the search: looking for "--a" in "--a-b, --a", the first is
  // refused for the "-" after it and the second accepted at the end of the text.
  for (size_t pos = text.find(option); pos != std::string_view::npos; pos = text.find(option, pos + 1)) {
    size_t end = pos + option.size();
    bool startsWord =
        pos == 0 || text[pos - 1] == ' ' || text[pos - 1] == '\t' || text[pos - 1] == '\n' || text[pos - 1] == ',';
    // The cast matters because isalnum is undefined for negative char values, which bytes above
    // 127 can be.
    bool endsWord = end == text.size() || !(std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                            text[end] == '.' || text[end] == '_');
    if (startsWord && endsWord) return true;
  }
  return false;
}

}  // namespace

LegoRetryOptions legoRetryOptionsFromHelp(std::string_view helpText) {
  // The values are positional and must follow the field order of LegoRetryOptions.
  return {listsOption(helpText, legoarg::propagationWait), listsOption(helpText, legoarg::propagationDisableAns)};
}

std::string_view legoPropagationTimeoutVar(const Provider& provider) {
  switch (provider.kind()) {
    case Provider::Kind::Godaddy: return "GODADDY_PROPAGATION_TIMEOUT";
    case Provider::Kind::LiquidWeb: return "LIQUID_WEB_PROPAGATION_TIMEOUT";
    case Provider::Kind::Http:
    case Provider::Kind::Tls:
    // lego's help names the variable of every other provider (legoProviderHelp).
    case Provider::Kind::LegoDns: return "";
  }
  return "";
}

bool legoCertificateExists(const std::string& legoPath, const std::string& name) {
  if (trimView(legoPath).empty() || name.empty()) return false;
  struct stat st {};
  // Any stat failure counts as absent, not only a missing file. The contents are not looked at, so
  // an empty file exists here; inspectCertificateFile tells those apart.
  return ::stat(legoCertificateFile(legoPath, name, ".crt").c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace aw
