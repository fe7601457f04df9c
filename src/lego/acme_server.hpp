#pragma once

#include <string>

#include "domain/job.hpp"

namespace aw {

// The ACME directory URL that `job`'s certificate comes from: the --server
// its extra arguments give lego, else lego's default (Let's Encrypt).
[[nodiscard]] std::string jobAcmeDirectoryUrl(const JobConfig& job);

}  // namespace aw
