/*
 * These tests run the `check` command in a sandbox and assert its exit status, its plugin text or
 * JSON, the events it spools and the metrics file it writes. A test stores jobs, gives them
 * certificates with a chosen lifetime and time left, and then runs the command. The limits follow
 * from the lifetime: under a third left is a warning, under a sixth is critical. Announced
 * thresholds are kept in the state database between runs, so the order and number of runs within a
 * test matter.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/job_fixtures.hpp"
#include "cli/sandbox.hpp"
#include "base/digest.hpp"
#include "store/state_db.hpp"
#include "support/receiver.hpp"
#include "support/test_certs.hpp"
#include "support/tls_server.hpp"

namespace awtest {
namespace {

constexpr int64_t kDay = 24 * 3600;

// Whole seconds, the unit of the certificate times built from it.
int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Writes the certificate of job `job` lasting `lifetimeDays` with `leftDays` left from now.
void writeCertificate(const Sandbox& sb, const std::string& job, int64_t lifetimeDays, double leftDays) {
  // `leftDays` may be a fraction or negative: 80.5 of 90 days means a start 9.5 days ago, and -1
  // means an end one day ago. More days left than the lifetime puts the start in the future.
  CertSpec s;
  s.subject = {{"CN", job + ".example.org"}};
  // The quotes in the issuer's common name are there for the metrics test, where they must come
  // out escaped inside a label.
  s.issuer = {{"O", "Test CA"}, {"CN", "Test \"Quoted\" CA"}};
  s.dnsNames = {job + ".example.org"};
  s.notAfter = unixNow() + static_cast<int64_t>(leftDays * static_cast<double>(kDay));
  s.notBefore = s.notAfter - lifetimeDays * kDay;
  sb.write("lego/certificates/" + job + ".crt", makeCertificatePem(s));
}

// A final newline adds no empty last line, so "a\nb\n" gives two elements, while an empty line in
// the middle is kept. Tests can therefore take the size as the number of printed lines.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return out;
}

// Having nothing to check is a success and not UNKNOWN, and the JSON is an empty array instead of
// no output.
TEST(CheckCLI, NoEnabledJobIsOk) {
  Sandbox sb;
  expectOK(sb.run({"check"}), "ACMEWRIGHT OK - no enabled jobs\n");
  expectOK(sb.run({"check", "--json"}), "[]\n");
}

TEST(CheckCLI, PluginOutputJsonExitStatusAndEvents) {
  Sandbox sb;
  storeJob(sb, httpJob("ok"));
  storeJob(sb, httpJob("warn"));
  storeJob(sb, httpJob("gone"));
  storeJob(sb, httpJob("off", {.enabled = false}));
  // 80.5 days is above a third of 90, which is 30. For the next one, 10.5 lies between a third of
  // 45, which is 15, and a sixth, which is 7.5, hence a warning.
  writeCertificate(sb, "ok", 90, 80.5);
  writeCertificate(sb, "warn", 45, 10.5);
  writeCertificate(sb, "gone", 6, -1);
  // Expired long ago, but its job is disabled: it must not enter the counts, the performance data
  // or the events.
  writeCertificate(sb, "off", 90, -30);
  // The target is disabled, and the events must be listed all the same.
  expectOK(sb.run({"events", "targets", "add", "hook", "--url", "https://x.example", "--enabled=false"}));
  expectOK(sb.run({"events", "subscriptions", "add", "expiry", "--target", "hook", "--event-type",
                   "acmewright.certificate_expiring", "--event-type", "acmewright.certificate_expired"}));

  auto r = sb.run({"check"});
  // The worst job decides the status: 0 for OK, 1 for WARNING, 2 for CRITICAL, 3 for UNKNOWN.
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = linesOf(r.out);
  // One summary line, then a line for each job that is not OK; the healthy job appears in the
  // summary alone.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  // Jobs in name order.
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(ACMEWRIGHT CRITICAL - 3 jobs: 1 critical, 1 warning, 1 ok \| )"
                                                    R"('gone'=-(0\.99|1\.00);2\.00;1\.00;0;6\.00 )"
                                                    R"('ok'=80\.\d\d;30\.00;15\.00;0;90\.00 )"
                                                    R"('warn'=10\.\d\d;15\.00;7\.50;0;45\.00)")))
      << lines[0];
  // The end has passed, so the reason gives the time of expiry and not the days left.
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(CRITICAL: gone: certificate expired at \S+Z)"))) << lines[1];
  EXPECT_TRUE(
      std::regex_match(lines[2], std::regex(R"(WARNING: warn: 10\.\d\d days left, less than a third of 45\.00)")))
      << lines[2];

  auto events = aw::json::parse(sb.run({"events", "list", "--json"}).out);
  ASSERT_EQ(events.size(), 2u) << events.dump();
  // A set, so the test does not depend on the order in which the events are listed.
  std::set<std::string> kinds;
  for (const auto& e : events)
    kinds.insert(e["job_name"].get<std::string>() + " " + e["event_type"].get<std::string>() + " " +
                 e["severity"].get<std::string>());
  EXPECT_EQ(kinds, (std::set<std::string>{"warn acmewright.certificate_expiring warning",
                                          "gone acmewright.certificate_expired critical"}));

  // A second check finds every threshold announced.
  auto json = sb.run({"check", "--json"});
  EXPECT_EQ(json.status, 2) << json.err;
  EXPECT_EQ(aw::json::parse(sb.run({"events", "list", "--json"}).out).size(), 2u);
  auto doc = aw::json::parse(json.out);
  ASSERT_EQ(doc.size(), 3u) << json.out;
  EXPECT_EQ(doc[1]["job"], "ok");
  EXPECT_EQ(doc[1]["state"], "OK");
  // 0.02 days is about 29 minutes, far more than passes between writing the certificate and
  // checking it.
  EXPECT_NEAR(doc[1]["days_left"].get<double>(), 80.5, 0.02);
  EXPECT_EQ(doc[1]["lifetime_days"], 90.0);
  EXPECT_TRUE(doc[1]["not_after"].is_string());
  EXPECT_EQ(doc[1]["reason"].get<std::string>().substr(0, 3), "80.");
  EXPECT_EQ(doc[0]["state"], "CRITICAL");
  EXPECT_EQ(doc[2]["state"], "WARNING");
  std::vector<std::string> keys;
  // Parsed again as aw::ojson because the order of the keys as printed is what is compared here.
  auto ordered = aw::ojson::parse(json.out);
  for (auto it = ordered[0].begin(); it != ordered[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"job", "state", "days_left", "not_after", "lifetime_days", "reason",
                                            "endpoints"}));
}

// A certificate that starts later would show more days left than its
// lifetime; it cannot be served until then, so it is a warning.
TEST(CheckCLI, ACertificateNotValidYetIsAWarning) {
  Sandbox sb;
  storeJob(sb, httpJob("early"));
  // 90 days of lifetime with 100 left start in ten days. Judged by the days left alone this would
  // be OK, as 100 is well above the limit of 30.
  writeCertificate(sb, "early", 90, 100);
  auto r = sb.run({"check"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  auto lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_TRUE(lines[0].starts_with("ACMEWRIGHT WARNING - ")) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(WARNING: early: certificate not valid until \S+Z)")))
      << lines[1];
}

TEST(CheckCLI, UnknownWhenACertificateCannotBeReadOrTheConfigurationFails) {
  Sandbox sb;
  storeJob(sb, httpJob("web"));
  storeJob(sb, httpJob("api"));
  writeCertificate(sb, "web", 90, 60);
  // The PEM markers are complete but the body is no certificate, so the file exists and still
  // cannot be judged.
  sb.write("lego/certificates/api.crt", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n");
  auto r = sb.run({"check"});
  EXPECT_EQ(r.status, 3) << r.out;
  auto lines = linesOf(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // UNKNOWN outweighs the healthy job. A job without a readable certificate has U as its value,
  // where the other has its days left.
  EXPECT_TRUE(lines[0].starts_with("ACMEWRIGHT UNKNOWN - 2 jobs: 1 unknown, 1 ok | 'api'=U 'web'=60.")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("UNKNOWN: api: certificate unreadable: ")) << lines[1];

  // The plugin form reports a broken configuration on standard output, as its status line. With
  // --json standard output stays empty and the message goes to standard error. The status is 3 in
  // both.
  sb.write("config.json", "{not json");
  r = sb.run({"check"});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.out.starts_with("ACMEWRIGHT UNKNOWN - config load failed: parse config: ")) << r.out;
  r = sb.run({"check", "--json"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("config load failed: parse config: ")) << r.err;
}

// The certificates directory itself cannot be read: each job is UNKNOWN with
// the directory's error, in the plugin text and in the JSON.
TEST(CheckCLI, AnUnreadableCertificatesDirectoryIsEachJobsUnknown) {
  Sandbox sb;
  storeJob(sb, httpJob("web"));
  // With a successful run on record, a certificate taken as missing would be CRITICAL. The
  // unreadable directory must come first and give UNKNOWN, since nothing is known about the file.
  recordRun(sb, "web", may1(3, 0, 0), true);
  sb.write("lego/certificates", "a file where the directory belongs");
  const std::string error = "certificate unreadable: open " + sb.path("lego/certificates") + ": not a directory";
  auto r = sb.run({"check"});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "ACMEWRIGHT UNKNOWN - 1 job: 1 unknown | 'web'=U\nUNKNOWN: web: " + error + "\n");
  auto json = sb.run({"check", "--json"});
  EXPECT_EQ(json.status, 3) << json.err;
  auto doc = aw::json::parse(json.out);
  ASSERT_EQ(doc.size(), 1u) << json.out;
  EXPECT_EQ(doc[0]["state"], "UNKNOWN");
  EXPECT_EQ(doc[0]["reason"], error);
}

TEST(CheckCLI, MissingCertificateOfAJobIssuedBeforeIsCritical) {
  Sandbox sb;
  storeJob(sb, httpJob("web"));
  storeJob(sb, httpJob("new"));
  // Only `web` has succeeded before, so only its missing file is an alarm. `new` has not run yet
  // and counts as ok, though both show U for want of a certificate.
  recordRun(sb, "web", may1(3, 0, 0), true);
  auto r = sb.run({"check"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            "ACMEWRIGHT CRITICAL - 2 jobs: 1 critical, 1 ok | 'new'=U 'web'=U\n"
            "CRITICAL: web: certificate missing\n");
}

TEST(CheckCLI, TextfileFromTheFlagOrTheSetting) {
  Sandbox sb;
  storeJob(sb, httpJob("web"));
  writeCertificate(sb, "web", 90, 60);
  // This run's time is the success timestamp expected in the metrics below.
  recordRun(sb, "web", may1(3, 0, 0), true);
  ::mkdir(sb.path("metrics").c_str(), 0755);

  auto r = sb.run({"check", "--textfile", sb.path("metrics/flag.prom")});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::string text = sb.read("metrics/flag.prom");
  // Everyone may read the file, so a collector under another account can open it.
  EXPECT_EQ(fileMode(sb.path("metrics/flag.prom")), 0644);
  // Inside a label value each quote of the issuer name is preceded by a backslash; unescaped, it
  // would end the value early.
  EXPECT_NE(text.find("x509_cert_not_after{filepath=\"" + sb.path("lego/certificates/web.crt") +
                      "\",issuer_CN=\"Test \\\"Quoted\\\" CA\",serial_number=\"1\",subject_CN=\"web.example.org\"} "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("acmewright_job_last_success_timestamp_seconds{job=\"web\",provider=\"http\"} 1714532400\n"),
            std::string::npos)
      << text;
  // 60 of 90 days is above every threshold, so the check has spooled nothing.
  EXPECT_NE(text.find("acmewright_events_pending 0\n"), std::string::npos) << text;

  // From here on the path comes from the configuration, and the next run passes no flag.
  sb.global["metrics_textfile"] = sb.path("metrics/setting.prom");
  sb.writeConfig();
  EXPECT_EQ(sb.run({"check"}).status, 0);
  EXPECT_NE(sb.read("metrics/setting.prom").find("# TYPE acmewright_job_last_run_success gauge\n"), std::string::npos);

  // A file that cannot be written leaves the check UNKNOWN.
  r = sb.run({"check", "--textfile", sb.path("no/such/dir/x.prom")});
  // The certificate itself is fine, so the failed write alone turns OK into UNKNOWN. The setting
  // still names a writable path, which shows that the flag is used when both are given.
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(r.out.starts_with("ACMEWRIGHT UNKNOWN - write metrics ")) << r.out;
}

// A state database that takes no more writes (a full disk) costs the check
// its events only: the judgement, its exit status and the metrics stand, and
// the lost events are one WARN line.
TEST(CheckCLI, EventsThatCannotBeSpooledLeaveTheJudgementAndTheMetrics) {
  Sandbox sb;
  storeJob(sb, httpJob("web"));
  // Half a day is below a sixth of six days, which is one day: the job is CRITICAL and has an
  // event to announce.
  writeCertificate(sb, "web", 6, 0.5);
  ASSERT_EQ(sb.run({"jobs", "list"}).status, 0);
  // The trigger makes each insert into the notice table fail with the given message, which the
  // warning must then repeat. The table has to exist before a trigger can be put on it.
  auto r = runProgram({"sqlite3", sb.statePath(),
                       "CREATE TRIGGER full BEFORE INSERT ON certificate_notices "
                       "BEGIN SELECT RAISE(FAIL, 'database or disk is full'); END;"},
                      {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(r.status, 0) << r.err;

  // Both output forms must behave alike. The metrics file is removed at the end of each pass, so
  // the second cannot succeed by reading the first one's file.
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "plugin text");
    std::vector<std::string> args = {"check", "--textfile", sb.path("check.prom")};
    if (json) args.push_back("--json");
    r = sb.run(args);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    // The warning goes to standard error, which leaves standard output parseable with --json.
    EXPECT_EQ(r.err, "WARN: check events not spooled: database or disk is full\n");
    EXPECT_TRUE(json ? r.out.starts_with("[") : r.out.starts_with("ACMEWRIGHT CRITICAL - ")) << r.out;
    EXPECT_NE(sb.read("check.prom").find("acmewright_events_pending 0\n"), std::string::npos);
    ::unlink(sb.path("check.prom").c_str());
  }
  // Only the notice insert was blocked, and yet no event is stored: an event without its notice
  // would be announced again by the next check.
  EXPECT_EQ(sb.run({"events", "list", "--json"}).out, "[]\n");
}

// A file of an older layout gets the table of announced thresholds in one step.
TEST(CheckCLI, AnOlderStateFileGetsTheNoticeTableAndAnnouncesOnce) {
  Sandbox sb;
  storeJob(sb, httpJob("web"));
  writeCertificate(sb, "web", 6, 0.5);
  // Gives back what sqlite3 prints, one line for each row, and marks the test as failed when a
  // statement fails.
  auto sqlite = [&](const std::string& statements) {
    auto r = runProgram({"sqlite3", sb.statePath(), statements}, {"PATH=/usr/bin:/bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  // Without the table and with the version number set back, the next command that opens the file
  // has to upgrade it.
  sqlite("DROP TABLE certificate_notices; PRAGMA user_version = 2;");
  EXPECT_EQ(sb.run({"check"}).status, 2);
  EXPECT_EQ(sb.run({"check"}).status, 2);
  // Half a day of six is below both limits, two days and one day, so both thresholds are recorded.
  // They still make a single event, and the second check adds none.
  EXPECT_EQ(sqlite("PRAGMA user_version; SELECT threshold FROM certificate_notices ORDER BY threshold;"),
            std::to_string(aw::kSchemaVersion) + "\nsixth\nthird\n");
  EXPECT_EQ(aw::json::parse(sb.run({"events", "list", "--json"}).out).size(), 1u);
}

TEST(CheckCLI, EndpointsServingAnotherCertificateOrNoneAreCritical) {
  // Writing to a connection the other side has closed raises SIGPIPE, which ends the process by
  // default. Ignored, it becomes an ordinary write error.
  std::signal(SIGPIPE, SIG_IGN);
  Sandbox sb;
  // 80 of 90 days is OK by itself, so the endpoints alone decide the results below.
  writeCertificate(sb, "web", 90, 80);
  CertSpec other;
  other.subject = {{"CN", "other.example"}};
  sb.write("served/other.pem", makeCertificatePem(other));
  // A TLS server must hold the private key of the certificate it presents, so this one key has to
  // fit both certificates.
  sb.write("served/key.pem", makeKeyPem(KeyKind::P256));
  TlsServer same({sb.path("lego/certificates/web.crt"), sb.path("served/key.pem")});
  TlsServer wrong({sb.path("served/other.pem"), sb.path("served/key.pem")});
  const std::string atSame = "127.0.0.1:" + std::to_string(same.port());
  const std::string atWrong = "127.0.0.1:" + std::to_string(wrong.port());
  const std::string atNothing = "127.0.0.1:" + std::to_string(closedPort());

  aw::JobConfig job = httpJob("web");
  job.verify = std::vector<std::string>{atSame};
  storeJob(sb, job);
  // The starting point: one endpoint that serves the job's own certificate leaves the check OK.
  EXPECT_EQ(sb.run({"check"}).status, 0);

  // The job then has these three endpoints, and the results further down come in the same order.
  expectStored(sb.run({"jobs", "update", "web", "--verify", atSame, "--verify", atWrong, "--verify", atNothing}));
  auto r = sb.run({"check", "--json", "--textfile", sb.path("acmewright.prom")});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  auto doc = aw::json::parse(r.out);
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["state"], "CRITICAL");
  // The fingerprint is taken over the DER bytes and not over the PEM text, so line breaks in the
  // file do not affect it.
  const std::string expected = aw::sha256Hex(derOf(sb.read("lego/certificates/web.crt")));
  const std::string served = aw::sha256Hex(derOf(sb.read("served/other.pem")));
  // Two endpoints fail, and the reason names the one serving another certificate. The unreachable
  // one is explained in its own `detail`.
  EXPECT_EQ(doc[0]["reason"], "served certificate at " + atWrong + " is not the current one: served SHA-256 " + served +
                                  ", expected " + expected);
  std::vector<std::string> states;
  for (const auto& e : doc[0]["endpoints"]) states.push_back(e["state"]);
  EXPECT_EQ(states, (std::vector<std::string>{"ok", "differs", "unreachable"}));
  EXPECT_EQ(doc[0]["endpoints"][2]["detail"], "cannot connect: Connection refused");

  std::string metrics = sb.read("acmewright.prom");
  // The metric is 1 for a match and 0 otherwise, so it does not tell an unreachable endpoint from
  // one serving another certificate; the JSON states do.
  for (const auto& [endpoint, value] : {std::pair{atSame, 1}, {atWrong, 0}, {atNothing, 0}})
    EXPECT_NE(metrics.find("acmewright_endpoint_served_matches{job=\"web\",endpoint=\"" + endpoint + "\"} " +
                           std::to_string(value) + "\n"),
              std::string::npos)
        << metrics;
}

}  // namespace
}  // namespace awtest
