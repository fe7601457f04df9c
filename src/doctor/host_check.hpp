#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"
#include "domain/renewal_info.hpp"
#include "lego/lego.hpp"
#include "doctor/install_check.hpp"
#include "doctor/lego_check.hpp"
#include "doctor/mail_check.hpp"
#include "events/event_secret.hpp"
#include "run/credentials.hpp"
#include "store/state_db.hpp"
#include "systemd/units.hpp"
#include "tls/endpoint_check.hpp"

namespace aw {

// Whether renewals on this host can work: what `doctor` reports after its
// own lines. Every check only looks: it starts lego with --version and --help,
// reads files and the store, and writes nothing (no unit, no secret file, no key).

// How a unit file on disk compares with what `systemd generate` would write now.
enum class UnitFileState { Ok, Missing, Stale, Unknown };
// "ok", "missing", "stale" or "unknown".
[[nodiscard]] std::string_view unitFileStateName(UnitFileState s);

// The state of an HTTP job's webroot.
enum class WebrootState { Ok, Missing, NotDirectory, NotWritable };
// "ok", "missing", "not a directory" or "not writable".
[[nodiscard]] std::string_view webrootStateName(WebrootState s);

// One unit file of a job.
struct UnitFileCheck {
  std::string file;  // the unit's file name
  UnitFileState state = UnitFileState::Unknown;
  // Timers whose file is there only: whether systemd starts it (`systemctl is-enabled`).
  UnitEnablement enablement = UnitEnablement::Unknown;
};

// One provider variable of a job: its name and where a run would find it (never its value).
struct CredentialCheck {
  std::string variable;
  CredentialSource source = CredentialSource::Missing;
  // Whether a run needs it: a catalogue variable. lego's own variables of a
  // lego DNS provider include alternatives (an API token or a key), which lego
  // checks itself: an unset one is only reported.
  bool required = true;
};

// The facts about one stored job.
struct JobCheck {
  std::string name;
  bool enabled = true;
  std::string provider;  // canonical when known, else as stored
  // Enabled jobs only:
  UnitFileCheck service;
  UnitFileCheck timer;
  std::string unitsError;                    // why the units could not be rendered
  std::vector<CredentialCheck> credentials;  // empty for http
  std::string legoVariablesError;            // a lego DNS provider: why lego could not name its variables
  std::string webroot;                       // http only
  std::optional<WebrootState> webrootState;  // http only
  std::vector<ServedCheck> endpoints;        // what each endpoint to verify serves now, against the job's file
  std::string namesDiffer;                   // how the certificate's names differ from the job's; empty when they agree
  std::vector<InstalledCopyCheck> installed;  // each installed copy of the certificate

  // The CA's renewal information as the last check stored it; absent when none was asked for.
  std::optional<RenewalInfoRecord> renewalInfo;

  // Whether every variable the provider needs is available.
  [[nodiscard]] bool credentialsAvailable() const;
};

// The event delivery units, acmewright-events-flush.service and .timer.
struct EventsFlushCheck {
  UnitFileCheck service;
  UnitFileCheck timer;
  std::string unitsError;  // why the units could not be rendered
};

// The effective post hook.
struct PostHookCheck {
  std::string command;  // empty: none
  SettingOrigin origin{"post_hook", SettingSource::Default, {}};

  // "configuration file", the variable's name, or "built-in default".
  [[nodiscard]] std::string_view sourceText() const;
};

// One event target and its secret file.
struct TargetCheck {
  std::string name;
  bool enabled = true;
  std::string secretFile;
  SecretFileState state = SecretFileState::Ok;
  unsigned mode = 0;  // permission bits, when the file was examined
  std::string error;  // SecretFileState::Unreadable: why
  bool mail = false;  // a mail target, which has no secret file to check
  std::string url;    // mail targets: the mailto: URL
};

// Everything `doctor` reports beyond its own lines.
struct HostCheck {
  LegoCheck lego;
  std::vector<JobCheck> jobs;
  std::optional<EventsFlushCheck> eventsFlush;       // when a job is enabled: only then does a generation write them
  std::optional<EventsFlushCheck> certificateCheck;  // the check units, acmewright-check.*; as `eventsFlush`
  PostHookCheck postHook;
  std::vector<TargetCheck> targets;
  std::string envFileError;                    // the environment file exists but cannot be read
  std::string targetsError;                    // the event targets could not be read from the store
  std::vector<std::string> renewalWarnings;    // fixed thresholds that renew on every run, a post hook not found
  std::optional<std::string> lockFileProblem;  // a lock_file the services' private /tmp would split
  std::optional<MailCheck> mail;               // when an enabled mail target exists
  std::vector<std::string> caOptionWarnings;   // the jobs' CA and certificate options (ca_options_check.hpp)
};

// Whether the state database path of `cfg` can be examined; a missing file is no failure.
[[nodiscard]] Result<void> checkStateDbPath(const AppConfig& cfg);

// Whether lego_bin of `cfg` names a program: a path with "/" an executable
// regular file, a bare name one found on PATH.
[[nodiscard]] bool legoBinFound(const AppConfig& cfg);

// Checks the host for the configuration `cfg` loaded from `configPath`, its
// stored jobs `jobs` and the state database `db`: the lego of lego_bin when
// `legoFound`, each job's units in systemd_dir (those whose service runs
// the job, else the ones a generation would write; compared with what `systemd
// generate` renders for `configPath` with the binary the existing service
// starts), credentials (environment, env_file, secret store when its key file
// exists) and webroot, the event delivery and check units (compared the same way), the
// post hook and each event target's secret file.
// What cannot be checked is reported in the result, never as a failure.
[[nodiscard]] HostCheck checkHost(const std::string& configPath, const AppConfig& cfg, std::span<const JobConfig> jobs,
                                  StateDb& db, bool legoFound);

// The problems among `check`, one short line each, for warnings.
[[nodiscard]] std::vector<std::string> hostProblems(const HostCheck& check);

}  // namespace aw
