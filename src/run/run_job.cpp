#include "run/run_job.hpp"

#include "sys/env.hpp"
#include "base/strings.hpp"
#include "lego/accounts.hpp"
#include "run/credentials.hpp"
#include "domain/job_rules.hpp"
#include "lego/lego.hpp"
#include "run/output_capture.hpp"
#include "run/renew_retries.hpp"
#include "lego/renew_staging.hpp"
#include "run/resolvers.hpp"
#include "domain/job_state.hpp"
#include "events/producer.hpp"
#include "store/event_spool.hpp"
#include "store/runs.hpp"

namespace aw {

namespace {

std::string joinDomains(const std::vector<std::string>& domains) {
  std::string out;
  for (const auto& d : domains) out += (out.empty() ? "" : ", ") + d;
  return out;
}

// What runJob has worked out before anything is recorded.
struct PreparedRun {
  std::string provider;
  std::vector<std::string> domains;
  std::string effectiveAction;
  std::vector<std::string> globalArgs;
  std::vector<std::string> actionArgs;
  LegoRenewTarget target;
};

// The checks and argument building that precede the reservation, in their order.
Result<PreparedRun> prepareRun(const runner& r, std::string_view action, const JobConfig& job) {
  const auto& g = r.cfg.Global;
  std::string name = trim(job.Name);
  if (name.empty()) return fail("job missing name");
  if (!fullMatch(name, jobPatterns().name)) return fail("job {}: invalid job name", job.Name);
  std::string act = toLower(trimView(action));
  if (act != "run" && act != "renew") return fail("job {}: unsupported action {}", job.Name, action);
  if (!job.Domains || job.Domains->empty()) return fail("job {}: no domains", job.Name);

  PreparedRun p;
  auto provider = normalizeProvider(job.Provider);
  if (!provider) return failWrap(std::move(provider).error(), "job {}", job.Name);
  p.provider = *provider;
  TRY(checkProviderCredentials(p.provider, job.Name));

  std::string email = trim(job.Email);
  if (email.empty()) email = trim(g.DefaultEmail);
  if (email.empty()) email = getenv("ACMEWRIGHT_EMAIL", getenv("EMAIL", ""));
  if (email.empty()) return fail("job {}: missing email", job.Name);

  auto domains = normalizeDomains(*job.Domains);
  if (!domains) return failWrap(std::move(domains).error(), "job {}", job.Name);
  p.domains = std::move(*domains);
  std::vector<std::string> extra = job.ExtraArgs.value_or(std::vector<std::string>{});
  if (hasExtraArg(extra, legoarg::filename))
    return fail("job {}: --filename is managed by acmewright and cannot be set in extra_args", job.Name);

  p.effectiveAction = effectiveJobAction(act, g.LegoPath, email, name);

  LegoJobOptions opts{g.LegoPath, name, email, p.provider, "", {}, p.domains, extra};
  if (p.provider == "http") {
    if (trim(job.HttpWebroot).empty()) return fail("job {}: missing http_webroot", job.Name);
    opts.webroot = job.HttpWebroot;
  } else {
    auto resolvers = resolversForJob(job.DnsResolvers.value_or(std::vector<std::string>{}), p.domains.front());
    if (!resolvers) return failWrap(std::move(resolvers).error(), "job {}", job.Name);
    opts.resolvers = std::move(*resolvers);
  }
  p.globalArgs = legoGlobalArgs(opts);
  p.actionArgs = legoActionArgs(p.effectiveAction, job.Days >= 1 ? job.Days : g.RenewDays);
  p.target = LegoRenewTarget{g.LegoPath, name, p.domains.front()};
  return p;
}

// Records the outcome of a reserved run exactly once and spools its event.
class RunRecorder {
public:
  RunRecorder(runner& r, JobState state, std::string prefix)
      : m_r(r), m_state(std::move(state)), m_prefix(std::move(prefix)) {}

