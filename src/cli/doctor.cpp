/*
 * Builds the doctor command, which checks the loaded configuration and stored jobs against the
 * host and reports the result as text or as one JSON object. A single HostCheck from checkHost
 * feeds both forms: printText writes it line by line through the small line helpers, jsonOf turns
 * it into nested values. hostProblems draws its list from the same check, and the list ends up as
 * WARN lines on the error stream in text mode or under "warnings" in JSON mode. The formatting
 * helpers return or write text and change nothing in the check. A new fact in HostCheck has to be
 * added to both paths to show up in both.
 */
#include "base/json.hpp"
#include "base/strings.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "cli/renewal_info_view.hpp"
#include "cli/session.hpp"
#include "doctor/host_check.hpp"

namespace aw {

namespace {

struct DoctorOptions {
  bool asJson = false;
};

// The state of a timer: its file's, except that a timer whose file is as
// generated but that systemd does not start reads "not enabled", never "ok".
std::string timerState(const UnitFileCheck& timer) {
  // An Unknown enablement also leaves here, so the text line shows just the file's state; the JSON
  // form is where the unknown can be seen, as null.
  if (timer.enablement != UnitEnablement::NotEnabled) return std::string(unitFileStateName(timer.state));
  if (timer.state == UnitFileState::Ok) return "not enabled";
  // The file differs from what is generated and the timer is not started either, so both facts are
  // kept, the file's state first.
  return fmt::format("{}, not enabled", unitFileStateName(timer.state));
}

// What doctor's job line says of the CA's renewal information `info`, led by ", "; nothing when none was asked for.
std::string renewalInfoLine(const std::optional<RenewalInfoRecord>& info, SysTime now) {
  if (!info) return "";
  // Times are cut down to whole seconds before formatting, so 10:00:00.9 shows as 10:00:00.
  auto at = [](SysTime t) { return formatTime(std::chrono::floor<std::chrono::seconds>(t)); };
  // The order of the tests matters: a record that has a window is described by it even if it also
  // holds an error, and the error in turn comes before "offers no renewal information".
  if (info->window) {
    // The parenthesis opened after the end time stays open while the optional parts are added, and
    // is closed by the return below. A new part belongs between the two.
    std::string line = fmt::format(", renewal window {} to {} ({}", at(info->window->start), at(info->window->end),
                                   renewalWindowPhaseName(renewalWindowPhase(info, now)));
    if (info->chosenAt) line += ", renewal at " + at(*info->chosenAt);
    if (!info->explanationUrl.empty()) line += ", " + escapeControl(info->explanationUrl);
    return line + ")";
  }
  if (!info->error.empty()) return ", renewal information unknown (" + escapeControl(info->error) + ")";
  if (!info->offered) return ", the CA offers no renewal information";
  // Reached when information is offered but the record holds neither a window nor an error; the
  // job line then says nothing about it.
  return "";
}

// Builds the line by appending parts that each bring their own leading ", ", so a part can be
// absent without leaving a stray separator. A disabled job ends right after its name, and jsonOf
// leaves out the same details for it.
std::string jobLine(const JobCheck& job) {
  std::string line = "job " + escapeControl(job.name) + ": ";
  if (!job.enabled) return line + "disabled";
  // With a units error the file states are not printed at all. The error's text is not part of
  // this line; the JSON form carries it as units_error.
  if (job.unitsError.empty()) {
    line += fmt::format("service {}, timer {}", unitFileStateName(job.service.state), timerState(job.timer));
  } else {
    line += "units unknown";
  }
  if (!job.credentials.empty()) {
    std::vector<std::string> vars;
    bool lego = false;
    for (const auto& c : job.credentials) {
      // One variable that is not required is enough to make the whole list count as lego
      // credentials. Those get no "ok" or "missing" verdict, only the list. For example, a
      // required A and an optional B, both without a source, read "A missing" and "B not set",
      // under the heading "lego credentials".
      lego = lego || !c.required;
      vars.push_back(c.source == CredentialSource::Missing
                         ? c.variable + (c.required ? " missing" : " not set")
                         : fmt::format("{} from {}", c.variable, credentialSourceName(c.source)));
    }
    if (lego) line += fmt::format(", lego credentials ({})", fmt::join(vars, ", "));
    else
      line +=
          fmt::format(", credentials {} ({})", job.credentialsAvailable() ? "ok" : "missing", fmt::join(vars, ", "));
  }
  // Independent of the block above: the list of variables may be empty just because it could not
  // be worked out, and this part then gives the reason.
  if (!job.legoVariablesError.empty())
    line += fmt::format(", lego credentials unknown ({})", escapeControl(job.legoVariablesError));
  if (job.webrootState)
    line += fmt::format(", webroot {} ({})", webrootStateName(*job.webrootState), escapeControl(job.webroot));
  // Prints the address of the endpoint, while jsonOf writes the endpoint as e.endpoint and adds
  // the detail.
  for (const auto& e : job.endpoints) line += fmt::format(", endpoint {} {}", e.address, servedStateName(e.state));
  // The clock is read anew for each job, so the phase of the window is the one at the moment its
  // line is built.
  line += renewalInfoLine(job.renewalInfo, SysTime(std::chrono::system_clock::now()));
  if (!job.namesDiffer.empty()) line += ", names differ: " + job.namesDiffer;
  line += installedCopiesLine(job.installed);
  return line;
}

// The line of the program's own units `flush` under `key`: events_flush, certificate_check.
std::string ownUnitsLine(std::string_view key, const EventsFlushCheck& flush) {
  if (!flush.unitsError.empty()) return fmt::format("{}: units unknown", key);
  return fmt::format("{}: service {}, timer {}", key, unitFileStateName(flush.service.state), timerState(flush.timer));
}

// A timer's file and state, and whether systemd starts it (null when systemctl could not tell).
ojson timerJson(const UnitFileCheck& timer) {
  // Three states go into a nullable boolean: Unknown becomes null, Enabled true and NotEnabled
  // false. A reader must therefore not treat null as false.
  ojson enabled =
      timer.enablement == UnitEnablement::Unknown ? ojson(nullptr) : ojson(timer.enablement == UnitEnablement::Enabled);
  return ojson{{"file", timer.file}, {"state", unitFileStateName(timer.state)}, {"enabled", enabled}};
}

// Serves both events_flush and certificate_check. An empty check becomes null here, whereas
// printText leaves its line out.
ojson eventsFlushJson(const std::optional<EventsFlushCheck>& flush) {
  if (!flush) return nullptr;
  return ojson{{"service", {{"file", flush->service.file}, {"state", unitFileStateName(flush->service.state)}}},
               {"timer", timerJson(flush->timer)},
               {"units_error", flush->unitsError.empty() ? ojson(nullptr) : ojson(flush->unitsError)}};
}

// Missing retryOptions must be tested first. The caller passes accepted as false in that case too,
// so without this test an unknown option would read "not accepted".
std::string retryOptionLine(std::string_view option, const LegoCheck& lego, bool accepted, std::string_view instead) {
  if (!lego.retryOptions) return fmt::format("lego_option {}: unknown", option);
  if (accepted) return fmt::format("lego_option {}: accepted", option);
  return fmt::format("lego_option {}: not accepted (retries use {} instead)", option, instead);
}

// What retries of `lego`'s family use in place of 4.x's retry option `option`.
std::string retryInstead(const LegoCheck& lego, std::string_view option) {
  const LegoFamilyTraits& traits = legoFamilyTraits(lego.family.family);
  // For V5 both options lead to the same flag: the wait option is replaced by the flag itself, the
  // other one by that flag "alone". For other families the wait option is replaced by the timeout
  // variables of two providers, and the other option by dnsDisableCp.
  if (lego.family.family == LegoFamily::V5)
    return option == legoarg::propagationWait ? std::string(traits.propagationWaitFlag)
                                              : fmt::format("{} alone", traits.propagationWaitFlag);
  if (option == legoarg::propagationWait)
    return fmt::format("{} or {}", legoPropagationTimeoutVar(Provider::Godaddy),
                       legoPropagationTimeoutVar(Provider::LiquidWeb));
  return std::string(legoarg::dnsDisableCp);
}

// Expects a lego that was found; printText calls it only then. The accounts line is written for V5
// alone, the provider lines for each family.
void printLegoFacts(std::ostream& out, const LegoCheck& lego) {
  if (lego.family.family == LegoFamily::V5) {
    out << "lego_accounts: ";
    // An unset count means the accounts could not be read, which is not the same as zero. It has
    // to be tested before the count is dereferenced.
    if (!lego.lego4Accounts) out << "unknown (" << escapeControl(lego.accountsError) << ")\n";
    else if (*lego.lego4Accounts == 0) out << "none in lego 4's layout\n";
    else
      out << *lego.lego4Accounts << " in lego 4's layout, which lego 5 does not read (run lego --path "
          << escapeControl(lego.legoPath) << " migrate)\n";
  }
  for (const auto& p : lego.providers) {
    // The job names are joined before they are escaped, so one call covers the whole list. A
    // provider used by jobs a and b reads "for jobs a, b", one used by a alone "for job a".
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
  // Version and family are judged apart: a lego that was found but gave no version prints
  // "unknown" and still gets its family in parentheses.
  out << "lego_version: " << (lego.version.empty() ? "unknown" : lego.version);
  if (lego.found)
    out << " (" << legoFamilyName(lego.family.family) << ", " << legoFamilySourceName(lego.family.source) << ")";
  out << "\n";
  // False stands for both "not accepted" and "not known" here; retryOptionLine tells them apart by
  // looking at retryOptions again. The test on the left keeps an empty optional from being
  // dereferenced.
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
  // No line is written when the check has no mail part; jsonOf writes null for the same case.
  if (const auto& mail = check.mail)
    out << "sendmail_path: " << (mail->found ? "ok (" : "missing (") << escapeControl(mail->sendmailPath) << ")\n";
  for (const auto& t : check.targets) {
    out << "event_target " << escapeControl(t.name) << ": ";
    // Disabled is tested first, so a disabled mail target does not show its address. The secret
    // file's state is printed only for enabled targets that are not mail, the same condition
    // jsonOf uses for secret_file_state.
    if (!t.enabled) out << "disabled\n";
    else if (t.mail) out << "mail (" << escapeControl(t.url) << ")\n";
    else out << "secret file " << secretFileStateName(t.state) << " (" << escapeControl(t.secretFile) << ")\n";
  }
}

// Gives an empty array, not null, when there are no providers. The detail is passed on for every
// state that has one, while the text form prints it for Unknown only.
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

// Mirrors printText as data, mostly with null where something is unset or unknown. The stored jobs
// are used just for their count; what is said of each job comes from check.jobs.
ojson jsonOf(const std::string& configPath, const AppConfig& cfg, std::span<const JobConfig> stored, bool legoFound,
             const HostCheck& check, const std::vector<std::string>& problems) {
  const LegoCheck& lego = check.lego;
  // Stays null when the options could not be found out, so that "unknown" is not read as two
  // options that are both refused.
  ojson retry = nullptr;
  if (lego.retryOptions)
    retry = ojson{{"propagation_wait", lego.retryOptions->propagationWait},
                  {"propagation_disable_ans", lego.retryOptions->propagationDisableAns}};
  ojson jobs = ojson::array();
  for (const auto& job : check.jobs) {
    ojson j{{"name", job.name}, {"enabled", job.enabled}, {"provider", job.provider}};
    // A disabled job keeps name, enabled and provider and has none of the keys below, so readers
    // must look at "enabled" before they expect them.
    if (job.enabled) {
      j["service"] = ojson{{"file", job.service.file}, {"state", unitFileStateName(job.service.state)}};
      j["timer"] = timerJson(job.timer);
      // Unlike the text line, the object still holds service and timer when there is an error.
      // Their states mean something only while units_error is null.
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
      j["renewal_window"] = job.renewalInfo
                                ? renewalInfoToJson(*job.renewalInfo, SysTime(std::chrono::system_clock::now()))
                                : ojson(nullptr);
      j["names_differ"] = job.namesDiffer.empty() ? ojson(nullptr) : ojson(job.namesDiffer);
      ojson installed = ojson::array();
      // Both "ok" and "problem" derive from the same string, so they cannot disagree: an empty
      // problem gives true and null.
      for (const auto& c : job.installed)
        installed.push_back(ojson{{"kind", c.kind},
                                  {"path", c.path},
                                  {"ok", c.problem.empty()},
                                  {"problem", c.problem.empty() ? ojson(nullptr) : ojson(c.problem)}});
      j["installed"] = std::move(installed);
      // Set first so that the key is present even when no entry of lego.providers matches the
      // job's provider.
      j["lego_provider"] = nullptr;
      for (const auto& p : lego.providers)
        if (providerName(p.provider) == job.provider) j["lego_provider"] = legoProviderStateName(p.state);
    }
    jobs.push_back(std::move(j));
  }
  ojson targets = ojson::array();
  for (const auto& t : check.targets) {
    ojson j{{"name", t.name}, {"enabled", t.enabled}, {"secret_file", t.secretFile}};
    // The key is left out, not null, for disabled and mail targets. The "mail" key below depends
    // on the kind of target alone, so a disabled mail target has it too.
    if (t.enabled && !t.mail) j["secret_file_state"] = secretFileStateName(t.state);
    if (t.mail) j["mail"] = t.url;
    targets.push_back(std::move(j));
  }
  // The "found" under lego_bin is the command's own result, while family and family_source go by
  // the check's lego.found. The post hook's command is written even when empty, where the text
  // form says "none".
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
      {"sendmail",
       check.mail ? ojson{{"path", check.mail->sendmailPath}, {"found", check.mail->found}} : ojson(nullptr)},
      {"warnings", problems},
  };
}

// The CA of the jobs that name none, and where the setting came from.
std::string acmeServerLine(const AppConfig& cfg) {
  const SettingOrigin origin = cfg.originOf("acme_server");
  // A value from the environment is named by its variable, which tells the user what to change;
  // other origins go by the general name of their source.
  const std::string_view source =
      origin.source == SettingSource::Environment ? origin.variable : settingSourceName(origin.source);
  if (cfg.global.acmeServer.empty())
    return fmt::format("acme_server: none ({}; lego's own default, Let's Encrypt's production directory)", source);
  return fmt::format("acme_server: {} ({})", escapeControl(cfg.global.acmeServer), source);
}

}  // namespace

std::unique_ptr<Command> newDoctorCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("doctor", "Validate local acmewright configuration");
  cmd->example = "  acmewright doctor\n  acmewright doctor --json";
  cmd->args = ArgRule::none();
  // Shared with the run handler, which copies the pointer: the flag writes into this object after
  // newDoctorCommand has returned.
  auto o = std::make_shared<DoctorOptions>();
  cmd->flag("json", o->asJson, "print the report as one JSON object");
  // The one command whose load failures read as they stand: it reports on the configuration it was given.
  cmd->run = withSession(
      opts, Needs::Jobs, LoadFailure::AsIs, [&opts, o](Session& session, const Args&, CommandIo& io) -> Result<void> {
        const AppConfig& cfg = session.cfg;
        // Text output starts before the path check, so these two lines are already written if the
        // check fails. In JSON mode nothing is written until the whole object is ready.
        if (!o->asJson) {
          io.out << "config: " << opts.cfgPath << "\n";
          io.out << "state_db: " << cfg.global.stateDb << "\n";
        }
        TRY(checkStateDbPath(cfg));
        // Looked up once and handed on to checkHost and jsonOf, so that the lego_bin line, the
        // check and the JSON object agree.
        const bool legoFound = legoBinFound(cfg);
        if (!o->asJson) {
          io.out << (legoFound ? "lego_bin: ok (" : "lego_bin: missing (") << cfg.global.legoBin << ")\n";
          io.out << "jobs: " << session.jobs.size() << "\n";
          io.out << "events: local spool\n";
          io.out << acmeServerLine(cfg) << "\n";
        }
        HostCheck check = checkHost(opts.cfgPath, cfg, session.jobs, session.db, legoFound);
        auto problems = hostProblems(check);
        if (o->asJson) return writeJson(io.out, jsonOf(opts.cfgPath, cfg, session.jobs, legoFound, check, problems));
        printText(io.out, check);
        // Problems do not make the command fail: it returns success after printing them. In JSON
        // mode they are in the object and this loop is not reached.
        for (const auto& p : problems) io.err << "WARN: " << escapeControl(p) << "\n";
        return {};
      });
  return cmd;
}

}  // namespace aw
