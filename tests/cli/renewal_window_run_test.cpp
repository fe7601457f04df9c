// A renewal that the CA's window asks for, and a renewal whose replaced
// certificate the CA refuses, with the fake lego.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "base/digest.hpp"
#include "base/json.hpp"
#include "cli/run_fixtures.hpp"
#include "domain/renewal_info.hpp"
#include "store/renewal_info.hpp"
#include "store/state_db.hpp"
#include "support/test_certs.hpp"

namespace awtest {
namespace {

// Tests here share one starting point: a job on its default lego 4 setup, a registered account,
// and a certificate with 90 days to go. Lego's default threshold in these tests is 30 days, so the
// threshold alone never asks for this certificate's renewal; whatever makes one due must come from
// the stored window.
class RenewalWindowRun : public RunSandbox {
protected:
  RenewalWindowRun() {
    // Retries are off so that the lego calls counted below include the one further try after a
    // refused replacement and nothing from the general retry setting. The change reaches the
    // program only through writeConfig().
    sb.global["renew_retries"] = 0;
    sb.writeConfig();
    aw::JobConfig job = httpRunJob("web.example.org", {"web.example.org"});
    job.schedule = "03:15";
    jobId = addJob(job);
    addAccount();
    addCertificate("web.example.org", pem);
  }

  // Stores a window of the job's certificate (`sha256`) whose chosen moment is `chosenFromNow` away.
  void storeWindow(const std::string& leaf, std::chrono::seconds chosenFromNow) {
    // The window reaches an hour to either side of the chosen moment. With -60 s it began 61
    // minutes ago and ends in 59, so it is open and its moment has passed; with 3600 s it begins
    // right now, but its moment is still an hour away.
    const auto now = aw::SysTime(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()));
    aw::RenewalInfoRecord r;
    r.jobId = jobId;
    r.sha256 = leaf;
    r.offered = true;
    r.window =
        aw::RenewalWindow{now + chosenFromNow - std::chrono::hours(1), now + chosenFromNow + std::chrono::hours(1)};
    r.chosenAt = now + chosenFromNow;
    aw::StateDb db(sb.statePath());
    auto saved = aw::saveRenewalInfo(db, r);
    // A failed ASSERT leaves only this helper, not the test that called it: the test is marked
    // failed but goes on without the window.
    ASSERT_TRUE(saved) << saved.error().text();
  }

  // Matches on the end of the line, so it relies on the event being the last field of a log line;
  // an event followed by further fields would not be found.
  std::vector<std::string> logged(const std::string& out, const std::string& event) const {
    std::vector<std::string> found;
    for (const auto& line : logLines(out))
      if (line.ends_with("event=" + event)) found.push_back(line);
    return found;
  }

