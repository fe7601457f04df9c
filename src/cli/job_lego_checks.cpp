/*
 * Checks a job against the configured lego before it is stored, and warns when an edit drops a
 * custom CA server. The probe's result is kept in the checker, so jobs checked through one
 * instance share a single probe.
 */
#include "cli/job_lego_checks.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "domain/install_copies.hpp"
#include "lego/lego.hpp"
#include "lego/lego_probe.hpp"

namespace aw {

Result<void> JobLegoCheck::check(const JobConfig& job) {
  // lego rewrites its own directory: a copy installed there would not stay.
  TRY(checkInstallsOutsideLego(job, m_cfg.global.legoPath));
  if (!jobUsesCertOptions(job)) return {};
  const std::string& legoBin = m_cfg.global.legoBin;
  if (!m_asked) {
    // Set before probing, so a failed probe is remembered too and later jobs neither repeat it nor
    // warn again.
    m_asked = true;
    std::string why;
    // The steps run in order and stop at the first failure, whose reason ends up in `why`.
    if (!lookPath(legoBin)) {
      why = "not found";
    } else if (auto identity = identifyLego(legoBin); !identity) {
      why = identity.error().text();
    } else if (auto support = askLegoCertOptionSupport(legoBin, identity->detection.family); !support) {
      why = support.error().text();
    } else {
      m_support = std::move(*support);
    }
    if (!m_support)
      m_err << fmt::format(
          "WARN: could not ask lego at {} which certificate options it has ({}); stored unchecked: "
          "acmewright doctor checks them\n",
          escapeControl(legoBin), escapeControl(why));
  }
  if (!m_support) return {};
  return checkLegoCertOptions(job, *m_support, legoBin);
}

void warnDroppedServer(std::ostream& err, const std::string& name, const std::vector<std::string>& before,
                       const std::vector<std::string>& after, const std::string& nowUsed) {
  // Silent unless `--server` was there before and is gone now.
  if (!extraArgsSetServer(before) || extraArgsSetServer(after)) return;
  err << fmt::format(
      "WARN: job {}: the replaced extra arguments held --server {}; the job now uses {} "
      "(set the CA with --server)\n",
      escapeControl(name), escapeControl(legoServerUrl(before)), escapeControl(nowUsed));
}

}  // namespace aw
