#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "domain/ca_options.hpp"
#include "domain/job.hpp"
#include "lego/lego.hpp"
#include "lego/lego_family.hpp"
#include "sys/env.hpp"

namespace aw {

// The ACME directory URL a job's lego talks to: the job's own `jobServer`,
// else a --server among its `extraArgs`, else the `globalServer` setting
// (acme_server), else lego's default. The one answer every reader of a job's
// CA asks (the account lookup, the run's arguments, doctor).
[[nodiscard]] std::string acmeDirectoryUrl(std::string_view jobServer, std::string_view globalServer,
                                           const std::vector<std::string>& extraArgs);
// `acmeDirectoryUrl` of `job`'s server and extra arguments.
[[nodiscard]] std::string jobAcmeDirectory(const JobConfig& job, std::string_view globalServer);

// The --server value acmewright itself passes for a job: the job's
// `jobServer`, else `globalServer` unless the `extraArgs` set one; empty when
// none is passed, so that a host that names no CA keeps lego's default.
[[nodiscard]] std::string legoServerToPass(std::string_view jobServer, std::string_view globalServer,
                                           const std::vector<std::string>& extraArgs);

// Whether lego of `family` reads the EAB key ID and HMAC key from its
// environment (LEGO_EAB, LEGO_EAB_KID, LEGO_EAB_HMAC: 4.14 and later, taken
// here as from 4.19, and lego 5); otherwise they go on its command line.
[[nodiscard]] bool legoEabFromEnvironment(LegoFamily family);

// External account binding for one lego call. lego refuses to work with a CA
// that requires it unless told --eab (LEGO_EAB) on every call; the HMAC key
// is needed only while lego registers the account.
struct LegoEab {
  std::vector<std::string> args;  // on the command line: only where lego reads no environment
  EnvVars env;                    // on top of the inherited environment
};

// How lego of `family` gets the EAB flag, the key ID `kid` and, when not
// empty, its HMAC key `hmac`.
[[nodiscard]] LegoEab legoEab(LegoFamily family, const std::string& kid, const std::string& hmac);

// The options of lego's own certificate command that stand before its
// command word in 4.x (all stand after it in lego 5): --server, --key-type,
// in that order; `server` empty leaves it out.
[[nodiscard]] std::vector<std::string> legoCaGlobalArgs(const std::string& server,
                                                        const std::optional<KeyType>& keyType);

// The options after lego's command word for `job` doing `effectiveAction`:
// --profile, --preferred-chain, --reuse-key (renewals only: lego 4's `run`
// has none), then the job's command arguments verbatim.
[[nodiscard]] std::vector<std::string> legoCommandOptionArgs(const JobConfig& job, LegoAction effectiveAction);

// Which certificate options a lego build offers; nullopt where its help did not tell.
struct LegoCertOptionSupport {
  std::optional<std::set<KeyType>> keyTypes;  // what --key-type lists as supported
  std::optional<bool> profile;                // --profile
  std::optional<bool> preferredChain;         // --preferred-chain
  std::optional<bool> reuseKey;               // --reuse-key

  bool operator==(const LegoCertOptionSupport&) const = default;
};

// What the help texts of a lego of `family` say it offers: `rootHelp`
// (`lego --help`), `runHelp` (`lego run --help`) and `renewHelp` (`lego
// renew --help`; lego 5 has no renew, its run renews). An empty text tells nothing.
[[nodiscard]] LegoCertOptionSupport legoCertOptionSupportFromHelp(LegoFamily family, std::string_view rootHelp,
                                                                  std::string_view runHelp, std::string_view renewHelp);

// Asks `legoBin` (whose family is `family`) the help texts that tell its
// certificate options; fails when lego cannot answer any of them.
[[nodiscard]] Result<LegoCertOptionSupport> askLegoCertOptionSupport(const std::string& legoBin, LegoFamily family);

// Whether `job` uses a certificate option whose support lego must be asked about.
[[nodiscard]] bool jobUsesCertOptions(const JobConfig& job);

// Fails when `job` uses a certificate option that the lego at `legoBin`
// lacks by `support`, one line naming the option ("job %s: lego at %s has no
// --profile (lego 4.22 and later have it)"); an option whose support is
// unknown passes.
[[nodiscard]] Result<void> checkLegoCertOptions(const JobConfig& job, const LegoCertOptionSupport& support,
                                                std::string_view legoBin);

}  // namespace aw
