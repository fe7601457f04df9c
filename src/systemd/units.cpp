#include "systemd/units.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "domain/job_rules.hpp"
#include "domain/provider.hpp"
#include "sys/process.hpp"
#include "systemd/job_units.hpp"
#include "systemd/unit_text.hpp"

namespace aw {

const Sentinel ErrNoEnabledJobs{"no enabled jobs"};

namespace {

// A unit is written in milliseconds: a temporary file older than this belongs to no writer still at work.
constexpr std::chrono::seconds kStaleTemporaryAge{60};
// Generated services are about 1 KiB; anything far larger is no service of ours.
constexpr size_t kMaxServiceBytes = 64 * 1024;

// systemd takes the first word of ExecStart= as the program path without
// expanding "$" and refuses quotes and backslashes in it, so no quoting can
// carry these characters.
Result<void> checkBinaryPath(const std::string& binaryPath) {
  if (binaryPath.find_first_of("\"'\\$") != std::string::npos)
    return fail("invalid binary path {}: systemd cannot start a program whose path holds a quote, a backslash or \"$\"",
                quote(binaryPath));
  return {};
}

// The configuration and binary paths that go into a service.
struct ServicePaths {
  std::string config;
  std::string binary;
};

Result<ServicePaths> servicePaths(const std::string& configPath, const std::string& binaryPath) {
  TRY(checkBinaryPath(binaryPath));
  TRY_ASSIGN(std::string cwd, currentDirectory());
  // The service runs in its own working directory: a relative path would name another file there.
  return ServicePaths{absolutePath(configPath, cwd),
                      binaryPath.find('/') == std::string::npos ? binaryPath : absolutePath(binaryPath, cwd)};
}

// Refuses what systemd would read otherwise than the units write it: the
// calendar stands bare at the end of its line, the rest in quotes.
Result<void> checkReadBack(const std::string& binary, const std::string& config, std::string_view calendar,
                           const std::vector<std::string>& writable) {
  TRY(checkSystemdReadsBack("binary path", binary, UnitValueEnd::Quoted));
  TRY(checkSystemdReadsBack("config path", config, UnitValueEnd::Quoted));
  TRY(checkSystemdReadsBack("calendar", calendar, UnitValueEnd::Bare));
  for (const auto& path : writable) TRY(checkSystemdReadsBack("writable path", path, UnitValueEnd::Quoted));
  return {};
}

}  // namespace

namespace {

// What sets the program's own units (event delivery, check) apart.
struct OwnUnitsShape {
  std::string_view base;
  std::string_view calendar;
  std::string_view what;  // the context of an error
  Result<std::vector<std::string>> (*writablePaths)(const GlobalConfig&);
  Result<std::string> (*serviceText)(const ServiceUnitParams&);
  std::string (*timerText)();
};

Result<PlannedUnits> planOwnUnits(const OwnUnitsShape& shape, const std::string& configPath,
                                  const std::string& unitsDir, const std::string& binaryPath, const AppConfig& cfg) {
  if (trimView(unitsDir).empty()) return fail("units directory is empty");
  TRY_ASSIGN(ServicePaths paths, servicePaths(configPath, binaryPath));
  PlannedUnits u;
  u.unit = {std::string(shape.base), timerUnitName(shape.base), serviceUnitName(shape.base)};
  u.servicePath = joinPath(unitsDir, u.unit.service);
  u.timerPath = joinPath(unitsDir, u.unit.timer);
  auto writable = shape.writablePaths(cfg.global);
  if (!writable) return failWrap(std::move(writable).error(), "{}", shape.what);
  if (auto read = checkReadBack(paths.binary, paths.config, shape.calendar, *writable); !read)
    return failWrap(std::move(read).error(), "{}", shape.what);
  auto service = shape.serviceText({paths.binary, paths.config, "", std::move(*writable)});
  if (!service) return failWrap(std::move(service).error(), "{}", shape.what);
  u.serviceText = std::move(*service);
  u.timerText = shape.timerText();
  return u;
}

}  // namespace

Result<PlannedUnits> planEventsFlushUnits(const std::string& configPath, const std::string& unitsDir,
                                          const std::string& binaryPath, const AppConfig& cfg) {
  static constexpr OwnUnitsShape kShape{
      kEventsFlushUnitBase,     kEventsFlushCalendar,        "event delivery",
      eventsFlushWritablePaths, buildEventsFlushServiceFile, buildEventsFlushTimerFile};
  return planOwnUnits(kShape, configPath, unitsDir, binaryPath, cfg);
}

Result<PlannedUnits> planCheckUnits(const std::string& configPath, const std::string& unitsDir,
                                    const std::string& binaryPath, const AppConfig& cfg) {
  static constexpr OwnUnitsShape kShape{kCheckUnitBase,     kCheckCalendar,        "certificate check",
                                        checkWritablePaths, buildCheckServiceFile, buildCheckTimerFile};
  return planOwnUnits(kShape, configPath, unitsDir, binaryPath, cfg);
}

Result<std::vector<PlannedUnits>> planSystemdUnits(const std::string& configPath, const std::string& unitsDir,
                                                   const std::string& binaryPath, const AppConfig& cfg,
                                                   std::span<const JobConfig> jobs) {
  if (trimView(unitsDir).empty()) return fail("units directory is empty");
  TRY_ASSIGN(ServicePaths paths, servicePaths(configPath, binaryPath));
  const std::string& absConfig = paths.config;
  const std::string& absBinary = paths.binary;

  std::vector<PlannedUnits> plan;
  // The event delivery and check units have their own bases: a job whose name gives one is numbered.
  std::vector<std::string> usedBases{std::string(kEventsFlushUnitBase), std::string(kCheckUnitBase)};
  for (const auto& job : jobs) {
    if (!job.isEnabled()) continue;
    TRY(validateJobConfig(job));
    auto calendar = resolveJobCalendar(job);
    if (!calendar) return failWrap(std::move(calendar).error(), "{}", job.name);

    std::string sanitized = sanitizeUnitName(job.name);
    std::string base = sanitized;
    for (int n = 2; std::find(usedBases.begin(), usedBases.end(), base) != usedBases.end(); ++n)
      base = fmt::format("{}-{}", sanitized, n);
    usedBases.push_back(base);

    PlannedUnits u;
    u.unit = {job.name, timerUnitName(base), serviceUnitName(base)};
    u.servicePath = joinPath(unitsDir, u.unit.service);
    u.timerPath = joinPath(unitsDir, u.unit.timer);

    auto writable = extraWritablePaths(job, cfg.global);
    if (!writable) return failWrap(std::move(writable).error(), "{}", job.name);
    auto service = buildServiceFile({absBinary, absConfig, job.name, *writable, jobListensForChallenge(job)});
    if (!service) return failWrap(std::move(service).error(), "{}", job.name);
    auto timer = buildTimerFile(*calendar, u.unit.service);
    if (!timer) return failWrap(std::move(timer).error(), "{}", job.name);
    if (auto read = checkReadBack(absBinary, absConfig, *calendar, *writable); !read)
      return failWrap(std::move(read).error(), "{}", job.name);
    u.serviceText = std::move(*service);
    u.timerText = std::move(*timer);
    plan.push_back(std::move(u));
  }
  return plan;
}

namespace {

Result<void> writePlanned(const std::vector<PlannedUnits>& plan) {
  for (const auto& u : plan) {
    if (auto r = writeUnitFile(u.servicePath, u.serviceText); !r)
      return failWrap(std::move(r).error(), "write service {}", u.servicePath);
    if (auto r = writeUnitFile(u.timerPath, u.timerText); !r)
      return failWrap(std::move(r).error(), "write timer {}", u.timerPath);
  }
  return {};
}

// Whether anything is at `path` (a dangling link counts).
bool present(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Removes `path`; one that is already gone is fine.
Result<void> removeFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return fail(errnoText(errno));
}

// Runs systemctl and ignores how it went: systemd work is best effort.
void systemctl(const std::vector<std::string>& args) { static_cast<void>(runSystemctl(args)); }

// A job's units with a file in the directory, and which of their files are there.
struct PresentUnits {
  JobUnitFiles files;
  bool hasTimer = false;
  bool hasService = false;
};

// Those of `found` with a file in the directory: the others have nothing to take down.
std::vector<PresentUnits> presentUnits(const std::vector<JobUnitFiles>& found) {
  std::vector<PresentUnits> out;
  for (const auto& f : found) {
    PresentUnits p{f, present(f.timerPath), present(f.servicePath)};
    if (p.hasTimer || p.hasService) out.push_back(std::move(p));
  }
  return out;
}

// Disables and stops the units `u`.
void stopUnits(const PresentUnits& u) {
  systemctl({"disable", "--now", u.files.timer});
  systemctl({"stop", u.files.service});
}

// Removes the files of the units `u`; `what` names them in errors ("" or "old ").
Result<void> removeUnitFiles(const PresentUnits& u, std::string_view what) {
  if (u.hasTimer) {
    if (auto r = removeFile(u.files.timerPath); !r)
      return failWrap(std::move(r).error(), "remove {}timer {}", what, u.files.timerPath);
  }
  if (u.hasService) {
    if (auto r = removeFile(u.files.servicePath); !r)
      return failWrap(std::move(r).error(), "remove {}service {}", what, u.files.servicePath);
  }
  return {};
}

// Disables and stops each of `units` and removes its files; `what` names them in errors ("" or "old ").
Result<void> takeDown(const std::vector<PresentUnits>& units, std::string_view what) {
  for (const auto& u : units) {
    stopUnits(u);
    TRY(removeUnitFiles(u, what));
  }
  return {};
}

// Holds SIGTERM, SIGINT and SIGHUP back for its lifetime; one that came
// meanwhile ends the process when it is destroyed. Only file work runs
// under it, never a child that could keep it waiting.
class DeferredEndSignals {
public:
  DeferredEndSignals() {
    sigemptyset(&m_set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&m_set, sig);
    ::pthread_sigmask(SIG_BLOCK, &m_set, &m_old);
  }
  ~DeferredEndSignals() { ::pthread_sigmask(SIG_SETMASK, &m_old, nullptr); }
  DeferredEndSignals(const DeferredEndSignals&) = delete;
  DeferredEndSignals& operator=(const DeferredEndSignals&) = delete;

private:
  sigset_t m_set{};
  sigset_t m_old{};
};

// The program that the service file at `path` starts; nullopt when it cannot be read or names none.
std::optional<std::string> serviceProgram(const std::string& path) {
  auto text = readRegularFile(path, kMaxServiceBytes);
  if (!text) return std::nullopt;
  return execStartProgram(*text);
}

// The job that the service at `path` runs, among `services`; empty when none does.
std::string_view jobRunBy(std::span<const JobService> services, const std::string& path) {
  for (const auto& s : services)
    if (s.files.servicePath == path) return s.jobRef;
  return {};
}

}  // namespace

Result<std::vector<GeneratedUnit>> renderSystemdUnits(const std::string& configPath, const std::string& unitsDir,
                                                      const std::string& binaryPath, UnitWrite mode,
                                                      const AppConfig& cfg, std::span<const JobConfig> jobs) {
  TRY_ASSIGN(auto plan, planSystemdUnits(configPath, unitsDir, binaryPath, cfg, jobs));
  TRY_ASSIGN(PlannedUnits flush, planEventsFlushUnits(configPath, unitsDir, binaryPath, cfg));
  TRY_ASSIGN(PlannedUnits check, planCheckUnits(configPath, unitsDir, binaryPath, cfg));
  if (mode == UnitWrite::Write) TRY(mkdirAll(unitsDir, 0755));
  if (plan.empty()) return fail(Error(ErrNoEnabledJobs));
  plan.push_back(std::move(flush));
  plan.push_back(std::move(check));
  if (mode == UnitWrite::Write) TRY(writePlanned(plan));
  std::vector<GeneratedUnit> units;
  for (auto& u : plan) units.push_back(std::move(u.unit));
  return units;
}

Result<void> writeUnitFile(const std::string& path, const std::string& text) {
  // A writer killed before its rename leaves its temporary file beside the
  // unit, and nothing else ever removes it. Cleaning up is best effort: the
  // unit itself is what must be written.
  static_cast<void>(removeStaleTemporaries(path, kStaleTemporaryAge));
  TRY_ASSIGN(auto file, AtomicFile::create(path, 0644));
  TRY(file.write(text));
  return file.commit();
}

Result<void> removeSystemdUnitsForJob(const std::string& unitsDir, const JobConfig& job) {
  if (trimView(unitsDir).empty()) return {};
  auto units = presentUnits(findJobUnits(unitsDir, job.name));
  if (units.empty()) return {};
  TRY(takeDown(units, ""));
  systemctl({"daemon-reload"});
  for (const auto& u : units) {
    systemctl({"reset-failed", u.files.service});
    systemctl({"reset-failed", u.files.timer});
  }
  return {};
}

Result<void> syncRenamedSystemdUnits(const std::string& configPath, const std::string& unitsDir,
                                     const std::string& binaryPath, const AppConfig& cfg,
                                     std::span<const JobConfig> jobs, const JobConfig& oldJob, const JobConfig& newJob,
                                     RenameBinary binary, std::span<const std::string> formerNames) {
  if (trimView(unitsDir).empty()) return {};
  auto services = scanJobServices(unitsDir);
  auto oldFiles = findJobUnits(unitsDir, services, oldJob.name);
  for (const auto& former : formerNames) {
    if (former == oldJob.name || former == newJob.name) continue;
    for (auto& f : unitsRunningJob(services, former)) {
      if (std::none_of(oldFiles.begin(), oldFiles.end(),
                       [&](const JobUnitFiles& o) { return o.servicePath == f.servicePath; }))
        oldFiles.push_back(std::move(f));
    }
  }
  auto isFormer = [&](std::string_view name) {
    return std::find(formerNames.begin(), formerNames.end(), name) != formerNames.end();
  };
  auto old = presentUnits(oldFiles);
  if (old.empty()) return {};

  std::vector<JobConfig> updated(jobs.begin(), jobs.end());
  for (auto& job : updated) {
    if (job.id == oldJob.id || job.name == oldJob.name) {
      job = newJob;
      break;
    }
  }
  // Rendered before the old units are taken down: input that cannot become a
  // unit leaves the old units running (their old name still resolves as an alias).
  TRY_ASSIGN(auto plan, planSystemdUnits(configPath, unitsDir, binaryPath, cfg, updated));
  // The other jobs' units are rewritten only where they are: a generation
  // numbers bases anew, and its numbering may name the units of another job.
  std::vector<PlannedUnits> writes;
  std::string newTimer;
  // The units rendered for each program other than `binaryPath`; the
  // program does not change how bases are numbered, so the plans line up.
  std::map<std::string, std::vector<PlannedUnits>> byBinary;
  std::optional<std::string> oldProgram;
  for (const auto& o : old) {
    if (o.hasService && !oldProgram) oldProgram = serviceProgram(o.files.servicePath);
  }
  for (size_t i = 0; i < plan.size(); ++i) {
    PlannedUnits& u = plan[i];
    std::string_view owner = jobRunBy(services, u.servicePath);
    if (u.unit.name == newJob.name) {
      if (!owner.empty() && owner != oldJob.name && owner != newJob.name && !isFormer(owner))
        return fail("the units {} of job {} would be replaced", u.unit.service, owner);
      newTimer = u.unit.timer;
    } else if (owner.empty() ? !unitsRunningJob(services, u.unit.name).empty() : owner != u.unit.name) {
      continue;
    }
    // A rename is no reinstallation: without --binary a unit keeps the
    // program it starts, which need not be the built-in default.
    std::optional<std::string> program;
    if (binary == RenameBinary::KeepEach)
      program = u.unit.name == newJob.name ? oldProgram : serviceProgram(u.servicePath);
    if (program && *program != binaryPath) {
      auto it = byBinary.find(*program);
      if (it == byBinary.end()) {
        TRY_ASSIGN(auto kept, planSystemdUnits(configPath, unitsDir, *program, cfg, updated));
        it = byBinary.emplace(*program, std::move(kept)).first;
      }
      if (i < it->second.size()) u = std::move(it->second[i]);
    }
    writes.push_back(std::move(u));
  }

  for (const auto& u : old) stopUnits(u);
  {
    // Killed between removing the old files and writing the new ones, the
    // job would have no units and nothing to find them by when the rename
    // is run again: the signals that end a command wait for the files.
    DeferredEndSignals wait;
    for (const auto& u : old) TRY(removeUnitFiles(u, "old "));
    TRY(mkdirAll(unitsDir, 0755));
    TRY(writePlanned(writes));
  }
  systemctl({"daemon-reload"});
  if (newJob.isEnabled() && !newTimer.empty()) systemctl({"enable", "--now", newTimer});
  return {};
}

Result<std::vector<PlannedUnits>> planInstalledSystemdUnits(const std::string& configPath, const std::string& unitsDir,
                                                            const std::string& binaryPath, const AppConfig& cfg,
                                                            std::span<const JobConfig> jobs) {
  TRY_ASSIGN(auto plan, planSystemdUnits(configPath, unitsDir, binaryPath, cfg, jobs));
  auto services = scanJobServices(unitsDir);
  for (auto& u : plan) {
    auto own = unitsRunningJob(services, u.unit.name);
    if (own.empty() ||
        std::any_of(own.begin(), own.end(), [&](const JobUnitFiles& f) { return f.servicePath == u.servicePath; }))
      continue;
    auto job = std::find_if(jobs.begin(), jobs.end(), [&](const JobConfig& j) { return j.name == u.unit.name; });
    if (job == jobs.end()) continue;
    // The plan rendered this job's calendar already, so neither can fail here.
    auto calendar = resolveJobCalendar(*job);
    if (!calendar) continue;
    auto timer = buildTimerFile(*calendar, own.front().service);
    if (!timer) continue;
    u.unit.service = own.front().service;
    u.unit.timer = own.front().timer;
    u.servicePath = own.front().servicePath;
    u.timerPath = own.front().timerPath;
    u.timerText = std::move(*timer);
  }
  return plan;
}

std::vector<std::string> jobRefsOfUnits(const std::string& unitsDir) {
  std::vector<std::string> refs;
  for (auto& s : scanJobServices(unitsDir))
    if (std::find(refs.begin(), refs.end(), s.jobRef) == refs.end()) refs.push_back(std::move(s.jobRef));
  return refs;
}

UnitEnablement unitEnablement(const std::string& unit) {
  auto program = lookPath("systemctl");
  if (!program) return UnitEnablement::Unknown;
  ProcessSpec spec;
  spec.argv = {*program, "is-enabled", unit};
  // Without a running systemd it reads the unit files; a hung one must not hold doctor.
  spec.timeout = std::chrono::seconds(10);
  std::string out;
  auto collect = [&](std::string_view chunk) {
    if (out.size() < 4096) out.append(chunk);
  };
  auto discard = [](std::string_view) {};
  auto status = runProcessStreaming(spec, collect, discard);
  if (!status) return UnitEnablement::Unknown;
  if (status->success()) return UnitEnablement::Enabled;
  // A unit that systemd does not find lies outside its search path: whether it starts is not known.
  std::string_view state = trimView(out);
  return state.empty() || state == "not-found" ? UnitEnablement::Unknown : UnitEnablement::NotEnabled;
}

Result<void> runSystemctl(const std::vector<std::string>& args) {
  auto program = lookPath("systemctl");
  if (!program) return fail("systemctl not found in PATH");
  ProcessSpec spec;
  spec.argv.push_back(*program);
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  auto discard = [](std::string_view) {};
  TRY_ASSIGN(auto status, runProcessStreaming(spec, discard, discard));
  if (!status.success()) return fail("systemctl {}: {}", args.empty() ? "" : args[0], status.text());
  return {};
}

bool isExecutableFile(const std::string& binaryPath) { return lookPath(binaryPath).has_value(); }

}  // namespace aw
