#include "run/run_job.hpp"

#include <filesystem>

#include <fmt/ranges.h>

#include "sys/env.hpp"
#include "base/strings.hpp"
#include "lego/accounts.hpp"
#include "run/credentials.hpp"
#include "run/interrupted_runs.hpp"
#include "domain/identifier.hpp"
#include "domain/challenge_listen.hpp"
#include "domain/job_rules.hpp"
#include "domain/certificate_names.hpp"
#include "lego/leaf_certificate.hpp"
#include "lego/lego.hpp"
#include "lego/lego_probe.hpp"
#include "lego/lego_ca_options.hpp"
#include "run/job_eab.hpp"
#include "run/hooks.hpp"
#include "run/install_copies.hpp"
#include "run/output_capture.hpp"
#include "run/renew_retries.hpp"
#include "run/run_summary.hpp"
#include "tls/served_verify.hpp"
#include "lego/renew_staging.hpp"
#include "run/resolvers.hpp"
#include "domain/job_state.hpp"
#include "domain/renew_decision.hpp"
#include "domain/renew_policy.hpp"
#include "events/run_event.hpp"
#include "store/deployments.hpp"
#include "store/runs.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"
#include "domain/renewal_info.hpp"
#include "lego/forced_renewal.hpp"
#include "store/renewal_info.hpp"

