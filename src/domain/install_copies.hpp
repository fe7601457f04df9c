#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "base/error.hpp"
#include "domain/job.hpp"

namespace aw {

// What one installed copy of a job's certificate holds.
enum class InstallKind {
  Cert,       // the certificate alone
  Chain,      // its issuer's certificates
  Fullchain,  // the certificate followed by its issuer's
  Key,        // the private key
  Bundle,     // the private key followed by the full chain (haproxy's form)
};

// One copy a job installs: "KIND=PATH" as stored.
struct InstallCopy {
  InstallKind kind = InstallKind::Cert;
  std::string path;  // absolute, normalised

  bool operator==(const InstallCopy&) const = default;
};

[[nodiscard]] std::string_view installKindName(InstallKind kind);

// Whether a copy of `kind` holds the private key.
[[nodiscard]] constexpr bool installHoldsKey(InstallKind kind) {
  return kind == InstallKind::Key || kind == InstallKind::Bundle;
}

// Parses "KIND=PATH" (the kind in any letter case); the path must be absolute.
[[nodiscard]] Result<InstallCopy> parseInstallCopy(std::string_view text);

// The stored copies of `job`, in order; an entry that no longer parses is left out.
[[nodiscard]] std::vector<InstallCopy> jobInstallCopies(const JobConfig& job);

// The user and group an installed copy gets.
struct InstallOwner {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Looks up "USER[:GROUP]" (names or numeric IDs; without a group: the user's
// own). Fails for a user or group this host does not have.
[[nodiscard]] Result<InstallOwner> resolveInstallOwner(std::string_view text);

// Parses an octal mode of three or four digits, at most 0777.
[[nodiscard]] Result<mode_t> parseInstallMode(std::string_view text);

// The mode a copy of `kind` of `job` gets: its install mode, else 0640 for a
// copy that holds the key and 0644 for the others.
[[nodiscard]] mode_t installModeFor(const JobConfig& job, InstallKind kind);

// The install fields of `draft`, checked and normalised: the copies as
// "kind=/normal/path" without repeats, the owner trimmed, the mode as four
// octal digits (empty: the defaults).
struct JobInstalls {
  TextList installs;
  std::string owner;
  std::string mode;
};
[[nodiscard]] Result<JobInstalls> normalizeJobInstalls(const JobDraft& draft);

// Fails when a copy of `job` would lie inside lego's directory `legoPath`,
// where lego would overwrite it or take it for its own.
[[nodiscard]] Result<void> checkInstallsOutsideLego(const JobConfig& job, const std::string& legoPath);

}  // namespace aw
