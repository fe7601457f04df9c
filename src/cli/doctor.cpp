#include "base/json.hpp"
#include "base/strings.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "cli/session.hpp"
#include "doctor/host_check.hpp"

namespace aw {

namespace {

struct DoctorOptions {
  bool asJson = false;
};

// " (not enabled)" after the state of a timer that systemd does not start; else nothing.
std::string_view notEnabledNote(const UnitFileCheck& timer) {
  return timer.enablement == UnitEnablement::NotEnabled ? " (not enabled)" : "";
}

std::string jobLine(const JobCheck& job) {
  std::string line = "job " + escapeControl(job.name) + ": ";
  if (!job.enabled) return line + "disabled";
  if (job.unitsError.empty()) {
    line += fmt::format("service {}, timer {}{}", unitFileStateName(job.service.state),
                        unitFileStateName(job.timer.state), notEnabledNote(job.timer));
  } else {
    line += "units unknown";
  }
  if (!job.credentials.empty()) {
    std::vector<std::string> vars;
    for (const auto& c : job.credentials) {
      vars.push_back(c.source == CredentialSource::Missing
                         ? c.variable + " missing"
                         : fmt::format("{} from {}", c.variable, credentialSourceName(c.source)));
    }
    line += fmt::format(", credentials {} ({})", job.credentialsAvailable() ? "ok" : "missing", fmt::join(vars, ", "));
  }
  if (job.webrootState)
    line += fmt::format(", webroot {} ({})", webrootStateName(*job.webrootState), escapeControl(job.webroot));
  for (const auto& e : job.endpoints) line += fmt::format(", endpoint {} {}", e.address, servedStateName(e.state));
  if (!job.namesDiffer.empty()) line += ", names differ: " + job.namesDiffer;
  return line;
}

// The line of the program's own units `flush` under `key`: events_flush, certificate_check.
std::string ownUnitsLine(std::string_view key, const EventsFlushCheck& flush) {
  if (!flush.unitsError.empty()) return fmt::format("{}: units unknown", key);
  return fmt::format("{}: service {}, timer {}{}", key, unitFileStateName(flush.service.state),
                     unitFileStateName(flush.timer.state), notEnabledNote(flush.timer));
}

ojson eventsFlushJson(const std::optional<EventsFlushCheck>& flush) {
  if (!flush) return nullptr;
  return ojson{{"service", {{"file", flush->service.file}, {"state", unitFileStateName(flush->service.state)}}},
               {"timer", {{"file", flush->timer.file}, {"state", unitFileStateName(flush->timer.state)}}},
               {"units_error", flush->unitsError.empty() ? ojson(nullptr) : ojson(flush->unitsError)}};
}

std::string retryOptionLine(std::string_view option, const LegoCheck& lego, bool accepted, std::string_view instead) {
  if (!lego.retryOptions) return fmt::format("lego_option {}: unknown", option);
  if (accepted) return fmt::format("lego_option {}: accepted", option);
  return fmt::format("lego_option {}: not accepted (retries use {} instead)", option, instead);
}

// What retries of `lego`'s family use in place of 4.x's retry option `option`.
std::string retryInstead(const LegoCheck& lego, std::string_view option) {
  const LegoFamilyTraits& traits = legoFamilyTraits(lego.family.family);
  if (lego.family.family == LegoFamily::V5)
    return option == legoarg::propagationWait ? std::string(traits.propagationWaitFlag)
                                              : fmt::format("{} alone", traits.propagationWaitFlag);
  if (option == legoarg::propagationWait)
    return fmt::format("{} or {}", legoPropagationTimeoutVar(Provider::Godaddy),
                       legoPropagationTimeoutVar(Provider::LiquidWeb));
  return std::string(legoarg::dnsDisableCp);
}

void printLegoFacts(std::ostream& out, const LegoCheck& lego) {
  if (lego.family.family == LegoFamily::V5) {
    out << "lego_accounts: ";
    if (!lego.lego4Accounts) out << "unknown (" << escapeControl(lego.accountsError) << ")\n";
    else if (*lego.lego4Accounts == 0) out << "none in lego 4's layout\n";
    else
      out << *lego.lego4Accounts << " in lego 4's layout, which lego 5 does not read (run lego --path "
          << escapeControl(lego.legoPath) << " migrate)\n";
  }
  for (const auto& p : lego.providers) {
    out << "lego_provider " << providerName(p.provider) << ": " << legoProviderStateName(p.state)
        << (p.jobs.size() == 1 ? " for job " : " for jobs ")
        << escapeControl(fmt::format("{}", fmt::join(p.jobs, ", ")));
    if (p.state == LegoProviderState::Missing) out << " (this lego build lacks it; upstream lego has it)";
    if (p.state == LegoProviderState::Unknown) out << " (" << escapeControl(p.detail) << ")";
    out << "\n";
  }
}

void printText(std::ostream& out, const HostCheck& check) {
  const LegoCheck& lego = check.lego;
  out << "lego_version: " << (lego.version.empty() ? "unknown" : lego.version);
  if (lego.found)
    out << " (" << legoFamilyName(lego.family.family) << ", " << legoFamilySourceName(lego.family.source) << ")";
  out << "\n";
  bool wait = lego.retryOptions && lego.retryOptions->propagationWait;
  bool disableAns = lego.retryOptions && lego.retryOptions->propagationDisableAns;
  out << retryOptionLine(legoarg::propagationWait, lego, wait, retryInstead(lego, legoarg::propagationWait)) << "\n";
  out << retryOptionLine(legoarg::propagationDisableAns, lego, disableAns,
                         retryInstead(lego, legoarg::propagationDisableAns))
      << "\n";
  if (lego.found) printLegoFacts(out, lego);
  for (const auto& job : check.jobs) out << jobLine(job) << "\n";
  if (check.eventsFlush) out << ownUnitsLine("events_flush", *check.eventsFlush) << "\n";
  if (check.certificateCheck) out << ownUnitsLine("certificate_check", *check.certificateCheck) << "\n";
  const PostHookCheck& hook = check.postHook;
  if (hook.command.empty()) out << "post_hook: none (" << hook.sourceText() << ")\n";
  else out << "post_hook: " << quote(hook.command) << " (" << hook.sourceText() << ")\n";
  for (const auto& t : check.targets) {
    out << "event_target " << escapeControl(t.name) << ": ";
    if (!t.enabled) out << "disabled\n";
    else out << "secret file " << secretFileStateName(t.state) << " (" << escapeControl(t.secretFile) << ")\n";
  }
}

ojson legoProvidersJson(const LegoCheck& lego) {
  ojson out = ojson::array();
  for (const auto& p : lego.providers) {
    out.push_back({{"name", providerName(p.provider)},
                   {"state", legoProviderStateName(p.state)},
                   {"jobs", p.jobs},
                   {"error", p.detail.empty() ? ojson(nullptr) : ojson(p.detail)}});
  }
  return out;
}

ojson jsonOf(const std::string& configPath, const AppConfig& cfg, std::span<const JobConfig> stored, bool legoFound,
             const HostCheck& check, const std::vector<std::string>& problems) {
  const LegoCheck& lego = check.lego;
  ojson retry = nullptr;
  if (lego.retryOptions)
    retry = ojson{{"propagation_wait", lego.retryOptions->propagationWait},
                  {"propagation_disable_ans", lego.retryOptions->propagationDisableAns}};
  ojson jobs = ojson::array();
  for (const auto& job : check.jobs) {
    ojson j{{"name", job.name}, {"enabled", job.enabled}, {"provider", job.provider}};
    if (job.enabled) {
      j["service"] = ojson{{"file", job.service.file}, {"state", unitFileStateName(job.service.state)}};
      j["timer"] = ojson{{"file", job.timer.file}, {"state", unitFileStateName(job.timer.state)}};
      j["units_error"] = job.unitsError.empty() ? ojson(nullptr) : ojson(job.unitsError);
      ojson vars = ojson::array();
      for (const auto& c : job.credentials)
        vars.push_back({{"variable", c.variable}, {"source", credentialSourceName(c.source)}});
      j["credentials"] = {{"available", job.credentialsAvailable()}, {"variables", vars}};
      j["webroot"] = job.webrootState ? ojson{{"path", job.webroot}, {"state", webrootStateName(*job.webrootState)}}
                                      : ojson(nullptr);
      ojson endpoints = ojson::array();
      for (const auto& e : job.endpoints)
        endpoints.push_back(ojson{{"endpoint", e.endpoint}, {"state", servedStateName(e.state)}, {"detail", e.detail}});
      j["endpoints"] = std::move(endpoints);
      j["names_differ"] = job.namesDiffer.empty() ? ojson(nullptr) : ojson(job.namesDiffer);
      j["lego_provider"] = nullptr;
      for (const auto& p : lego.providers)
        if (providerName(p.provider) == job.provider) j["lego_provider"] = legoProviderStateName(p.state);
    }
    jobs.push_back(std::move(j));
  }
  ojson targets = ojson::array();
  for (const auto& t : check.targets) {
    ojson j{{"name", t.name}, {"enabled", t.enabled}, {"secret_file", t.secretFile}};
    if (t.enabled) j["secret_file_state"] = secretFileStateName(t.state);
    targets.push_back(std::move(j));
  }
  return ojson{
      {"config", configPath},
      {"state_db", cfg.global.stateDb},
      {"lego_bin", {{"path", cfg.global.legoBin}, {"found", legoFound}}},
      {"jobs", stored.size()},
      {"events", "local spool"},
      {"lego",
       {{"version", lego.version.empty() ? ojson(nullptr) : ojson(lego.version)},
        {"retry_options", retry},
        {"family", lego.found ? ojson(legoFamilyName(lego.family.family)) : ojson(nullptr)},
        {"family_source", lego.found ? ojson(legoFamilySourceName(lego.family.source)) : ojson(nullptr)},
        {"lego4_accounts", lego.lego4Accounts ? ojson(*lego.lego4Accounts) : ojson(nullptr)},
        {"providers", legoProvidersJson(lego)}}},
      {"job_checks", jobs},
      {"events_flush", eventsFlushJson(check.eventsFlush)},
      {"certificate_check", eventsFlushJson(check.certificateCheck)},
      {"post_hook",
       {{"command", check.postHook.command},
        {"source", check.postHook.sourceText()},
        {"built_in_default", check.postHook.origin.source == SettingSource::Default}}},
      {"event_targets", targets},
      {"warnings", problems},
  };
}

}  // namespace

std::unique_ptr<Command> newDoctorCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("doctor", "Validate local acmewright configuration");
  cmd->example = "  acmewright doctor\n  acmewright doctor --json";
  cmd->args = ArgRule::none();
  auto o = std::make_shared<DoctorOptions>();
  cmd->flag("json", o->asJson, "print the report as one JSON object");
  // The one command whose load failures read as they stand: it reports on the configuration it was given.
  cmd->run = withSession(
      opts, Needs::Jobs, LoadFailure::AsIs, [&opts, o](Session& session, const Args&, CommandIo& io) -> Result<void> {
        const AppConfig& cfg = session.cfg;
        if (!o->asJson) {
          io.out << "config: " << opts.cfgPath << "\n";
          io.out << "state_db: " << cfg.global.stateDb << "\n";
        }
        TRY(checkStateDbPath(cfg));
        const bool legoFound = legoBinFound(cfg);
        if (!o->asJson) {
          io.out << (legoFound ? "lego_bin: ok (" : "lego_bin: missing (") << cfg.global.legoBin << ")\n";
          io.out << "jobs: " << session.jobs.size() << "\n";
          io.out << "events: local spool\n";
        }
        HostCheck check = checkHost(opts.cfgPath, cfg, session.jobs, session.db, legoFound);
        auto problems = hostProblems(check);
        if (o->asJson) return writeJson(io.out, jsonOf(opts.cfgPath, cfg, session.jobs, legoFound, check, problems));
        printText(io.out, check);
        for (const auto& p : problems) io.err << "WARN: " << escapeControl(p) << "\n";
        return {};
      });
  return cmd;
}

}  // namespace aw
