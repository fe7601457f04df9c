/*
 * Gathers the facts doctor reports about a host and turns them into warning lines. checkHost fills
 * a HostCheck from the environment file, the store, the unit files, lego and the endpoints, and
 * stores what goes wrong as text or a state instead of stopping. hostProblems then reads only that
 * result, so it can be called without touching the host again. Unit files are judged by rendering
 * them anew and comparing the whole text, with the program path taken from the service on disk.
 */
#include "doctor/host_check.hpp"

#include "lego/lego_dnshelp.hpp"

#include <cerrno>
#include <chrono>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "domain/certificate_names.hpp"
#include "domain/job_rules.hpp"
#include "domain/provider.hpp"
#include "domain/secret.hpp"
#include "lego/lego.hpp"
#include "lego/leaf_certificate.hpp"
#include "doctor/ca_options_check.hpp"
#include "doctor/lego_check.hpp"
#include "doctor/renewal_check.hpp"
#include "events/mail_message.hpp"
#include "doctor/timer_check.hpp"
#include "store/renewal_info.hpp"
#include "store/errors.hpp"
#include "store/event_targets.hpp"
#include "store/secrets.hpp"
#include "sys/env.hpp"
#include "sys/env_file.hpp"
#include "sys/process.hpp"
#include "systemd/unit_text.hpp"
#include "systemd/units.hpp"

