#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/provider.hpp"
#include "sys/env.hpp"

namespace aw {

// The lines of lego releases whose command lines and files acmewright must
// write or read differently.
enum class LegoFamily {
  V4Before419,  // 4.x before 4.19, such as Debian 12's 4.9.1: no --dns.propagation-wait
  V4From419,    // 4.19 up to the last 4.x: --dns.propagation-wait, never with --dns.propagation-disable-ans
  V5,           // 5.x: options after the command word, `run` also renews, new flag names and account layout
};

// What told `detectLegoFamily` the family.
enum class LegoFamilySource {
  Version,  // `lego --version` named a version
  Help,     // it did not ("dev"), so the commands and options `lego --help` lists
  Assumed,  // neither text said anything: taken for the oldest family, whose command lines every 4.x accepts
};

// A family and what told it.
struct LegoFamilyDetection {
  LegoFamily family = LegoFamily::V4Before419;          // the family
  LegoFamilySource source = LegoFamilySource::Assumed;  // what told it

  bool operator==(const LegoFamilyDetection&) const = default;
};

// The family of the lego whose `lego --version` output is `versionText` and
// whose `lego --help` output is `helpText`. A version
// ("lego version [v]<major>.<minor>... <os>/<arch>") decides alone; without one
// (Debian's builds print "dev") lego 5 lists a `migrate` command and no
// `renew` command, 4.19 and later list --dns.propagation-wait. Either text may be empty.
[[nodiscard]] LegoFamilyDetection detectLegoFamily(std::string_view versionText, std::string_view helpText);

// Whether the `lego --version` output `versionText` names release
// `major`.`minor` or a later one; false when it names none ("dev").
[[nodiscard]] bool legoReleaseAtLeast(std::string_view versionText, int64_t major, int64_t minor);

// The name of `family`: "4.x before 4.19", "4.x from 4.19", "5.x".
[[nodiscard]] std::string_view legoFamilyName(LegoFamily family);

// How `source` decided: "from --version", "from --help", "assumed".
[[nodiscard]] std::string_view legoFamilySourceName(LegoFamilySource source);

// Where a family's lego takes the options of a command.
enum class LegoOptionPlace {
  BeforeCommand,  // 4.x: `lego --path X ... renew --days N`
  AfterCommand,   // 5: `lego run --path X ... --renew-days N`; the root takes only --config, --log.*, --help, --version
};

// How the renewal attempts after the first relax lego's wait for DNS propagation.
enum class LegoRetryStyle {
  // Before 4.19: from attempt 2 the provider's propagation time-out variable
  // set to the wait (standing for the wait flag), from attempt 3 also the
  // disable-ans flag (--dns.disable-cp, which those releases have in its place).
  ProviderTimeout,
  // From 4.19: from attempt 2 the wait flag alone. lego refuses it together
  // with the disable-ans flag, so that is added (from attempt 3) only when no
  // wait is set.
  WaitFlag,
};

// What differs between lego families in the command lines and files acmewright deals with.
struct LegoFamilyTraits {
  std::string_view issueCommand;               // the command word that obtains a certificate
  std::string_view renewCommand;               // the command word that renews one
  LegoOptionPlace optionPlace;                 // before or after the command word
  std::string_view certNameFlag;               // the certificate base name: --filename (4.x), --cert.name (5)
  std::string_view renewDaysFlag;              // the renewal threshold in days: --days (4.x), --renew-days (5)
  LegoRetryStyle retryStyle;                   // how later renewal attempts relax the propagation wait
  std::string_view propagationWaitFlag;        // empty before 4.19
  std::string_view propagationDisableAnsFlag;  // before 4.19 --dns.disable-cp, which stands in for it
  bool accountKeyInKeysDir;                    // 4.x: <account>/keys/<id>.key; 5: <account>/<id>.key
  // Whether a renewal reads the certificate by the certificate-name flag: 4.x
  // reads certificates/<first domain>.crt whatever --filename says, so a job
  // named otherwise is renewed from a staging directory (renew_staging.hpp).
  bool renewReadsCertName;
  // What makes lego obtain a new certificate where one exists (lego 5's `run`
  // renews an existing one only when due); empty for 4.x, whose `run` always obtains.
  std::string_view renewForceFlag;
  // Whether --no-random-sleep goes on every run (lego 5, whose `run` may
  // renew) or only on renewals (4.x, where `run` never sleeps).
  bool noRandomSleepOnEveryRun;
  // lego's own challenge listeners, "[ADDR]:PORT": 4.x --http.port and
  // --tls.port, lego 5 --http.address and --tls.address.
  std::string_view httpListenFlag;
  std::string_view tlsListenFlag;
};

// The traits of `family`.
[[nodiscard]] const LegoFamilyTraits& legoFamilyTraits(LegoFamily family);

// The file of the account key of `accountId` (the e-mail address, or lego 5's
// --account-id) with the ACME server whose accounts directory is `serverDir`
// (see `legoAccountsServerDir`) under `legoPath`, as lego of `family` keeps it.
[[nodiscard]] std::string legoAccountKeyFile(LegoFamily family, std::string_view legoPath, std::string_view serverDir,
                                             std::string_view accountId);

// The key file of account `accountId` in its directory `accountDir` (the
// one holding account.json), as lego of `family` keeps it.
[[nodiscard]] std::string legoAccountKeyIn(LegoFamily family, std::string_view accountDir, std::string_view accountId);

// One option of a later family that a retry of an older family's lego replaces.
struct LegoRetryReplacement {
  std::string option;       // the option left out
  std::string replacement;  // what is used instead: a flag, or VAR=value

  bool operator==(const LegoRetryReplacement&) const = default;
};

// What one renewal attempt adds to lego's arguments and environment.
struct LegoRetryAdditions {
  std::vector<std::string> args;                   // flags and values, before the command word
  EnvVars env;                                     // variables on top of the inherited environment
  std::vector<LegoRetryReplacement> replacements;  // each option of a later family replaced here

  bool operator==(const LegoRetryAdditions&) const = default;
};

// What renewal attempt `attempt` (from 1) of a job with `provider` adds for a
// lego of `family`, the propagation wait being `waitSeconds` (none when not
// above 0) and `presentArgs` the arguments the job already gives lego. Only
// DNS providers from attempt 2 get anything (see `LegoRetryStyle`); an option
// already in `presentArgs` is not added again, and neither is one that lego
// would refuse beside an option there. The caller keeps a provider variable
// that the administrator set in the environment.
// `timeoutVar` names the provider's propagation time-out variable where
// lego's help names it (a lego DNS provider); empty: `legoPropagationTimeoutVar`.
[[nodiscard]] LegoRetryAdditions legoRetryAdditions(LegoFamily family, Provider provider, int64_t attempt,
                                                    int64_t waitSeconds, const std::vector<std::string>& presentArgs,
                                                    std::string_view timeoutVar = {});

}  // namespace aw
