#include "systemd/renewal_start.hpp"

#include "base/files.hpp"
#include "base/strings.hpp"
#include "systemd/job_units.hpp"
#include "systemd/units.hpp"

namespace aw {

Result<std::vector<std::string>> startJobService(const std::string& unitsDir, const std::string& jobName) {
  std::vector<std::string> started;
  for (const auto& units : findJobUnits(unitsDir, jobName)) {
    TRY_ASSIGN(bool exists, pathExists(units.servicePath));
    if (!exists) continue;
    const std::string& service = units.service;
    if (auto r = runSystemctl({"start", "--no-block", service}); !r)
      return failWrap(std::move(r).error(), "start {}", escapeControl(service));
    started.push_back(service);
  }
  if (started.empty()) return fail("job {} has no service in {}", escapeControl(jobName), escapeControl(unitsDir));
  return started;
}

}  // namespace aw