namespace aw {

namespace {

// Marks a check before lego that fails for a reason of the host (credentials
// not installed, an account lego cannot read) rather than of the job's own
// fields: under a timer such a failure must reach the history and the events.
const Sentinel errHostCheck{"host check failed"};

// `err` marked as a failure of the host.
Error hostCheckFailure(Error err) { return std::move(err.with(errHostCheck)); }

std::string joinDomains(const std::vector<std::string>& domains) {
  std::string out;
  for (const auto& d : domains) out += (out.empty() ? "" : ", ") + d;
  return out;
}

// lego 5 does not read an account whose key lies where lego 4 keeps it: it
// would register a new one, and `lego migrate` could no longer move the old
// one (it skips an account that lego 5 has written). So a job whose account
// is in that layout is refused before lego runs.
Result<void> checkAccountLayout(LegoFamily family, const std::string& legoPath, const std::string& serverDir,
                                const std::string& email, const std::string& jobName) {
  if (family != LegoFamily::V5) return {};
  auto dir = findAcmeAccount(legoPath, serverDir, email);
  // An account directory that cannot be read fails the run right after, in effectiveJobAction.
  if (!dir || !*dir) return {};
  // lego names the directory after the account; an address in another letter case finds it too.
  if (!accountKeyOnlyInLego4Layout(**dir, std::filesystem::path(**dir).filename().string())) return {};
  return fail(
      "job {}: the ACME account {} is in lego 4's layout, which lego 5 does not read: run lego --path {} "
      "migrate first",
      jobName, email, legoPath);
}

// IP address identifiers came with lego 4.11: a lego of the oldest family
// must name a release from 4.11 on (Debian 12's 4.9.1 names none).
Result<void> checkLegoTakesIpAddresses(const Runner& r, LegoFamily family, const std::string& jobName) {
  if (family != LegoFamily::V4Before419) return {};
  TRY_ASSIGN(LegoIdentity identity, identifyLego(r.settings().legoBin, r.context()));
  if (legoReleaseAtLeast(identity.version, 4, 11)) return {};
  // Debian's builds print "lego version dev ...": no release to go by.
  const bool named = legoReleaseAtLeast(identity.version, 0, 0);
  return fail("job {}: IP address identifiers need lego 4.11 or later, and {} is {}{}", jobName,
              escapeControl(r.settings().legoBin),
              identity.version.empty() ? std::string("a lego that names no version") : quote(identity.version),
              named || identity.version.empty() ? "" : ", which names no release (Debian 12's 4.9.1 prints so)");
}

// What runJob has worked out before anything is recorded.
struct PreparedRun {
  Provider provider = Provider::Http;
  std::vector<std::string> domains;
  LegoAction effectiveAction = LegoAction::Run;
  std::vector<std::string> globalArgs;
  std::vector<std::string> actionArgs;
  LegoRenewTarget target;
  std::string certificateFile;  // the job's .crt
  std::string leafBefore;       // the hash of its leaf before the run; empty when there is none
  PostHookOn postHookOn = PostHookOn::Success;
  std::string thresholdLog;   // what the run log says of a threshold from the lifetime; empty for fixed days
  std::string reissueLog;     // what the run log says of a renewal issued anew; empty when there is none
  std::string renewNowLog;    // what the run log says of a renewal made now whatever the threshold; empty when none
  std::string decisionLog;    // what the run log says of days given to lego to match the decision; empty when none
  std::string windowLog;      // what the run log says of a renewal the CA's window asks for; empty when none
  EnvVars env;                // what the job's lego gets on top of its provider's variables (EAB)
  bool namesChanged = false;  // the current certificate is for other names than the job's
  std::string namesLog;       // what the run log says of that; empty when the names agree
};

// The leaf of the job's certificate `file`; nullopt when there is none or it cannot be read (lego reports that itself).
std::optional<LeafCertificate> currentLeaf(const std::string& file) {
  auto leaf = readLeafCertificate(file);
  if (!leaf) return std::nullopt;
  return std::move(*leaf);
}

// The renewal threshold of `job` under `settings` for its certificate
// `current`, and the run log's words about it when it comes from the lifetime.
std::pair<int64_t, std::string> renewThreshold(const RunSettings& settings, const JobConfig& job, RenewWindow window,
                                               const std::optional<LeafCertificate>& current) {
  const int64_t fixedDays = fixedRenewDays(job.days, settings.renewDays);
  std::optional<std::chrono::seconds> lifetime;
  if (current && current->error.empty()) lifetime = current->lifetime();
  const int64_t days = renewThresholdDays(window, fixedDays, lifetime);
  if (window != RenewWindow::Lifetime) return {days, ""};
  if (!lifetime || lifetime->count() <= 0)
    return {days, fmt::format("renew_window=lifetime renew_days={} reason=no_certificate", days)};
  return {days, fmt::format("renew_window=lifetime lifetime_seconds={} renew_days={}", lifetime->count(), days)};
}

// The checks and argument building that precede the reservation, in their order.
Result<PreparedRun> prepareRun(Runner& r, LegoAction action, const JobConfig& job, LegoFamily family,
                               const RunFlags& flags) {
  const RunSettings& settings = r.settings();
  std::string name = trim(job.name);
  if (name.empty()) return fail("job missing name");
  if (!fullMatch(name, jobPatterns().name)) return fail("job {}: invalid job name", escapeControl(job.name));
  if (!job.domains || job.domains->empty()) return fail("job {}: no domains", job.name);

  PreparedRun p;
  p.provider = job.provider;
  if (auto creds = checkProviderCredentials(p.provider, job.name, r.credentials()); !creds)
    return fail(hostCheckFailure(std::move(creds).error()));

  TRY_ASSIGN(std::string email, jobAccountEmail(settings, job));

  auto domains = normalizeDomains(*job.domains);
  if (!domains) return failWrap(std::move(domains).error(), "job {}", job.name);
  p.domains = std::move(*domains);
  TRY(checkIdentifierKinds(job.name, p.provider, p.domains));
  if (hasIpIdentifier(p.domains)) TRY(checkLegoTakesIpAddresses(r, family, job.name));
  TRY(checkExtraArgs(job));
  std::vector<std::string> extra = job.extraArgs.value_or(std::vector<std::string>{});

  // The CA: where the account lives, what --server lego gets, and its external account binding.
  if (auto one = checkOneServer(job.name, job.server, extra); !one) return fail(std::move(one).error());
  const std::string serverDir = legoAccountsServerDir(acmeDirectoryUrl(job.server, settings.acmeServer, extra));
  if (auto layout = checkAccountLayout(family, settings.legoPath, serverDir, email, job.name); !layout)
    return fail(hostCheckFailure(std::move(layout).error()));
  auto effective = effectiveJobAction(action, settings.legoPath, serverDir, email, name);
  if (!effective) return failWrap(std::move(effective).error(), "job {}", job.name);
  p.effectiveAction = *effective;

  LegoJobOptions opts{settings.legoPath, name, email, p.provider, "", {}, p.domains, extra, {}};
  {
    TRY_ASSIGN(bool registered, acmeAccountExists(settings.legoPath, serverDir, email));
    auto eab = jobEabForRun(r.db(), settings.secretKeyFile, family, job, registered);
    if (!eab) return fail(hostCheckFailure(std::move(eab).error()));
    opts.caArgs = legoCaGlobalArgs(legoServerToPass(job.server, settings.acmeServer, extra), job.keyType);
    opts.caArgs.insert(opts.caArgs.end(), eab->args.begin(), eab->args.end());
    p.env = std::move(eab->env);
  }
  TRY(checkHttpWebroot(job));
  if (p.provider == Provider::Http) {
    opts.webroot = job.httpWebroot;
    opts.httpListen = trim(job.httpListen);
  } else if (p.provider == Provider::Tls) {
    opts.tlsListen = effectiveTlsListen(job.tlsListen);
  } else {
    auto resolvers =
        resolversForJob(job.dnsResolvers.value_or(std::vector<std::string>{}), p.domains.front(), r.context());
    if (!resolvers) return failWrap(std::move(resolvers).error(), "job {}", job.name);
    opts.resolvers = std::move(*resolvers);
  }
  p.globalArgs = legoGlobalArgs(opts, family);
  CertificateOnDisk certificate =
      legoCertificateExists(settings.legoPath, name) ? CertificateOnDisk::Present : CertificateOnDisk::Absent;

  const RenewWindow window = jobRenewWindow(job.renewWindow, settings.renewWindow);
  p.postHookOn = jobPostHookOn(job.postHookOn, settings.postHookOn);
  p.certificateFile = legoCertificateFile(settings.legoPath, name, ".crt");
  // A first issue cut short (a full disk) leaves a certificate file that lego
  // cannot renew from, and would fail every renewal after it: such a job is
  // issued anew instead.
  if (p.effectiveAction == LegoAction::Renew) {
    std::string_view reason = unrenewableReason(inspectCertificateFile(p.certificateFile));
    if (!reason.empty()) {
      p.effectiveAction = LegoAction::Run;
      p.reissueLog = fmt::format("certificate_file={} reason={}", quote(p.certificateFile), reason);
    }
  }
  std::optional<LeafCertificate> before = currentLeaf(p.certificateFile);
  if (before) p.leafBefore = before->sha256;
  // A renewal due now whatever the threshold says is made the way lego's
  // family obtains a certificate where one exists: lego 4's `run` always
  // obtains one, lego 5's `run` with --renew-force.
  if (p.effectiveAction == LegoAction::Renew) {
    auto now = renewNowReasonFor(r.db(), flags, job, p.leafBefore);
    if (!now) return failWrap(std::move(now).error(), "job {}: read revoked certificates", job.name);
    if (*now) {
      p.effectiveAction = LegoAction::Run;
      p.renewNowLog = fmt::format("reason={}", renewNowReason(**now));
    }
  }
  // A certificate for other names than the job's is replaced whatever the
  // threshold says. lego 4's renew would put the old names back, so it is
  // issued anew; lego 5 sees the difference and renews at once by itself.
  if (before && before->error.empty() && !before->names.empty()) {
    NameDifference diff = compareCertificateNames(p.domains, before->names);
    if (!diff.empty()) {
      p.namesChanged = true;
      p.namesLog = fmt::format("names_differ={} event=names_changed", quote(nameDifferenceText(diff)));
      if (p.effectiveAction == LegoAction::Renew && family != LegoFamily::V5) p.effectiveAction = LegoAction::Run;
    }
  }
  auto [days, thresholdLog] = renewThreshold(settings, job, window, before);
  // lego counts in whole days: acmewright decides to the second, and lego is
  // given the days that make it decide the same.
  if (p.effectiveAction == LegoAction::Renew && before && before->error.empty() && before->lifetime().count() > 0) {
    const int64_t nowSeconds = std::chrono::duration_cast<std::chrono::seconds>(r.now().time_since_epoch()).count();
    const RenewDecision d =
        decideRenewal(std::chrono::seconds(before->notAfter - nowSeconds),
                      renewThresholdSeconds(window, fixedRenewDays(job.days, settings.renewDays), before->lifetime()),
                      days, family == LegoFamily::V5 ? LegoDaysRule::BeforeEnd : LegoDaysRule::WholeDaysLeft);
    if (d.adjusted) {
      p.decisionLog = fmt::format("due={} seconds_left={} threshold_seconds={} renew_days={} lego_days={}", d.due,
                                  d.left.count(), d.threshold.count(), days, d.legoDays);
      days = d.legoDays;
    }
  }
  // Only a renewal reads the threshold.
  if (p.effectiveAction == LegoAction::Renew) p.thresholdLog = std::move(thresholdLog);
  p.actionArgs = legoActionArgs(p.effectiveAction, days, family, certificate);
  std::vector<std::string> commandOptions = legoCommandOptionArgs(job, p.effectiveAction);
  p.actionArgs.insert(p.actionArgs.end(), commandOptions.begin(), commandOptions.end());
  if (p.effectiveAction == LegoAction::Renew) {
    // The CA's renewal window, as the last check stored it, is one input of
    // the decision: once the moment chosen inside it has passed, the
    // certificate is renewed whatever the threshold says.
    auto stored = readRenewalInfo(r.db(), job.id);
    const std::optional<RenewalInfoRecord> caWindow = stored ? std::move(*stored) : std::nullopt;
    const bool renewByWindow = renewalRequestedByWindow(caWindow, p.leafBefore, r.now());
    if (renewByWindow) {
      p.actionArgs = legoForcedRenewalArgs(std::move(p.actionArgs), family);
      p.windowLog = fmt::format("window_start={} window_end={} chosen_at={}",
                                formatTime(std::chrono::floor<std::chrono::seconds>(caWindow->window->start)),
                                formatTime(std::chrono::floor<std::chrono::seconds>(caWindow->window->end)),
                                formatTime(std::chrono::floor<std::chrono::seconds>(*caWindow->chosenAt)));
    }
  }
  p.target = LegoRenewTarget{settings.legoPath, name, p.domains.front()};
  return p;
}

// Records the outcome of a reserved run exactly once and spools its event.
class RunRecorder {
public:
  RunRecorder(Runner& r, JobState state, std::string prefix, std::chrono::steady_clock::time_point started)
      : m_r(r), m_state(std::move(state)), m_prefix(std::move(prefix)), m_started(started) {}

