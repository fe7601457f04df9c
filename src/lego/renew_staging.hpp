#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace aw {

// Marks a failure to prepare or finish a staging directory (as opposed to a
// failed lego run): retrying would not help, so renewals stop at it.
extern const Sentinel errRenewStaging;

// What a renewal of one job works on.
struct LegoRenewTarget {
  std::string legoPath;     // lego_path as configured
  std::string certName;     // the --filename value: the trimmed job name
  std::string firstDomain;  // the job's first normalised domain
};

// Whether renewing `target` needs a staging data directory: lego's renew reads
// certificates/<first domain, "*" as "_">.crt and ignores --filename, so a
// job named otherwise must be renewed from a copy under that name.
[[nodiscard]] bool renewNeedsStaging(const LegoRenewTarget& target);

// One renewal attempt's staging data directory <lego path>/.renew-<job>-XXXXXX
// (0700): `accounts` links to the real accounts directory, certificates/ holds
// 0600 copies of the job's .crt and .key under the first domain's name. The
// destructor removes the directory and everything in it on every path.
class RenewStaging {
public:
  // Makes a fresh staging directory for `target`.
  [[nodiscard]] static Result<RenewStaging> create(const LegoRenewTarget& target);

  RenewStaging(RenewStaging&& o) noexcept;
  RenewStaging& operator=(RenewStaging&&) = delete;
  RenewStaging(const RenewStaging&) = delete;
  RenewStaging& operator=(const RenewStaging&) = delete;
  ~RenewStaging();

  // The staging directory.
  [[nodiscard]] const std::string& path() const { return m_dir; }
  // `args` with the value after the first "--path" replaced by the staging directory.
  [[nodiscard]] std::vector<std::string> withPath(std::vector<std::string> args) const;
  // After lego succeeded: when it wrote a new certificate for the job, moves
  // the job's .key, .issuer.crt, .json, .pem, .pfx (those present) and then
  // .crt into the real certificates directory; otherwise changes nothing.
  [[nodiscard]] Result<void> commit() const;

private:
  RenewStaging(LegoRenewTarget target, std::string dir) : m_target(std::move(target)), m_dir(std::move(dir)) {}
  LegoRenewTarget m_target;
  std::string m_dir;
};

// Removes the staging directories of `certName` under `legoPath` that a killed run left behind.
[[nodiscard]] Result<void> removeRenewStagingLeftovers(const std::string& legoPath, const std::string& certName);

// Runs lego once with `args`.
using LegoAttempt = std::function<Result<void>(const std::vector<std::string>& args)>;

// One renewal attempt of `target` with lego's `args`: `runLego` directly when
// no staging is needed, else in a fresh staging directory that is committed
// after success and removed afterwards. Staging failures carry `errRenewStaging`.
[[nodiscard]] Result<void> runRenewAttempt(const LegoRenewTarget& target, const std::vector<std::string>& args,
                                           const LegoAttempt& runLego);

}  // namespace aw
