/*
 * Runs the certificate check as a command and turns its report into an exit status and output.
 * withSession loads the stored jobs, then runCheck judges them, sets the exit status from the
 * overall state, prunes, optionally starts renewals and prints last. Side problems such as a
 * failed spool or service start go to the error stream and leave that status alone. A failure of
 * the load or of the check itself is caught by the outer action in newCheckCommand, which reports
 * UNKNOWN instead.
 */
#include <chrono>
#include <cmath>

#include "base/strings.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "monitor/certificate_check.hpp"
#include "cli/retention.hpp"
#include "monitor/plugin_output.hpp"
#include "sys/host.hpp"
#include "systemd/renewal_start.hpp"

namespace aw {

namespace {

// Filled by the command line and read when the action runs. An empty textfile means the option
// gave no path, and the configured one applies.
struct CheckOptions {
  std::string textfile;
  bool startRenewals = false;
};

// Starts the service of each job whose certificate the CA's window asks to
// have renewed now, so that it is renewed within one check interval whenever
// its own timer runs; each start that fails is a warning, never the check's state.
void startRequestedRenewals(const Session& s, const CheckReport& report, SysTime now, CommandIo& io) {
  for (const auto& j : report.jobs) {
    // The fingerprint of the certificate just checked goes in with the window, and `now` is the
    // time the check itself used, so both decisions rest on the same moment.
    if (!renewalRequestedByWindow(j.renewalInfo, j.certificate.sha256, now)) continue;
    auto started = startJobService(s.cfg.global.systemdDir, j.job);
    if (!started) {
      io.err << "WARN: renewal of " << escapeControl(j.job) << " not started: " << escapeControl(started.error().text())
             << "\n";
      // One job that cannot be started does not keep the later ones from their turn.
      continue;
    }
    for (const auto& service : *started)
      io.err << "renewal of " << escapeControl(j.job) << " started (" << service
             << "): the CA's renewal window asks for it\n";
  }
}

// `days` rounded to two decimals, or null.
ojson daysJson(const std::optional<double>& days) {
  // A missing value stays null in the JSON, distinct from 0 days.
  if (!days) return nullptr;
  // Scaling by 100 before rounding keeps two decimals: 12.3456 becomes 1234.56, then 1235, then
  // 12.35.
  return std::round(*days * 100) / 100;
}

ojson jobStatusJson(const JobCertificateStatus& j) {
  // The end date is given only for a certificate that was found and parsed without error;
  // otherwise not_after is null.
  bool readable = !j.certificate.missing && j.certificate.error.empty();
  // Starting from an array makes a job without endpoints show [] and not null.
  ojson endpoints = ojson::array();
  for (const auto& e : j.endpoints)
    endpoints.push_back(ojson{{"endpoint", e.endpoint}, {"state", servedStateName(e.state)}, {"detail", e.detail}});
  return ojson{{"job", j.job},
               {"state", checkStateName(j.judgement.state)},
               {"days_left", daysJson(j.judgement.daysLeft)},
               {"not_after", readable ? ojson(j.certificate.notAfter) : ojson(nullptr)},
               {"lifetime_days", daysJson(j.judgement.lifetimeDays)},
               {"reason", j.judgement.reason},
               {"endpoints", std::move(endpoints)}};
}

Result<void> runCheck(Session& s, const CheckOptions& opts, bool asJson, CommandIo& io) {
  // Read once and passed on, so that judging and starting renewals cannot disagree about the time.
  auto now = std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now());
  // The option wins over the configuration; when both are empty, an empty path is passed on.
  std::string textfile = opts.textfile.empty() ? s.cfg.global.metricsTextfile : opts.textfile;
  TRY_ASSIGN(CheckReport report, runCertificateCheck(s.cfg, s.jobs, s.db, now, hostname(), textfile));
  // A bad certificate is a result, not a failure: the state travels in the exit status while the
  // function still returns success.
  io.exitStatus = checkStateExitStatus(report.state);
  if (report.spoolError)
    io.err << "WARN: check events not spooled: " << escapeControl(report.spoolError->text()) << "\n";
  pruneForService(s, ServiceRows::EventsAndHistory, io.err);
  // Renewals start after the judgement, so the output below shows the state found before them.
  if (opts.startRenewals) startRequestedRenewals(s, report, now, io);
  if (asJson) return writeJson(io.out, jsonArrayOf(report.jobs, jobStatusJson));
  io.out << pluginOutput(report);
  return {};
}

}  // namespace

std::unique_ptr<Command> newCheckCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("check", "Judge every enabled job's certificate as a monitoring plugin");
  cmd->longText =
      "check judges the certificate of every enabled job: OK; WARNING when less than a third of its lifetime "
      "remains or the job's last run failed; CRITICAL when less than a sixth remains, it has expired, or it is "
      "missing for a job that issued one before; UNKNOWN when it cannot be read. It prints a monitoring-plugin "
      "status line with performance data and exits 0, 1, 2 or 3; it spools one event per certificate and "
      "threshold; it writes Prometheus metrics to --textfile, else to metrics_textfile when that is set. It asks "
      "each job's CA for its certificate's renewal window when due (WARNING once the window has opened, CRITICAL "
      "once it has ended) and, with --start-renewals, starts the service of each job whose window asks for a "
      "renewal now.";
  cmd->example =
      "  acmewright check\n  acmewright check --json\n  acmewright check --textfile "
      "/var/lib/prometheus/node-exporter/acmewright.prom";
  cmd->args = ArgRule::none();
  // Shared because the options bound below and the action both use it after this function has
  // returned.
  auto o = std::make_shared<CheckOptions>();
  cmd->option("textfile", o->textfile, "write Prometheus metrics to this file (default: metrics_textfile)");
  cmd->flag("start-renewals", o->startRenewals,
            "start the service of each job whose renewal window, as its CA suggests it, asks for a renewal now");
  auto asJson = addJsonFlag(*cmd);
  auto work = withSession(opts, Needs::Jobs, [o, asJson](Session& s, const Args&, CommandIo& io) -> Result<void> {
    return runCheck(s, *o, *asJson, io);
  });
  // A monitoring plugin that cannot judge says UNKNOWN (3), never 1, which reads as WARNING.
  cmd->run = [work = std::move(work), asJson](const Args& args, CommandIo& io) -> Result<void> {
    auto r = work(args, io);
    if (r) return r;
    // Replaces a status runCheck may already have set, for example when writing the JSON fails
    // after an OK judgement. The error is reported here and success returned, so that this status
    // stands.
    io.exitStatus = checkStateExitStatus(CheckState::Unknown);
    // With --json the message goes to the error stream, which keeps plain text out of the JSON
    // output; without it, the status line belongs on standard output.
    if (*asJson) io.err << escapeControl(r.error().text()) << "\n";
    else io.out << "ACMEWRIGHT UNKNOWN - " << escapeControl(r.error().text()) << "\n";
    return {};
  };
  return cmd;
}

}  // namespace aw
