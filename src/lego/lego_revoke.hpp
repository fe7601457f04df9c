#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace aw {

// What lego is told to revoke one job's certificate with.
struct LegoRevokeOptions {
  std::string legoPath;                // the data directory lego reads the account and the certificate from
  std::string certName;                // the certificate base name (the trimmed job name)
  std::string email;                   // the account that obtained it
  std::vector<std::string> extraArgs;  // the job's extra arguments, verbatim (its --server among them)
  int64_t reasonCode = 0;              // lego's --reason number
};

// lego 4's arguments that revoke certificates/`certName`.crt: lego's revoke
// reads the file of each --domains value, so the certificate's base name is
// given as the one "domain"; --keep leaves the files where they are (lego
// would otherwise move them to its archive, and the job would look as if it
// had never been issued).
[[nodiscard]] std::vector<std::string> legoRevokeArgs(const LegoRevokeOptions& options);

// A data directory <lego path>/.revoke-<name>-XXXXXX (0700) from which lego
// revokes a certificate that is no longer the job's current one: `accounts`
// links to the real accounts directory, certificates/<name>.crt holds the
// certificate given. The destructor removes it.
class RevokeStaging {
public:
  // Makes the directory under `legoPath` for the certificate `pem` of `certName`.
  [[nodiscard]] static Result<RevokeStaging> create(const std::string& legoPath, const std::string& certName,
                                                    const std::string& pem);

  RevokeStaging(RevokeStaging&& o) noexcept;
  RevokeStaging& operator=(RevokeStaging&&) = delete;
  RevokeStaging(const RevokeStaging&) = delete;
  RevokeStaging& operator=(const RevokeStaging&) = delete;
  ~RevokeStaging();

  [[nodiscard]] const std::string& path() const { return m_dir; }

private:
  explicit RevokeStaging(std::string dir) : m_dir(std::move(dir)) {}
  std::string m_dir;
};

// Removes the revocation directories of `certName` that a killed revoke left under `legoPath`.
void removeRevokeStagingLeftovers(const std::string& legoPath, const std::string& certName);

}  // namespace aw