  // The order of these members matters: they are initialised as declared, and sha256 is computed
  // from pem. Both are ready before the constructor's body hands pem to addCertificate. The digest
  // is taken over the DER bytes, not the PEM text, and it is what ties a stored window to this
  // certificate.
  std::string pem = certificateForDays(90);
  std::string sha256 = aw::sha256Hex(derOf(pem));
  int64_t jobId = 0;
};

// The outcome is read from the threshold lego is given. 365 * 1000 days is far more than the
// certificate has left, so lego's own comparison must find it due; 30 leaves the decision to the
// ordinary threshold.
TEST_F(RenewalWindowRun, RenewsWhateverTheThresholdOnceTheChosenMomentHasPassed) {
  struct Case {
    const char* what;
    std::optional<std::chrono::seconds> chosenFromNow;  // none: no window stored
    bool sameCertificate;
    std::string days;
  };
  const std::vector<Case> cases = {
      {"the chosen moment has passed", std::chrono::seconds(-60), true, std::to_string(365 * 1000)},
      {"the chosen moment lies ahead", std::chrono::seconds(3600), false, "30"},
      {"a window about a certificate replaced since", std::chrono::seconds(-60), false, "30"},
      {"no window", std::nullopt, true, "30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one sandbox, so the window and the recorded lego calls of the case before
    // are removed first. Otherwise "no window" would still find one, and the count of exactly one
    // call would fail.
    sql("DELETE FROM renewal_info;");
    std::filesystem::remove(sb.path("fake/lego.argv"));
    // 64 times 'e' has the length of a SHA-256 in hex but is not the digest of the job's
    // certificate, so the stored window speaks of another one.
    if (c.chosenFromNow) storeWindow(c.sameCertificate ? sha256 : std::string(64, 'e'), *c.chosenFromNow);
    auto r = sb.run({"renew", "web.example.org"});
    ASSERT_EQ(r.status, 0) << r.err;
    auto calls = sb.legoArgv();
    ASSERT_EQ(calls.size(), 1u);
    auto days = std::find(calls[0].begin(), calls[0].end(), "--days");
    ASSERT_NE(days, calls[0].end());
    EXPECT_EQ(*(days + 1), c.days);
    auto lines = logged(r.out, "renew_by_window");
    // The expected days also tell whether the window decided: 30 means it did not, and then the
    // log must not claim it.
    EXPECT_EQ(lines.size(), c.days == "30" ? 0u : 1u) << r.out;
    if (!lines.empty()) {
      EXPECT_NE(lines[0].find(" window_start="), std::string::npos) << lines[0];
    }
  }
}

// Lego's exit codes are listed one per call. "1\n0\n" lets the first call fail and a second
// succeed, so a refused replacement ends with status 0 after two calls. In the last case the same
// list would turn a wrong second try into a success, which the expected status 1 and single call
// rule out.
TEST_F(RenewalWindowRun, ARefusedReplacementIsTriedOnceMoreWithoutIt) {
  struct Case {
    const char* what;
    std::string stderrText;
    std::string exits;
    int status;
    size_t calls;
    bool secondWithoutReplaces;
  };
  // The case refused twice lists a third exit code although only two calls are expected: a further
  // try would fail as well and show up in the count.
  const std::vector<Case> cases = {
      {"already replaced", "acme: error: 409 :: urn:ietf:params:acme:error:alreadyReplaced :: gone", "1\n0\n", 0, 2,
       true},
      {"another account's certificate",
       "acme: error: 403 :: requester account did not request the certificate being replaced by this order", "1\n0\n",
       0, 2, true},
      {"refused again: the run fails after the one more try", "urn:ietf:params:acme:error:alreadyReplaced", "1\n1\n1\n",
       1, 2, true},
      {"another failure is not retried", "acme: error: 429 :: rateLimited", "1\n0\n", 1, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(sb.path("fake/lego.argv"));
    sb.write("fake/lego.exits", c.exits);
    auto r = sb.run({"renew", "web.example.org"}, RunOptions{.env = {{"FAKE_LEGO_STDERR", c.stderrText}}});
    EXPECT_EQ(r.status, c.status) << r.err;
    auto calls = sb.legoArgv();
    // Stops here on a wrong count, because the lines below index into the calls.
    ASSERT_EQ(calls.size(), c.calls);
    // The first try must leave lego's renewal information on, since that is what names the
    // replaced certificate; only the second try turns it off.
    EXPECT_EQ(std::ranges::count(calls[0], "--ari-disable"), 0);
    if (c.calls > 1) {
      EXPECT_EQ(std::ranges::count(calls[1], "--ari-disable"), 1);
    }
    EXPECT_EQ(logged(r.out, "renew_without_replaces").size(), c.secondWithoutReplaces ? 1u : 0u) << r.out;
  }
}

// status and doctor show the stored window, for one job and for all.
TEST_F(RenewalWindowRun, StatusAndDoctorShowTheWindow) {
  storeWindow(sha256, std::chrono::seconds(-60));
  for (const std::vector<std::string>& args : {std::vector<std::string>{"status", "--json"},
                                               std::vector<std::string>{"status", "web.example.org", "--json"}}) {
    auto r = sb.run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Status answers with an array even when one job is named, so the same path serves both forms
    // of the command.
    auto w = aw::json::parse(r.out).at(0).at("renewal_window");
    EXPECT_EQ(w["offered"], true);
    EXPECT_EQ(w["phase"], "open");
    EXPECT_EQ(w["sha256"], sha256);
    // The times are compared as text, which gives their order in time as long as they are written
    // in one fixed-width form and zone.
    EXPECT_LT(w["start"].get<std::string>(), w["chosen_at"].get<std::string>());
    EXPECT_LT(w["chosen_at"].get<std::string>(), w["end"].get<std::string>());
    EXPECT_TRUE(w["explanation_url"].is_null());
    EXPECT_TRUE(w["error"].is_null());
  }
  auto doctor = sb.run({"doctor"});
  EXPECT_NE(doctor.out.find(", renewal window "), std::string::npos) << doctor.out;
  EXPECT_NE(doctor.out.find(" (open, renewal at "), std::string::npos) << doctor.out;
  auto doctorJson = sb.run({"doctor", "--json"});
  auto jobs = aw::json::parse(doctorJson.out).at("job_checks");
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0]["renewal_window"]["phase"], "open");

  // A CA that offers none.
  sql("DELETE FROM renewal_info;");
  // A stored record without an offer is not the same as no record: it says that the CA was asked
  // and has nothing, and doctor reports that. The earlier window is deleted first so that only
  // this record describes the certificate.
  aw::RenewalInfoRecord none;
  none.jobId = jobId;
  none.sha256 = sha256;
  aw::StateDb db(sb.statePath());
  ASSERT_TRUE(aw::saveRenewalInfo(db, none));
  doctor = sb.run({"doctor"});
  EXPECT_NE(doctor.out.find("job web.example.org: "), std::string::npos) << doctor.out;
  EXPECT_NE(doctor.out.find(", the CA offers no renewal information\n"), std::string::npos) << doctor.out;
}

// The check timer runs every 6 hours; with --start-renewals (as its service
// runs it) it starts the service of a job whose chosen moment has passed, so
// the renewal does not wait for the job's own daily timer.
TEST_F(RenewalWindowRun, CheckStartsTheServiceOfAJobTheWindowAsksToRenew) {
  auto generated = sb.run({"systemd", "generate", "--units-dir", sb.path("systemd"), "--binary", ACMEWRIGHT_BIN});
  ASSERT_EQ(generated.status, 0) << generated.err;
  struct Case {
    const char* what;
    std::optional<std::chrono::seconds> chosenFromNow;
    bool flag;
    bool started;
  };
  // The first two cases store the same window, so the flag alone makes the difference. In the
  // third the window has already begun when the check runs, yet nothing is started: the chosen
  // moment decides, not the window's start.
  const std::vector<Case> cases = {
      {"the chosen moment has passed", std::chrono::seconds(-60), true, true},
      {"without the flag nothing is started", std::chrono::seconds(-60), false, false},
      {"the chosen moment lies ahead", std::chrono::seconds(3600), true, false},
      {"no window", std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sql("DELETE FROM renewal_info;");
    std::filesystem::remove(sb.path("fake/systemctl.calls"));
    if (c.chosenFromNow) storeWindow(sha256, *c.chosenFromNow);
    std::vector<std::string> args = {"check"};
    if (c.flag) args.push_back("--start-renewals");
    auto r = sb.run(args);
    const std::string calls = sb.read("fake/systemctl.calls");
    // With --no-block systemctl queues the start and returns, so the check does not wait for the
    // renewal to finish.
    const std::string start = "start --no-block acmewright-web.example.org.service\n";
    EXPECT_EQ(calls.find(start) != std::string::npos, c.started) << calls;
    if (c.started) {
      EXPECT_NE(r.err.find("renewal of web.example.org started (acmewright-web.example.org.service): the CA's "
                           "renewal window asks for it\n"),
                std::string::npos)
          << r.err;
    }
  }
  // A job whose service cannot be started is a warning on standard error, never the check's state.
  storeWindow(sha256, std::chrono::seconds(-60));
  // The last case left no window, hence the one stored just before. The fake systemctl now fails,
  // and the start is still attempted because the flag and the passed moment are both there.
  auto failed = sb.run({"check", "--start-renewals"}, RunOptions{.env = {{"FAKE_SYSTEMCTL_EXIT", "1"}}});
  EXPECT_NE(failed.err.find("WARN: renewal of web.example.org not started: start acmewright-web.example.org.service: "),
            std::string::npos)
      << failed.err;
  EXPECT_TRUE(failed.out.starts_with("ACMEWRIGHT ")) << failed.out;
}

}  // namespace
}  // namespace awtest