  void finish(bool success, const Error* failure) {
    m_state.FinishedAt = utcTime(m_r.logger->clock()());
    m_state.DurationSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(m_state.FinishedAt.utc - m_state.StartedAt.utc).count();
    m_state.Success = success;
    m_state.Error = failure ? failure->text() : "";
    if (auto w = FinishJobRun(m_r.cfg.Global.StateDB, m_state); !w) {
      m_nonFatal.push_back({"state_write", std::move(w).error()});
      return;
    }
    m_r.log(fmt::format("{} success={} duration_seconds={} event=run_finish", m_prefix, success,
                        m_state.DurationSeconds));
    SQLiteRepository repo(m_r.cfg.Global.StateDB);
    Producer producer;
    producer.Repo = &repo;
    if (auto e = producer.EnqueueRunEvent(m_state); !e) m_nonFatal.push_back({"event_spool", std::move(e).error()});
  }

  // Logs the non-fatal failures of a successful run.
  void reportNonFatal() const {
    if (m_nonFatal.empty()) return;
    m_r.log(fmt::format("{} event=run_complete_with_errors non_fatal_count={}", m_prefix, m_nonFatal.size()));
    for (const auto& nf : m_nonFatal)
      m_r.log(fmt::format("{} non_fatal_error op={} error={}", m_prefix, nf.Op, nf.Err.text()));
  }

private:
  runner& m_r;
  JobState m_state;
  std::string m_prefix;
  std::vector<nonFatalError> m_nonFatal;
};

}  // namespace

std::string effectiveJobAction(std::string_view action, const std::string& legoPath, const std::string& email,
                               const std::string& certName) {
  if (action != legoarg::actionRenew) return std::string(action);
  if (acmeAccountExists(legoPath, email) && legoCertificateExists(legoPath, certName))
    return std::string(legoarg::actionRenew);
  return std::string(legoarg::actionRun);
}

Result<void> runJob(runner& r, std::string_view action, const JobConfig& job) {
  TRY_ASSIGN(PreparedRun p, prepareRun(r, action, job));

  JobState state;
  state.JobID = job.ID;
  state.JobName = job.Name;
  state.Action = p.effectiveAction;
  state.Provider = p.provider;
  state.Domains = p.domains;
  state.StartedAt = utcTime(r.logger->clock()());
  auto runID = StartJobRun(r.cfg.Global.StateDB, state);
  if (!runID) return failWrap(std::move(runID).error(), "job {}: reserve run state", job.Name);
  state.RunID = *runID;

  std::string prefix = fmt::format("run_id={} job={} action={}", state.RunID, quote(job.Name), p.effectiveAction);
  r.log(fmt::format("{} provider={} domains={} event=run_start", prefix, p.provider, quote(joinDomains(p.domains))));
  RunRecorder recorder(r, std::move(state), prefix);

  if (auto lego = runLegoWithRenewRetries(r, p.globalArgs, p.actionArgs, p.effectiveAction, p.provider, prefix,
                                          p.target);
      !lego) {
    recorder.finish(false, &lego.error());
    return lego;
  }
  const std::string& hook = r.cfg.Global.PostHook;
  if (!trim(hook).empty()) {
    if (auto h = runCommandWithContext(r.ctx, "/bin/sh", {"-c", hook}, prefix + " hook=post", *r.logger); !h) {
      Error err = wrap(fmt::format("job {} post-hook failed", job.Name), std::move(h).error());
      recorder.finish(false, &err);
      return fail(std::move(err));
    }
  }
  recorder.finish(true, nullptr);
  recorder.reportNonFatal();
  return {};
}

Result<void> runAll(runner& r, std::string_view action) {
  for (const auto& job : r.cfg.Jobs) {
    if (!job.isEnabled()) continue;
    if (auto res = runJob(r, action, job); !res) return failWrap(std::move(res).error(), "job {} failed", job.Name);
  }
  return {};
}

Result<void> runOne(runner& r, const std::string& name, std::string_view action) {
  for (const auto& job : r.cfg.Jobs) {
    if (job.Name != name) continue;
    if (!job.isEnabled()) return fail("job {} is disabled", name);
    return runJob(r, action, job);
  }
  return fail("job {} not found", name);
}

}  // namespace aw
