#pragma once

#include <span>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"
#include "domain/job.hpp"

namespace aw {

// A generation that produced no unit: "no enabled jobs".
extern const Sentinel ErrNoEnabledJobs;

// One job's units: its stored name and the file names of its units; for the
// event delivery units the name is "events-flush", for the check units "check".
struct GeneratedUnit {
  std::string name;
  std::string timer;
  std::string service;
};

// One job's units as a generation renders them, before anything is written.
struct PlannedUnits {
  GeneratedUnit unit;       // the job's stored name and its unit file names
  std::string servicePath;  // where the service file goes
  std::string serviceText;  // the service file's text
  std::string timerPath;    // where the timer file goes
  std::string timerText;    // the timer file's text
};

// The units that `renderSystemdUnits` would write for every enabled job of
// `jobs` (in job order) with the settings `cfg`, `configPath`, `unitsDir` and
// `binaryPath`; nothing is written.
[[nodiscard]] Result<std::vector<PlannedUnits>> planSystemdUnits(const std::string& configPath,
                                                                 const std::string& unitsDir,
                                                                 const std::string& binaryPath, const AppConfig& cfg,
                                                                 std::span<const JobConfig> jobs);

// The event delivery units (acmewright-events-flush.service and .timer) that
// `renderSystemdUnits` would write with the settings `cfg`, `configPath`,
// `unitsDir` and `binaryPath`; nothing is written. Job removal and renaming never touch them.
[[nodiscard]] Result<PlannedUnits> planEventsFlushUnits(const std::string& configPath, const std::string& unitsDir,
                                                        const std::string& binaryPath, const AppConfig& cfg);

// The certificate check units (acmewright-check.service and .timer) that
// `renderSystemdUnits` would write with the settings `cfg`, `configPath`,
// `unitsDir` and `binaryPath`; nothing is written. Job removal and renaming never touch them.
[[nodiscard]] Result<PlannedUnits> planCheckUnits(const std::string& configPath, const std::string& unitsDir,
                                                  const std::string& binaryPath, const AppConfig& cfg);

// Whether a generation writes its files or only reports them.
enum class UnitWrite { Write, DryRun };

// The units of every enabled job of `jobs` (in job order), then the event
// delivery units and the check units, with the settings `cfg`, for the binary
// `binaryPath` and the configuration `configPath` (both made absolute against
// the working directory), written to `unitsDir` (created 0755, files 0644,
// each replaced in one rename) unless `mode` is DryRun. Every unit is
// rendered before anything is written, so bad input writes nothing; without
// an enabled job nothing is written and the error is `ErrNoEnabledJobs`.
[[nodiscard]] Result<std::vector<GeneratedUnit>> renderSystemdUnits(const std::string& configPath,
                                                                    const std::string& unitsDir,
                                                                    const std::string& binaryPath, UnitWrite mode,
                                                                    const AppConfig& cfg,
                                                                    std::span<const JobConfig> jobs);

// Writes `text` to `path` with permissions 0644, replacing any file there in
// one rename; temporary files of earlier writers of `path` older than a
// minute (".<name>.XXXXXX", what a killed writer left) are removed first.
[[nodiscard]] Result<void> writeUnitFile(const std::string& path, const std::string& text);

// Takes the units of `job` (`findJobUnits`: those whose service runs it,
// else the units of its stored name that run no other job) out of systemd
// and removes their files from `unitsDir`; nothing happens when no such file
// is there or `unitsDir` is blank. systemctl failures are ignored.
[[nodiscard]] Result<void> removeSystemdUnitsForJob(const std::string& unitsDir, const JobConfig& job);

// Which program the units that a rename rewrites start.
enum class RenameBinary {
  Given,     // the binary path given, for every unit
  KeepEach,  // each unit the one its service starts now, the renamed job's that of its old service;
             // the binary path given only where no service names one
};

// Moves the units of `oldJob` (`findJobUnits`) to the name of `newJob`
// after a rename: takes the old units down, regenerates the units of every
// enabled job of `jobs` (with `newJob` in place of `oldJob`, settings `cfg`)
// for `configPath` and the program `binary` says (`binaryPath`) in
// `unitsDir`, and enables the new timer. Another job's units are rewritten
// only in place, never moved nor written over those of a third job; new
// units that would replace another job's fail before anything changes.
// The units whose service runs one of `formerNames` (other names of the
// same job: a rename whose store step was done but not its unit step left
// them) are old units too, so that the same rename run again finishes the
// move. Nothing happens when the old unit files are absent or `unitsDir` is
// blank. systemctl failures are ignored; SIGTERM, SIGINT and SIGHUP wait
// while old files are removed and new ones written.
[[nodiscard]] Result<void> syncRenamedSystemdUnits(const std::string& configPath, const std::string& unitsDir,
                                                   const std::string& binaryPath, const AppConfig& cfg,
                                                   std::span<const JobConfig> jobs, const JobConfig& oldJob,
                                                   const JobConfig& newJob, RenameBinary binary = RenameBinary::Given,
                                                   std::span<const std::string> formerNames = {});

// The job references that the job services in `unitsDir` run (`serviceJobRef`), each once, in file name order.
[[nodiscard]] std::vector<std::string> jobRefsOfUnits(const std::string& unitsDir);

// What `systemctl is-enabled` says of a unit.
enum class UnitEnablement { Enabled, NotEnabled, Unknown };

// Whether systemd starts the unit `unit` on its own: Enabled when
// `systemctl is-enabled` exits with 0, NotEnabled when it names another
// state ("disabled", "masked", ...), Unknown when it cannot be asked, says
// nothing or does not find the unit ("not-found").
[[nodiscard]] UnitEnablement unitEnablement(const std::string& unit);

// The units that `planSystemdUnits` plans for `jobs` with the same
// arguments, each job's placed where its units are in `unitsDir`: a job
// whose service there runs it under another base than planned is planned at
// that base, its timer naming that service. What a check compares each job's
// unit files with.
[[nodiscard]] Result<std::vector<PlannedUnits>> planInstalledSystemdUnits(const std::string& configPath,
                                                                          const std::string& unitsDir,
                                                                          const std::string& binaryPath,
                                                                          const AppConfig& cfg,
                                                                          std::span<const JobConfig> jobs);

// Runs systemctl with `args`, without input and with its output discarded;
// fails when it is not on PATH, cannot start or does not exit with 0.
[[nodiscard]] Result<void> runSystemctl(const std::vector<std::string>& args);

// Whether `binaryPath` names an executable file (a bare name is looked up in PATH).
[[nodiscard]] bool isExecutableFile(const std::string& binaryPath);

}  // namespace aw