namespace aw {

std::string_view unitFileStateName(UnitFileState s) {
  switch (s) {
    case UnitFileState::Ok: return "ok";
    case UnitFileState::Missing: return "missing";
    case UnitFileState::Stale: return "stale";
    case UnitFileState::Unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point here when a state is added.
  return "unknown";
}

std::string_view webrootStateName(WebrootState s) {
  switch (s) {
    case WebrootState::Ok: return "ok";
    case WebrootState::Missing: return "missing";
    case WebrootState::NotDirectory: return "not a directory";
    case WebrootState::NotWritable: return "not writable";
  }
  return "missing";
}

// An environment source is shown by the variable's own name, because that is what the user has to
// change; other sources get their general name.
std::string_view PostHookCheck::sourceText() const {
  return origin.source == SettingSource::Environment ? origin.variable : settingSourceName(origin.source);
}

// Only required variables count, so an unset alternative of a lego DNS provider does not make this
// false. An empty list gives true, also when lego could not name its variables: look at
// legoVariablesError as well.
bool JobCheck::credentialsAvailable() const {
  for (const auto& c : credentials)
    if (c.required && c.source == CredentialSource::Missing) return false;
  return true;
}

namespace {

// The largest unit file that is compared; generated ones are about 1 KiB.
constexpr size_t kMaxUnitFileBytes = 64 * 1024;
// Stands in for the binary when no service names one: the timer does not depend on it.
constexpr const char* kPlaceholderBinary = "/usr/local/sbin/acmewright";

// How long doctor waits for one endpoint to answer.
constexpr std::chrono::seconds kDoctorEndpointTimeout{5};

// Compares the file at `path` with `want`.
UnitFileState compareUnitFile(const std::string& path, const std::string& want) {
  struct stat st {};
  // lstat looks at a symbolic link itself, so a dangling link is not Missing. It ends as Stale, as
  // does a path that cannot be examined for a reason other than ENOENT.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? UnitFileState::Missing : UnitFileState::Stale;
  auto text = readRegularFile(path, kMaxUnitFileBytes);
  return text && *text == want ? UnitFileState::Ok : UnitFileState::Stale;
}

// A timer file that is there does nothing until the timer is enabled: a
// rename or a generation that stopped half-way leaves it so.
void askEnablement(UnitFileCheck& timer) {
  // For a missing timer the enablement stays Unknown, so hostProblems reports the absent file and
  // not also a timer that is not enabled.
  if (timer.state == UnitFileState::Ok || timer.state == UnitFileState::Stale)
    timer.enablement = unitEnablement(timer.file);
}

// Planning stops at the first job it cannot render, and that error would
// stand for every job: each enabled job of `stored` that cannot be rendered
// on its own is given its own problem instead.
void nameEachJobsOwnProblem(const std::string& configPath, const AppConfig& cfg, std::span<const JobConfig> stored,
                            std::vector<JobCheck*>& jobs) {
  // Counts enabled jobs only, since `jobs` has no entry for disabled ones. With A enabled, B
  // disabled and C enabled, C is stored[2] but jobs[1].
  size_t i = 0;
  for (const auto& job : stored) {
    if (!job.isEnabled()) continue;
    if (i >= jobs.size()) return;
    auto alone = planSystemdUnits(configPath, cfg.global.systemdDir, kPlaceholderBinary, cfg, std::span(&job, 1));
    // A job that renders alone keeps the general error checkUnits gave it before this call.
    if (!alone) jobs[i]->unitsError = alone.error().text();
    ++i;
  }
}

// Fills the unit checks of the enabled `jobs` (in job order, as the plan lists them).
void checkUnits(const std::string& configPath, const AppConfig& cfg, std::span<const JobConfig> stored,
                std::vector<JobCheck*>& jobs) {
  const std::string& unitsDir = cfg.global.systemdDir;
  // Each job against its own units: a generation may have numbered them otherwise than it would now.
  auto base = planInstalledSystemdUnits(configPath, unitsDir, kPlaceholderBinary, cfg, stored);
  // The loop below pairs plan and job by index, so a plan of another length must not be used. The
  // states then stay Unknown, and hostProblems shows the error without a line for each file.
  if (!base || base->size() != jobs.size()) {
    for (auto* job : jobs) job->unitsError = base ? "units do not match the jobs" : base.error().text();
    if (!base) nameEachJobsOwnProblem(configPath, cfg, stored, jobs);
    return;
  }
  // One plan covers all the jobs for a given program path, so it is kept by path: ten services
  // that start the same binary cost one rendering, not ten. A failed plan is kept too.
  std::map<std::string, Result<std::vector<PlannedUnits>>> byBinary;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const PlannedUnits& planned = (*base)[i];
    JobCheck& job = *jobs[i];
    // The file names are set before the states are known, because the warnings about missing or
    // stale units print them.
    job.service.file = planned.unit.service;
    job.timer.file = planned.unit.timer;
    job.timer.state = compareUnitFile(planned.timerPath, planned.timerText);
    askEnablement(job.timer);

    struct stat st {};
    // Only ENOENT means Missing. After another error the read below fails or succeeds on its own,
    // and a failure leaves the service Stale.
    if (::lstat(planned.servicePath.c_str(), &st) != 0 && errno == ENOENT) {
      job.service.state = UnitFileState::Missing;
      continue;
    }
    auto text = readRegularFile(planned.servicePath, kMaxUnitFileBytes);
    auto binary = text ? execStartProgram(*text) : std::nullopt;
    // Stale holds until the text is proven equal. A file that cannot be read, or in which no
    // program is found, keeps this state.
    job.service.state = UnitFileState::Stale;
    if (!binary) continue;
    // The service is compared with a rendering for the program it names itself. An installation in
    // another directory than the placeholder's is thus not stale for that reason alone.
    auto it = byBinary.find(*binary);
    if (it == byBinary.end())
      it = byBinary.emplace(*binary, planSystemdUnits(configPath, unitsDir, *binary, cfg, stored)).first;
    // A binary that cannot be rendered (a quote in its path) is never what generate writes.
    if (it->second && i < it->second->size() && (*it->second)[i].serviceText == *text)
      job.service.state = UnitFileState::Ok;
  }
}

// The planner of the program's own units: the event delivery's or the check's.
using OwnUnitsPlan = Result<PlannedUnits> (*)(const std::string&, const std::string&, const std::string&,
                                              const AppConfig&);

// The state of the units `plan` gives in systemd_dir, compared like a job's.
EventsFlushCheck checkOwnUnits(OwnUnitsPlan plan, const std::string& configPath, const AppConfig& cfg) {
  // The plan is made twice: with the placeholder for the file names and the timer text, then with
  // the program found in the service for the service text. On a planning error both states stay
  // Unknown and only unitsError speaks.
  EventsFlushCheck out;
  const std::string& unitsDir = cfg.global.systemdDir;
  auto base = plan(configPath, unitsDir, kPlaceholderBinary, cfg);
  if (!base) {
    out.unitsError = base.error().text();
    return out;
  }
  out.service.file = base->unit.service;
  out.timer.file = base->unit.timer;
  out.timer.state = compareUnitFile(base->timerPath, base->timerText);
  askEnablement(out.timer);
  struct stat st {};
  if (::lstat(base->servicePath.c_str(), &st) != 0 && errno == ENOENT) {
    out.service.state = UnitFileState::Missing;
    return out;
  }
  auto text = readRegularFile(base->servicePath, kMaxUnitFileBytes);
  auto binary = text ? execStartProgram(*text) : std::nullopt;
  out.service.state = UnitFileState::Stale;
  if (!binary) return out;
  auto want = plan(configPath, unitsDir, *binary, cfg);
  if (want && want->serviceText == *text) out.service.state = UnitFileState::Ok;
  return out;
}

// Lists where a run would find each credential of the job's provider. lego DNS providers get their
// variables from lego's help, the others from the table of secret definitions. Only the source is
// recorded, never the value.
void checkCredentials(const AppConfig& cfg, StateDb& db, const EnvVars& envFile, JobCheck& job,
                      const Provider& provider, bool legoFound) {
  // Reading a stored secret would create a missing key file; without one nothing stored can be opened anyway.
  struct stat st {};
  bool keyExists = ::stat(cfg.global.secretKeyFile.c_str(), &st) == 0;
  if (isLegoDnsProvider(provider)) {
    // lego's own credential variables, as its help names them, stored under (code, variable).
    if (!legoFound) {
      // The list stays empty here, so this text is the only sign that the credentials were not
      // checked.
      job.legoVariablesError = "lego_bin missing";
      return;
    }
    auto vars = legoProviderVariables(cfg.global.legoBin, provider.code());
    if (!vars) {
      job.legoVariablesError = vars.error().text();
      return;
    }
    for (const auto& v : *vars) {
      if (!v.credential) continue;
      // Offers the stored secret to resolveCredential. A missing key file, a failed read and a
      // blank value all become nullopt, so they look the same as a secret that was never stored.
      auto stored = [&]() -> Result<std::optional<std::string>> {
        if (!keyExists) return std::nullopt;
        auto secret = getSecret(db, cfg.global.secretKeyFile, provider.code(), v.name);
        if (!secret || trimView(*secret).empty()) return std::nullopt;
        return trim(*secret);
      };
      auto found = resolveCredential(v.name, envFile, stored);
      // The last value is `required`. If a provider accepts a token or a key and only the token is
      // set, the key is listed as Missing but credentialsAvailable stays true.
      job.credentials.push_back({v.name, found ? found->source : CredentialSource::Missing, false});
    }
    return;
  }
  for (const auto& def : secretDefinitions()) {
    if (def.provider != job.provider) continue;
    // What cannot be read is reported as missing, never as a failure of doctor.
    auto stored = [&]() -> Result<std::optional<std::string>> {
      if (!keyExists) return std::nullopt;
      auto secret = getSecret(db, cfg.global.secretKeyFile, def.provider, def.name);
      if (!secret || trimView(*secret).empty()) return std::nullopt;
      return trim(*secret);
    };
    auto found = resolveCredential(def.envVar, envFile, stored);
    // `required` keeps its default of true here, so one missing variable makes
    // credentialsAvailable false.
    job.credentials.push_back({def.envVar, found ? found->source : CredentialSource::Missing});
  }
}

// What each endpoint of `job` serves now, compared with the job's
// certificate file (any answer counts when there is none to compare).
void checkJobEndpoints(const AppConfig& cfg, const JobConfig& job, JobCheck& check) {
  if (!job.verify || job.verify->empty()) return;
  std::string expected;
  auto leaf = readLeafCertificate(joinPath(legoCertificatesDir(cfg.global.legoPath), trim(job.name) + ".crt"));
  // `leaf` can fail to be read or hold no certificate; in both cases `expected` stays empty, which
  // stands for nothing to compare.
  if (leaf && *leaf) expected = (*leaf)->sha256;
  const std::vector<std::string> domains = job.domains.value_or(std::vector<std::string>{});
  // The endpoints are asked one after another, each with its own timeout, so unreachable ones add
  // up in doctor's running time.
  for (const auto& endpoint : *job.verify)
    check.endpoints.push_back(checkServedOnce(endpoint, domains, expected, kDoctorEndpointTimeout));
}

// How the names of the job's certificate differ from the job's own; nothing
// without a readable certificate.
void checkJobNames(const AppConfig& cfg, const JobConfig& job, JobCheck& check) {
  auto domains = normalizeDomains(job.domains.value_or(std::vector<std::string>{}));
  // Names that cannot be normalized have no form to compare, so namesDiffer stays empty. An empty
  // text therefore does not prove that the names were compared.
  if (!domains) return;
  auto leaf = readLeafCertificate(joinPath(legoCertificatesDir(cfg.global.legoPath), trim(job.name) + ".crt"));
  // The tests go from the outside in: the read failed, there is no certificate, it carries an
  // error, or it lists no names. The order matters, as each test dereferences what the one before
  // it checked.
  if (!leaf || !*leaf || !(*leaf)->error.empty() || (*leaf)->names.empty()) return;
  check.namesDiffer = nameDifferenceText(compareCertificateNames(*domains, (*leaf)->names));
}

// The tests run from existence to type to access, and the first that fails names the state. A path
// that stat cannot reach for lack of permission also counts as Missing.
WebrootState checkWebroot(const std::string& webroot) {
  struct stat st {};
  if (trimView(webroot).empty() || ::stat(webroot.c_str(), &st) != 0) return WebrootState::Missing;
  if (!S_ISDIR(st.st_mode)) return WebrootState::NotDirectory;
  // Creating a file in a directory takes both write and search permission. access answers for the
  // real user of this process, so the result holds for whoever runs doctor.
  if (::access(webroot.c_str(), W_OK | X_OK) != 0) return WebrootState::NotWritable;
  return WebrootState::Ok;
}

PostHookCheck checkPostHook(const AppConfig& cfg) {
  PostHookCheck out{cfg.global.postHook, cfg.originOf("post_hook")};
  // A command of blanks only means no hook. Clearing it lets later code test for empty, while the
  // origin still tells where the blank value was set.
  if (trimView(out.command).empty()) out.command.clear();
  return out;
}

// The secret file of `target` as a delivery would find it.
TargetCheck checkTarget(const EventTarget& target) {
  if (isMailTargetUrl(target.url)) {
    // A mail target is given the state Ok so that the secret file loop in hostProblems passes over
    // it; its own problems come from checkMail.
    TargetCheck mail{target.name, target.enabled, trim(target.secretFile), SecretFileState::Ok, 0, ""};
    mail.mail = true;
    mail.url = target.url;
    return mail;
  }
  SecretFileCheck file = examineEventSecretFile(target.secretFile);
  return TargetCheck{target.name, target.enabled, trim(target.secretFile), file.state, file.mode, file.error};
}

}  // namespace

Result<void> checkStateDbPath(const AppConfig& cfg) {
  // Only an error of the examination is passed on. Whether the file exists is dropped, so a
  // database not created yet is accepted.
  TRY(pathExists(cfg.global.stateDb));
  return {};
}

bool legoBinFound(const AppConfig& cfg) { return lookPath(cfg.global.legoBin).has_value(); }

// Runs the checks in an order set by their inputs: the loop over the jobs collects the enabled
// jobs and the DNS jobs, checkLego needs the latter, and caOptionProblems needs what checkLego
// found. A step that fails leaves its text or an absent value, and the next ones still run.
HostCheck checkHost(const std::string& configPath, const AppConfig& cfg, std::span<const JobConfig> jobs, StateDb& db,
                    bool legoFound) {
  HostCheck out;

  EnvVars envFile;
  if (auto r = readEnvFileVars(cfg.global.envFile, envFile); !r) {
    struct stat st {};
    // Tells a missing environment file, which is fine, from one that is there but unreadable.
    // errno is read only when this stat has just failed, so it belongs to this call.
    if (::stat(cfg.global.envFile.c_str(), &st) == 0 || errno != ENOENT) out.envFileError = r.error().text();
  }

  // These pointers lead into out.jobs, which must not reallocate while they are in use; the
  // reserve below makes room for all the jobs at once. Keep it if the loop changes.
  std::vector<JobCheck*> enabled;
  std::vector<std::pair<Provider, std::string>> dnsJobs;
  out.jobs.reserve(jobs.size());
  // What the last check learned of each job's window; an unreadable table shows none.
  auto renewalInfos = readRenewalInfos(db);
  for (const auto& job : jobs) {
    JobCheck& check = out.jobs.emplace_back();
    check.name = job.name;
    check.enabled = job.isEnabled();
    check.provider = providerName(job.provider);
    // A disabled job stays in the result with its name and provider only. The pointer list skips
    // it, which keeps that list in step with the unit plans.
    if (!check.enabled) continue;
    if (renewalInfos)
      if (auto it = renewalInfos->find(job.id); it != renewalInfos->end()) check.renewalInfo = it->second;
    enabled.push_back(&check);
    checkCredentials(cfg, db, envFile, check, job.provider, legoFound);
    if (job.provider == Provider::Http) {
      check.webroot = job.httpWebroot;
      check.webrootState = checkWebroot(job.httpWebroot);
    } else {
      dnsJobs.emplace_back(job.provider, job.name);
    }
    checkJobEndpoints(cfg, job, check);
    checkJobNames(cfg, job, check);
    check.installed = checkInstalledCopies(job, cfg.global.legoPath);
  }
  out.lego = checkLego(cfg.global.legoBin, legoFound, cfg.global.legoPath, dnsJobs);
  // Must follow checkLego: out.lego says whether lego was found and of which family it is.
  out.caOptionWarnings = caOptionProblems(cfg, jobs, out.lego, db);
  checkUnits(configPath, cfg, jobs, enabled);
  // Without an enabled job both values stay absent, so hostProblems does not ask for units that a
  // generation would not write.
  if (!enabled.empty()) {
    out.eventsFlush = checkOwnUnits(planEventsFlushUnits, configPath, cfg);
    out.certificateCheck = checkOwnUnits(planCheckUnits, configPath, cfg);
  }
  out.postHook = checkPostHook(cfg);
  out.renewalWarnings = renewThresholdProblems(cfg, jobs);
  for (auto& timer : timerPeriodProblems(cfg, jobs)) out.renewalWarnings.push_back(std::move(timer));
  out.lockFileProblem = privateTmpLockProblem(cfg.global);
  // Uses the command as checkPostHook left it, with a blank one already emptied, so it has to come
  // after that call.
  if (auto hook = postHookProblem(out.postHook.command)) out.renewalWarnings.push_back(std::move(*hook));

  if (auto targets = listEventTargets(db)) {
    for (const auto& t : *targets) out.targets.push_back(checkTarget(t));
    // One reading of the targets serves both the secret file checks and the mail check. If it
    // fails, `mail` stays absent and only targetsError is reported.
    out.mail = checkMail(cfg, *targets);
  } else {
    out.targetsError = targets.error().text();
  }
  return out;
}

// Puts the facts in a fixed order: lego, unreadable sources, jobs, the program's own units, then
// the settings and the event targets. An empty result means that none of these tests found a
// problem.
std::vector<std::string> hostProblems(const HostCheck& check) {
  std::vector<std::string> out = legoProblems(check.lego);
  if (!check.envFileError.empty()) out.push_back(fmt::format("env file unreadable: {}", check.envFileError));
  if (!check.targetsError.empty()) out.push_back(fmt::format("event targets unreadable: {}", check.targetsError));
  for (const auto& job : check.jobs) {
    if (!job.enabled) continue;
    std::string name = quote(job.name);
    if (!job.unitsError.empty())
      out.push_back(fmt::format("job {}: units cannot be rendered: {}", name, job.unitsError));
    for (const auto* unit : {&job.service, &job.timer}) {
      // Unknown gives no line: it means the file was not compared, and unitsError already tells
      // why.
      if (unit->state == UnitFileState::Missing || unit->state == UnitFileState::Stale)
        out.push_back(fmt::format("job {}: unit {} is {}; run systemd generate", name, unit->file,
                                  unitFileStateName(unit->state)));
    }
    // Only a definite NotEnabled is reported; an enablement that stayed Unknown is not taken for a
    // disabled timer.
    if (job.unitsError.empty() && job.timer.enablement == UnitEnablement::NotEnabled)
      out.push_back(fmt::format("job {}: timer {} is not enabled; run systemctl enable --now {}", name, job.timer.file,
                                job.timer.file));
    // `required` is not asked here, so an unset alternative of a lego DNS provider gets a line
    // even when credentialsAvailable is true.
    for (const auto& c : job.credentials)
      if (c.source == CredentialSource::Missing) out.push_back(fmt::format("job {}: {} is not set", name, c.variable));
    // The state is absent for a DNS job, which has no webroot, so the optional is tested before
    // its value.
    if (job.webrootState && *job.webrootState != WebrootState::Ok)
      out.push_back(
          fmt::format("job {}: webroot {} is {}", name, quote(job.webroot), webrootStateName(*job.webrootState)));
    for (const auto& e : job.endpoints) {
      if (e.state == ServedState::Differs)
        out.push_back(fmt::format("job {}: endpoint {} does not serve the job's certificate (it serves SHA-256 {})",
                                  name, e.address, e.servedSha256));
      else if (e.state == ServedState::Unreachable)
        out.push_back(fmt::format("job {}: endpoint {} cannot be checked: {}", name, e.address, e.detail));
    }
  }
  if (const auto& flush = check.eventsFlush) {
    if (!flush->unitsError.empty())
      out.push_back(fmt::format("event delivery units cannot be rendered: {}", flush->unitsError));
    for (const auto* unit : {&flush->service, &flush->timer}) {
      if (unit->state == UnitFileState::Missing || unit->state == UnitFileState::Stale)
        out.push_back(fmt::format("event delivery: unit {} is {}; run systemd generate", unit->file,
                                  unitFileStateName(unit->state)));
    }
    if (flush->unitsError.empty() && flush->timer.enablement == UnitEnablement::NotEnabled)
      out.push_back(fmt::format("event delivery: timer {} is not enabled; run systemctl enable --now {}",
                                flush->timer.file, flush->timer.file));
  }
  if (const auto& units = check.certificateCheck) {
    if (!units->unitsError.empty())
      out.push_back(fmt::format("certificate check units cannot be rendered: {}", units->unitsError));
    for (const auto* unit : {&units->service, &units->timer}) {
      if (unit->state == UnitFileState::Missing || unit->state == UnitFileState::Stale)
        out.push_back(fmt::format("certificate check: unit {} is {}; run systemd generate", unit->file,
                                  unitFileStateName(unit->state)));
    }
    if (units->unitsError.empty() && units->timer.enablement == UnitEnablement::NotEnabled)
      out.push_back(fmt::format("certificate check: timer {} is not enabled; run systemctl enable --now {}",
                                units->timer.file, units->timer.file));
  }
  // The test is on where the value came from, not on its text: the same command written in the
  // configuration file gives no warning.
  if (check.postHook.origin.source == SettingSource::Default)
    out.push_back(
        fmt::format("post_hook is the built-in default {}: without that service every renewal is recorded as failed",
                    quote(check.postHook.command)));
  out.insert(out.end(), check.renewalWarnings.begin(), check.renewalWarnings.end());
  if (check.lockFileProblem) out.push_back(*check.lockFileProblem);
  if (check.mail) {
    auto mail = mailProblems(*check.mail);
    out.insert(out.end(), mail.begin(), mail.end());
  }
  out.insert(out.end(), check.caOptionWarnings.begin(), check.caOptionWarnings.end());
  for (const auto& t : check.targets) {
    // A disabled target delivers nothing, so the state of its secret file is of no interest.
    if (!t.enabled || t.state == SecretFileState::Ok) continue;
    // A missing file is no problem: the first delivery creates it.
    if (t.state == SecretFileState::Missing && !t.secretFile.empty()) continue;
    // Missing gets this far only with an empty path, where there is no file a delivery could
    // create. It reads "does not exist"; other states read "is" and their name, followed by the
    // error when there is one.
    out.push_back(fmt::format(
        "event target {}: secret file {} {}{}", quote(t.name), quote(t.secretFile),
        t.state == SecretFileState::Missing ? "does not exist" : "is " + std::string(secretFileStateName(t.state)),
        t.error.empty() ? "" : ": " + t.error));
  }
  return out;
}

}  // namespace aw
