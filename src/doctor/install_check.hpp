#pragma once

#include <string>
#include <vector>

#include "domain/job.hpp"

namespace aw {

// What doctor found of one installed copy of a job's certificate.
struct InstalledCopyCheck {
  std::string kind;
  std::string path;
  std::string problem;  // empty: present, as lego's files make it, with the job's owner and mode
};

// Checks each installed copy of `job` against lego's files under `legoPath`:
// present, the same content (so the same leaf) as an install would write,
// and the owner and mode the job sets.
[[nodiscard]] std::vector<InstalledCopyCheck> checkInstalledCopies(const JobConfig& job, const std::string& legoPath);

// ", installed fullchain /path ok, key /path: mode 0644, want 0640"; empty without copies.
[[nodiscard]] std::string installedCopiesLine(const std::vector<InstalledCopyCheck>& copies);

}  // namespace aw
