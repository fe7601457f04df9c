#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "base/error.hpp"
#include "config/config.hpp"
#include "domain/job.hpp"
#include "lego/lego_ca_options.hpp"

namespace aw {

// Asks the configured lego once per command which certificate options it
// offers, and only when a job being stored uses one.
class JobLegoCheck {
public:
  // A check against lego_bin of `cfg`, warning on `err`.
  JobLegoCheck(const AppConfig& cfg, std::ostream& err) : m_cfg(cfg), m_err(err) {}

  // Fails when `job` uses a certificate option that the configured lego
  // lacks (see `checkLegoCertOptions`). A lego that cannot be asked leaves
  // the job to be stored unchecked, with one warning for the command.
  [[nodiscard]] Result<void> check(const JobConfig& job);

private:
  const AppConfig& m_cfg;
  std::ostream& m_err;
  bool m_asked = false;
  std::optional<LegoCertOptionSupport> m_support;  // nullopt: lego could not be asked
};

// Writes to `err` a warning when an edit of job `name` replaced the extra
// arguments `before` with `after` and so dropped their --server: the job now
// talks to `nowUsed` ("WARN: job %s: the replaced extra arguments held
// --server %s; the job now uses %s (set the CA with --server)").
void warnDroppedServer(std::ostream& err, const std::string& name, const std::vector<std::string>& before,
                       const std::vector<std::string>& after, const std::string& nowUsed);

}  // namespace aw