  // Records the run as ended with `success` (else `failure`) and `outcome`;
  // `certificate` is the job's certificate after the run, for the event.
  void finish(bool success, const Error* failure, RunOutcomeKind outcome,
              const std::optional<LeafCertificate>& certificate) {
    m_state.finishedAt = utcTime(m_r.now());
    // Measured on the monotonic clock: a step of the wall clock during the run
    // (a time sync) must not make the duration wrong or negative.
    m_state.durationSeconds = std::chrono::duration_cast<std::chrono::seconds>(m_r.monotonicNow() - m_started).count();
    m_state.success = success;
    m_state.error = failure ? failure->text() : "";
    m_state.outcome = success ? outcome : RunOutcomeKind::Failed;
    if (auto w = recordFinish(certificate); !w) {
      m_nonFatal.push_back({"state_write", std::move(w).error()});
      return;
    }
    m_r.log(
        fmt::format("{} success={} duration_seconds={} event=run_finish", m_prefix, success, m_state.durationSeconds));
  }

  // Adds a failure of `op` that does not fail the run.
  void addNonFatal(std::string op, Error err) { m_nonFatal.push_back({std::move(op), std::move(err)}); }

  // Logs the non-fatal failures of a successful run.
  void reportNonFatal() const {
    if (m_nonFatal.empty()) return;
    m_r.log(fmt::format("{} event=run_complete_with_errors non_fatal_count={}", m_prefix, m_nonFatal.size()));
    for (const auto& nf : m_nonFatal)
      m_r.log(fmt::format("{} non_fatal_error op={} error={}", m_prefix, nf.op, nf.err.text()));
  }

private:
  // The run's final record and its event, in one commit that waits for the
  // disk (and so also makes the reservation, written without waiting,
  // durable). An event that cannot be spooled leaves the record to commit.
  Result<void> recordFinish(const std::optional<LeafCertificate>& certificate) {
    (void)strictCommitSync(m_r.db());
    TRY_ASSIGN(const Database* db, m_r.db().conn());
    TRY_ASSIGN(auto tx, Transaction::begin(*db));
    TRY(finishJobRun(m_r.db(), m_state));
    std::optional<RunCertificate> onDisk;
    if (certificate) {
      onDisk = RunCertificate{certificate->sha256, {}};
      if (certificate->error.empty()) onDisk->notAfter = SysTime(std::chrono::seconds(certificate->notAfter));
    }
    auto spooled = [&]() -> Result<void> {
      TRY_ASSIGN(auto eventTx, Transaction::begin(*db));
      TRY(enqueueRunEvent(m_r.db(), m_state, onDisk));
      return eventTx.commit();
    }();
    if (!spooled) m_nonFatal.push_back({"event_spool", std::move(spooled).error()});
    return tx.commit();
  }

