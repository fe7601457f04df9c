/*
 * Resolves a job's server URL, reading absent extra arguments as none.
 */
#include "lego/acme_server.hpp"

#include "lego/lego.hpp"

namespace aw {

std::string jobAcmeDirectoryUrl(const JobConfig& job) {
  return legoServerUrl(job.extraArgs.value_or(std::vector<std::string>{}));
}

}  // namespace aw
