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
// destructor removes the directory and everything in it, except a directory
// whose commit was marked but could not be finished: the next renewal of the
// job finishes that commit (see `removeRenewStagingLeftovers`).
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
  // After lego succeeded: when it wrote a new certificate for the job, makes
  // the new files durable, marks the commit in the staging directory, and
  // moves the job's .issuer.crt, .json, .pem, .pfx (those present), then its
  // .key and its .crt, one right after the other, into the real certificates
  // directory; a failure on the way leaves the old key and certificate
  // together. Without a new certificate it changes nothing.
  [[nodiscard]] Result<void> commit();

private:
  RenewStaging(LegoRenewTarget target, std::string dir) : m_target(std::move(target)), m_dir(std::move(dir)) {}
  LegoRenewTarget m_target;
  std::string m_dir;
  bool m_keep = false;  // a marked commit that is not finished: left for the next renewal
};

// The name of the file that marks a staging directory whose commit has begun.
inline constexpr std::string_view kRenewCommitMarker = "commit-started";

// Deals with the staging directories of `certName` under `legoPath` that a
// killed run left behind: one with a marked commit has that commit finished
// (the files still in it are moved into place) and is then removed; the
// others are removed.
[[nodiscard]] Result<void> removeRenewStagingLeftovers(const std::string& legoPath, const std::string& certName);

// Runs lego once with `args`.
using LegoAttempt = std::function<Result<void>(const std::vector<std::string>& args)>;

// One renewal attempt of `target` with lego's `args`: `runLego` directly when
// no staging is needed, else in a fresh staging directory that is committed
// after success and removed afterwards. Staging failures carry `errRenewStaging`.
[[nodiscard]] Result<void> runRenewAttempt(const LegoRenewTarget& target, const std::vector<std::string>& args,
                                           const LegoAttempt& runLego);

}  // namespace aw
