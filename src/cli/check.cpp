#include <chrono>
#include <cmath>

#include "base/strings.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "monitor/certificate_check.hpp"
#include "cli/retention.hpp"
#include "monitor/plugin_output.hpp"
#include "sys/host.hpp"

namespace aw {

namespace {

struct CheckOptions {
  std::string textfile;
};

// `days` rounded to two decimals, or null.
ojson daysJson(const std::optional<double>& days) {
  if (!days) return nullptr;
  return std::round(*days * 100) / 100;
}

ojson jobStatusJson(const JobCertificateStatus& j) {
  bool readable = !j.certificate.missing && j.certificate.error.empty();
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
  auto now = std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now());
  std::string textfile = opts.textfile.empty() ? s.cfg.global.metricsTextfile : opts.textfile;
  TRY_ASSIGN(CheckReport report, runCertificateCheck(s.cfg, s.jobs, s.db, now, hostname(), textfile));
  io.exitStatus = checkStateExitStatus(report.state);
  if (report.spoolError)
    io.err << "WARN: check events not spooled: " << escapeControl(report.spoolError->text()) << "\n";
  pruneForService(s, ServiceRows::EventsAndHistory, io.err);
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
      "threshold; it writes Prometheus metrics to --textfile, else to metrics_textfile when that is set.";
  cmd->example =
      "  acmewright check\n  acmewright check --json\n  acmewright check --textfile "
      "/var/lib/prometheus/node-exporter/acmewright.prom";
  cmd->args = ArgRule::none();
  auto o = std::make_shared<CheckOptions>();
  cmd->option("textfile", o->textfile, "write Prometheus metrics to this file (default: metrics_textfile)");
  auto asJson = addJsonFlag(*cmd);
  auto work = withSession(opts, Needs::Jobs, [o, asJson](Session& s, const Args&, CommandIo& io) -> Result<void> {
    return runCheck(s, *o, *asJson, io);
  });
  // A monitoring plugin that cannot judge says UNKNOWN (3), never 1, which reads as WARNING.
  cmd->run = [work = std::move(work), asJson](const Args& args, CommandIo& io) -> Result<void> {
    auto r = work(args, io);
    if (r) return r;
    io.exitStatus = checkStateExitStatus(CheckState::Unknown);
    if (*asJson) io.err << escapeControl(r.error().text()) << "\n";
    else io.out << "ACMEWRIGHT UNKNOWN - " << escapeControl(r.error().text()) << "\n";
    return {};
  };
  return cmd;
}

}  // namespace aw
