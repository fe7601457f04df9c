#include "lego/lego.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"

namespace aw {

std::vector<std::string> legoGlobalArgs(const LegoJobOptions& job) {
  std::vector<std::string> args{std::string(legoarg::path),  job.legoPath, std::string(legoarg::filename),
                                job.certName,                std::string(legoarg::acceptTos),
                                std::string(legoarg::email), job.email};
  if (job.provider == Provider::Http) {
    args.insert(args.end(), {std::string(legoarg::http), std::string(legoarg::httpWebroot), job.webroot});
  } else {
    args.insert(args.end(), {std::string(legoarg::dns), std::string(providerName(job.provider))});
    for (const auto& r : job.resolvers) args.insert(args.end(), {std::string(legoarg::dnsResolvers), r});
  }
  for (const auto& d : job.domains) args.insert(args.end(), {std::string(legoarg::domains), d});
  args.insert(args.end(), job.extraArgs.begin(), job.extraArgs.end());
  return args;
}

std::vector<std::string> legoActionArgs(LegoAction effectiveAction, int64_t days) {
  if (effectiveAction == LegoAction::Renew)
    return {std::string(legoarg::actionRenew), std::string(legoarg::days), fmt::format("{}", days),
            std::string(legoarg::noRandomSleep)};
  return {std::string(legoarg::actionRun)};
}

std::string legoCertificatesDir(std::string_view legoPath) { return joinPath(legoPath, "certificates"); }

std::string legoAccountsDir(std::string_view legoPath) { return joinPath(legoPath, "accounts"); }

std::string legoCertificateFile(std::string_view legoPath, std::string_view base, std::string_view ext) {
  return joinPath(legoCertificatesDir(legoPath), std::string(base) + std::string(ext));
}

std::string legoDomainFileBase(std::string_view domain) {
  std::string out(domain);
  for (auto& c : out)
    if (c == '*') c = '_';
  return out;
}

bool legoCertificateExists(const std::string& legoPath, const std::string& name) {
  if (trimView(legoPath).empty() || name.empty()) return false;
  struct stat st {};
  return ::stat(legoCertificateFile(legoPath, name, ".crt").c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace aw