  Runner& m_r;
  JobState m_state;
  std::string m_prefix;
  std::chrono::steady_clock::time_point m_started;
  std::vector<NonFatalError> m_nonFatal;
};

}  // namespace

Result<std::string> jobAccountEmail(const RunSettings& settings, const JobConfig& job) {
  std::string email = trim(job.email);
  if (email.empty()) email = trim(settings.defaultEmail);
  if (email.empty()) email = getenv("ACMEWRIGHT_EMAIL", getenv("EMAIL", ""));
  if (email.empty()) return fail("job {}: missing email", job.name);
  // Whichever source it came from, the address becomes a path element below
  // lego's accounts directory.
  if (auto valid = validateEmail(email); !valid) return failWrap(std::move(valid).error(), "job {}", job.name);
  return email;
}

Result<LegoAction> effectiveJobAction(LegoAction action, const std::string& legoPath, const std::string& serverDir,
                                      const std::string& email, const std::string& certName) {
  if (action != LegoAction::Renew) return action;
  TRY_ASSIGN(bool account, acmeAccountExists(legoPath, serverDir, email));
  if (account && legoCertificateExists(legoPath, certName)) return LegoAction::Renew;
  return LegoAction::Run;
}

namespace {

// A new certificate is in place only when every endpoint of the job serves
// it: a post hook that reloaded the wrong service, or a reload that kept the
// old configuration, would otherwise pass for a renewal. An unchanged
// certificate is not asked for again.
Result<void> verifyServed(Runner& r, const JobConfig& job, const std::vector<std::string>& domains,
                          const LeafCertificate& after, const std::string& prefix) {
  r.log(fmt::format("{} endpoints={} event=verify_served", prefix, quote(joinDomains(*job.verify))));
  TRY(verifyServedCertificate(*job.verify, domains, after.sha256,
                              std::chrono::seconds(r.settings().verifyTimeoutSeconds), r.waits()));
  r.log(fmt::format("{} event=served_verified", prefix));
  return {};
}

// Records `err`, a host check that failed before lego started, as a failed
// run of `job` with `action` and spools its event, so that a timer's run that
// could not start is heard of like one that failed. A row that cannot be
// reserved is logged: the command still fails with `err`.
void recordFailedHostCheck(Runner& r, LegoAction action, const JobConfig& job, const Error& err) {
  JobState state;
  state.jobId = job.id;
  state.jobName = job.name;
  state.action = action;
  state.provider = job.provider;
  auto domains = normalizeDomains(job.domains.value_or(std::vector<std::string>{}));
  state.domains = domains ? std::move(*domains) : job.domains.value_or(std::vector<std::string>{});
  state.startedAt = utcTime(r.now());
  const auto started = r.monotonicNow();
  auto runId = startJobRun(r.db(), state);
  if (!runId) {
    r.log(fmt::format("job={} non_fatal_error op=state_write error={}", quote(job.name), runId.error().text()));
    return;
  }
  state.runId = *runId;
  std::string prefix =
      fmt::format("run_id={} job={} action={}", state.runId, quote(job.name), legoActionName(state.action));
  RunRecorder recorder(r, std::move(state), prefix, started);
  const std::string certificateFile = legoCertificateFile(r.settings().legoPath, trim(job.name), ".crt");
  recorder.finish(false, &err, RunOutcomeKind::Failed, currentLeaf(certificateFile));
  recorder.reportNonFatal();
}

// What a hook of `job` is told, `outcome` being the run's word (empty before
// lego) and `certificate` the job's certificate as it stands.
HookContext hookContext(const Runner& r, const JobConfig& job, const PreparedRun& p, std::string_view outcome,
                        const std::optional<LeafCertificate>& certificate) {
  const std::string& legoPath = r.settings().legoPath;
  const std::string name = trim(job.name);
  HookContext c;
  c.job = job.name;
  c.domains = p.domains;
  c.outcome = outcome;
  c.certFile = p.certificateFile;
  c.keyFile = legoCertificateFile(legoPath, name, ".key");
  c.issuerFile = legoCertificateFile(legoPath, name, ".issuer.crt");
  // lego's .crt holds the certificate followed by its issuer's.
  c.fullchainFile = p.certificateFile;
  c.certificate = certificate;
  useInstalledCopies(c, job);
  return c;
}

// Installs the copies of `job`'s certificate `leaf` when what was last
// installed differs (another leaf, changed settings, a copy gone); true when it did.
Result<bool> installCopiesIfNeeded(Runner& r, const JobConfig& job, const std::string& leaf, const std::string& prefix,
                                   RunRecorder& recorder) {
  if (leaf.empty() || !job.installs || job.installs->empty()) return false;
  const std::string wanted = installRecord(job, leaf);
  std::string last;
  if (auto read = readInstalledRecord(r.db(), job.id); read) last = std::move(*read);
  else recorder.addNonFatal("state_read", std::move(read).error());
  if (last == wanted && jobCopiesPresent(job)) return false;
  auto clearRecord = [&] {
    if (auto w = recordInstalled(r.db(), job.id, ""); !w) recorder.addNonFatal("state_write", std::move(w).error());
  };
  auto pem = readLegoCertificatePem(legoFilesOf(r.settings().legoPath, trim(job.name)));
  if (!pem) {
    clearRecord();
    return failWrap(std::move(pem).error(), "job {}: install copies", job.name);
  }
  if (auto done = installJobCopies(job, *pem); !done) {
    clearRecord();
    r.log(fmt::format("{} event=install_failed error={}", prefix, quote(done.error().text())));
    return fail(std::move(done).error());
  }
  r.log(fmt::format("{} event=installed copies={}", prefix, quote(installedCopiesText(job))));
  if (auto w = recordInstalled(r.db(), job.id, wanted); !w) recorder.addNonFatal("state_write", std::move(w).error());
  return true;
}

// Runs the post hook and asks the endpoints after lego, as `outcome` and the
// job's deployment records call for, and records how far each got. A run
// whose certificate did not change still finishes what an earlier run left
// undone for it (a hook that failed, endpoints that served another), and then
// its `outcome` becomes `deployed`. A record that cannot be written fails no run.
Result<void> deployCertificate(Runner& r, const JobConfig& job, const PreparedRun& p, RunOutcomeKind& outcome,
                               const std::optional<LeafCertificate>& after, const std::string& prefix,
                               RunRecorder& recorder) {
  const bool changed = outcome == RunOutcomeKind::Issued || outcome == RunOutcomeKind::Renewed;
  const std::string leaf = after ? after->sha256 : "";
  JobDeployment records;
  if (auto read = readJobDeployment(r.db(), job.id); read) records = std::move(*read);
  else recorder.addNonFatal("state_read", std::move(read).error());
  auto record = [&](auto write, std::string_view value) {
    if (leaf.empty()) return;
    if (auto w = write(r.db(), job.id, value); !w) recorder.addNonFatal("state_write", std::move(w).error());
  };
  bool finishedEarlier = false;

  // The installed copies come first: the hook reloads what reads them. A
  // failed install is a failed deployment: the next run installs again.
  bool installedNow = false;
  if (auto installed = installCopiesIfNeeded(r, job, leaf, prefix, recorder); !installed) {
    record(recordDeployedLeaf, kDeploymentUnfinished);
    return fail(std::move(installed).error());
  } else {
    installedNow = *installed;
  }

  const std::string hook = effectivePostHook(job, r.settings().postHook);
  const bool hookUnfinished = !changed && (deploymentUnfinished(records.deployed, leaf) || installedNow);
  if (!trim(hook).empty() && !postHookRuns(p.postHookOn, outcome) && !hookUnfinished) {
    r.log(fmt::format("{} event=post_hook_skipped reason={}", prefix, runOutcomeName(outcome)));
  } else if (!trim(hook).empty()) {
    if (hookUnfinished) r.log(fmt::format("{} event=post_hook_unfinished", prefix));
    const RunOutcomeKind told = hookUnfinished ? RunOutcomeKind::Deployed : outcome;
    auto h = runHook(r, "post", hook, hookContext(r, job, p, runOutcomeName(told), after), prefix);
    if (!h) {
      // What the endpoints serve is not known either until the hook has done its work.
      record(recordDeployedLeaf, kDeploymentUnfinished);
      if (job.verify && !job.verify->empty()) record(recordServedLeaf, kDeploymentUnfinished);
      // An interruption is not the hook's failure: the run records it as it is.
      if (h.error().is(errInterrupted)) return fail(std::move(h).error());
      return fail(wrap(fmt::format("job {} post-hook failed", job.name), std::move(h).error()));
    }
    record(recordDeployedLeaf, leaf);
    finishedEarlier = hookUnfinished;
  }

  // A new certificate is in place only when every endpoint serves it; an
  // unchanged one is asked for again only when it was not proved served.
  const bool hasEndpoints = job.verify && !job.verify->empty();
  // A hook that finished an earlier deployment is what makes the endpoints serve it.
  const bool servedUnfinished = !changed && (deploymentUnfinished(records.served, leaf) || finishedEarlier);
  if (hasEndpoints && after && (changed || servedUnfinished)) {
    if (servedUnfinished) r.log(fmt::format("{} event=verify_unfinished", prefix));
    if (auto served = verifyServed(r, job, p.domains, *after, prefix); !served) {
      record(recordServedLeaf, kDeploymentUnfinished);
      return served;
    }
    record(recordServedLeaf, leaf);
    finishedEarlier = finishedEarlier || servedUnfinished;
  }
  if (finishedEarlier) outcome = RunOutcomeKind::Deployed;
  return {};
}

}  // namespace

Result<void> runJob(Runner& r, LegoAction action, const JobConfig& job, LegoFamily family, const RunFlags& flags) {
  auto prepared = prepareRun(r, action, job, family, flags);
  if (!prepared) {
    if (prepared.error().is(errHostCheck)) recordFailedHostCheck(r, action, job, prepared.error());
    return fail(std::move(prepared).error());
  }
  PreparedRun p = std::move(*prepared);
  // Asked to stop before anything was recorded: nothing to record.
  if (auto stop = r.context().err()) return fail(*stop);

  JobState state;
  state.jobId = job.id;
  state.jobName = job.name;
  state.action = p.effectiveAction;
  state.provider = p.provider;
  state.domains = p.domains;
  state.startedAt = utcTime(r.now());
  const auto started = r.monotonicNow();
  // The reservation need not wait for the disk: the final record's commit
  // flushes it too, and a power loss before then loses a run whose end was
  // never recorded either. The log is left for the next run to append to.
  (void)relaxCommitSync(r.db());
  (void)keepLogOnClose(r.db());
  // The owner tells a later run whether this one is still going.
  auto runId = startJobRun(r.db(), state, currentRunOwner());
  if (!runId) return failWrap(std::move(runId).error(), "job {}: reserve run state", job.name);
  state.runId = *runId;

  std::string prefix =
      fmt::format("run_id={} job={} action={}", state.runId, quote(job.name), legoActionName(p.effectiveAction));
  r.log(fmt::format("{} provider={} domains={} event=run_start", prefix, providerName(p.provider),
                    quote(joinDomains(p.domains))));
  if (!p.reissueLog.empty()) r.log(fmt::format("{} {} event=renew_as_issue", prefix, p.reissueLog));
  if (!p.renewNowLog.empty()) r.log(fmt::format("{} {} event=renew_now", prefix, p.renewNowLog));
  if (!p.thresholdLog.empty()) r.log(fmt::format("{} {} event=renew_threshold", prefix, p.thresholdLog));
  if (!p.decisionLog.empty()) r.log(fmt::format("{} {} event=renew_decision", prefix, p.decisionLog));
  if (!p.windowLog.empty()) r.log(fmt::format("{} {} event=renew_by_window", prefix, p.windowLog));
  if (!p.namesLog.empty()) r.log(fmt::format("{} {}", prefix, p.namesLog));
  RunRecorder recorder(r, std::move(state), prefix, started);

  // The job's pre hook (stopping a service that holds port 80, say) runs
  // before lego; when it fails, lego is not started.
  if (!trimView(job.preHook).empty()) {
    const std::optional<LeafCertificate> current = currentLeaf(p.certificateFile);
    if (auto pre = runHook(r, "pre", job.preHook, hookContext(r, job, p, "", current), prefix); !pre) {
      Error err = pre.error().is(errInterrupted)
                      ? std::move(pre).error()
                      : wrap(fmt::format("job {} pre-hook failed", job.name), std::move(pre).error());
      recorder.finish(false, &err, RunOutcomeKind::Failed, current);
      return fail(std::move(err));
    }
  }
  LegoInvocation invocation{std::move(p.globalArgs),
                            std::move(p.actionArgs),
                            p.effectiveAction,
                            p.provider,
                            prefix,
                            std::move(p.target),
                            family,
                            nullptr,
                            std::move(p.env)};
  if (auto lego = runLegoWithRenewRetries(r, invocation); !lego) {
    recorder.finish(false, &lego.error(), RunOutcomeKind::Failed, currentLeaf(p.certificateFile));
    return lego;
  }
  const std::optional<LeafCertificate> after = currentLeaf(p.certificateFile);
  // lego can end with 0 and still leave no certificate behind (a full disk, a
  // wrapper that swallowed the failure): an issue without one has failed.
  if (p.effectiveAction == LegoAction::Run && inspectCertificateFile(p.certificateFile) != CertificateFileKind::Other) {
    Error err(
        fmt::format("job {}: lego exited 0 but left no certificate at {}", job.name, escapeControl(p.certificateFile)));
    recorder.finish(false, &err, RunOutcomeKind::Failed, after);
    return fail(std::move(err));
  }
  RunOutcomeKind outcome = decideRunOutcome(true, p.leafBefore, after ? after->sha256 : "");
  // A certificate for the job's new names is a new certificate, not a renewal of the old one.
  if (p.namesChanged && outcome == RunOutcomeKind::Renewed) outcome = RunOutcomeKind::Issued;
  if (flags.replacing && outcome == RunOutcomeKind::Renewed) outcome = RunOutcomeKind::Issued;
  if (auto deployed = deployCertificate(r, job, p, outcome, after, prefix, recorder); !deployed) {
    recorder.finish(false, &deployed.error(), RunOutcomeKind::Failed, after);
    return fail(std::move(deployed).error());
  }
  recorder.finish(true, nullptr, outcome, after);
  recorder.reportNonFatal();
  const std::string name = trim(job.name);
  r.addSummary(runSummaryLine(
      RunSummary{job.name, std::string(runOutcomeName(outcome)), p.certificateFile,
                 legoCertificateFile(r.settings().legoPath, name, ".key"), after, installedCopiesText(job)},
      r.now()));
  return {};
}

Result<void> runAll(Runner& r, const std::vector<JobConfig>& jobs, LegoAction action, const RunFlags& flags) {
  std::optional<LegoFamily> family;
  // One broken job must not keep the others from renewing: every enabled job
  // runs, and the first failure is told in full with the names of the rest.
  std::optional<Error> first;
  std::vector<std::string> others;
  for (const auto& job : jobs) {
    if (!job.isEnabled()) continue;
    if (auto stop = r.context().err()) {
      if (!first) return fail(*stop);
      break;
    }
    // Asked before the first job that runs, and only then: every job of the command runs the same lego.
    if (!family) {
      auto learned = learnLegoFamily(r);
      if (!learned) return failWrap(std::move(learned).error(), "job {} failed", job.name);
      family = *learned;
    }
    auto res = runJob(r, action, job, *family, flags);
    if (res) continue;
    const bool interrupted = res.error().is(errInterrupted);
    if (!first) {
      first = wrap(fmt::format("job {} failed", job.name), std::move(res).error());
    } else {
      others.push_back(escapeControl(job.name));
    }
    // Asked to stop: the jobs after this one are not started.
    if (interrupted) break;
  }
  if (!first) return {};
  if (others.empty()) return fail(std::move(*first));
  return fail("{}; {} more {} failed: {}", first->text(), others.size(), others.size() == 1 ? "job" : "jobs",
              fmt::join(others, ", "));
}

Result<void> runOne(Runner& r, const JobConfig& job, LegoAction action, const RunFlags& flags) {
  if (!job.isEnabled()) return fail("job {} is disabled", job.name);
  TRY_ASSIGN(const LegoFamily family, learnLegoFamily(r));
  return runJob(r, action, job, family, flags);
}

}  // namespace aw
