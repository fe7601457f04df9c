/*
 * Revokes a job's certificate by running lego's revoke command as a child process, then stores the
 * outcome in the database. Checks come first, then the optional forced renewal, then the
 * revocation. The old certificate's details and PEM text are read before the renewal, because
 * lego's files hold the new one afterwards; the revocation then works from a staging directory
 * made from that text. From the staging step on, success and failure alike are recorded as a run
 * with an event, while earlier failures are only returned.
 */
#include "run/revoke_job.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/context.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/timetext.hpp"
#include "domain/job_rules.hpp"
#include "domain/job_state.hpp"
#include "events/run_event.hpp"
#include "lego/inventory.hpp"
#include "lego/lego.hpp"
#include "lego/lego_revoke.hpp"
#include "run/output_capture.hpp"
#include "run/run_job.hpp"
#include "store/revocations.hpp"
#include "store/runs.hpp"

namespace aw {

namespace {

// Records the revocation of `job`'s certificate `old` as a run that ended
// with `failure` (none: revoked) and spools its event; a failure to record is
// logged, as a run's is.
void recordRevokeRun(Runner& r, const JobConfig& job, const CertificateInfo& old, ZonedTime started,
                     std::chrono::steady_clock::time_point startedMono, const Error* failure) {
  JobState run;
  run.jobId = job.id;
  run.jobName = job.name;
  run.action = LegoAction::Revoke;
  run.provider = job.provider;
  // The certificate's own domains are preferred, since the job's configuration may have changed
  // after it was issued.
  run.domains = old.domains ? old.domains : job.domains;
  run.startedAt = started;
  run.finishedAt = utcTime(r.now());
  // Measured with the monotonic clock, so a change of the system time cannot distort it. Parts of
  // a second are cut off: 2.9 s is stored as 2.
  run.durationSeconds = std::chrono::duration_cast<std::chrono::seconds>(r.monotonicNow() - startedMono).count();
  run.success = failure == nullptr;
  run.error = failure ? failure->text() : "";
  run.outcome = failure ? RunOutcomeKind::Failed : RunOutcomeKind::Revoked;
  auto id = writeJobState(r.db(), run);
  if (id) {
    run.runId = *id;
    RunCertificate certificate{old.sha256, {}};
    // The event carries the run's id, so the run must be stored first. A spooling error is put
    // into `id`, which lets the one log line below report either failure.
    if (auto e = enqueueRunEvent(r.db(), run, certificate); !e) id = fail(std::move(e).error());
  }
  if (!id)
    r.log(fmt::format("job={} non_fatal_error op=record_revoke error={}", quote(job.name),
                      escapeControl(id.error().text())));
}

}  // namespace

Result<std::string> revokeJob(Runner& r, const JobConfig& job, const RevokeRequest& request) {
  const RunSettings& settings = r.settings();
  const std::string name = trim(job.name);
  TRY_ASSIGN(const LegoFamily family, learnLegoFamily(r));
  if (family == LegoFamily::V5)
    return fail("job {}: revoke drives lego 4's revoke command; with lego 5 revoke by hand (lego certificates revoke)",
                job.name);
  TRY_ASSIGN(const std::string email, jobAccountEmail(settings, job));
  TRY(checkExtraArgs(job));

  const std::string file = legoCertificateFile(settings.legoPath, name, ".crt");
  if (!legoCertificateExists(settings.legoPath, name))
    return fail("job {}: no certificate to revoke at {}", job.name, escapeControl(file));
  const CertificateInfo old = parseCertificateFile(file, name + ".crt", r.now());
  // The hash identifies the certificate in the records written below, so an empty one stops the
  // command even when parsing reported no error.
  if (!old.error.empty() || old.sha256.empty())
    return fail("job {}: cannot revoke {}: {}", job.name, escapeControl(file), escapeControl(old.error));
  // The certificate as it was: after a replacement the file holds the new one.
  TRY_ASSIGN(const std::string pem, readFile(file));
  // Must stay ahead of `RevokeStaging::create`, so that the cleanup cannot touch the directory
  // this call makes.
  removeRevokeStagingLeftovers(settings.legoPath, name);

  const std::string reason(revocationReasonName(request.reason));
  if (request.replace) {
    if (auto replaced = runJob(r, LegoAction::Renew, job, family, RunFlags{.force = true, .replacing = true});
        !replaced)
      return failWrap(std::move(replaced).error(), "job {}: the replacement failed, nothing was revoked", job.name);
  }

  // Both clocks are read after the replacement, so the recorded duration covers staging and
  // revocation but not the renewal.
  const ZonedTime started = utcTime(r.now());
  const auto startedMono = r.monotonicNow();
  // Declared outside the block so that the object is still alive while lego works with its path.
  std::optional<RevokeStaging> staging;
  if (request.replace) {
    auto made = RevokeStaging::create(settings.legoPath, name, pem);
    if (!made) {
      Error err = wrap(fmt::format("job {}: prepare the revocation", job.name), std::move(made).error());
      // Recorded as a failed revocation although lego was not started: by now the new certificate
      // is issued and the old one is still unrevoked.
      recordRevokeRun(r, job, old, started, startedMono, &err);
      return fail(std::move(err));
    }
    staging.emplace(std::move(*made));
  }
  // With a replacement lego is pointed at the staged old certificate; its normal directory would
  // make it revoke the one just issued.
  LegoRevokeOptions options{staging ? staging->path() : settings.legoPath, name, email,
                            job.extraArgs.value_or(std::vector<std::string>{}), revocationReasonCode(request.reason)};
  const std::string prefix = fmt::format("job={} action=revoke", quote(job.name));
  r.log(fmt::format("{} serial={} sha256={} reason={} event=revoke_start", prefix, quote(old.serialNumber), old.sha256,
                    reason));
  // A negative time-out setting is raised to 0 before it becomes a duration.
  auto revoked = runCommandWithContext(r.context(), settings.legoBin, legoRevokeArgs(options), prefix, r.logger(), {},
                                       {}, std::chrono::seconds(std::max<int64_t>(settings.legoTimeoutSeconds, 0)));
  if (!revoked) {
    // An interruption is returned without the "revoke failed" text, but it is still recorded as a
    // failed run.
    Error err = revoked.error().is(errInterrupted)
                    ? std::move(revoked).error()
                    : wrap(fmt::format("job {}: revoke failed", job.name), std::move(revoked).error());
    // The error is recorded before the return moves it away.
    recordRevokeRun(r, job, old, started, startedMono, &err);
    return fail(std::move(err));
  }
  // The revocation has already happened and cannot be undone, so a failure to store the mark is
  // logged and the command still reports success.
  if (auto mark = recordRevokedCertificate(r.db(), {job.id, old.sha256, old.serialNumber, reason}); !mark)
    r.log(fmt::format("{} non_fatal_error op=record_revoked error={}", prefix, escapeControl(mark.error().text())));
  recordRevokeRun(r, job, old, started, startedMono, nullptr);
  r.log(fmt::format("{} event=revoked", prefix));
  if (request.replace)
    return fmt::format("job {}: issued a new certificate and revoked the old one (serial {}, reason {})\n", job.name,
                       old.serialNumber, reason);
  return fmt::format("job {}: revoked its certificate (serial {}, reason {}); the next run issues a new one\n",
                     job.name, old.serialNumber, reason);
}

}  // namespace aw
