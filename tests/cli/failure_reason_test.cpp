#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/run_fixtures.hpp"

namespace awtest {
namespace {

// The lines of `text` that contain `needle`.
std::vector<std::string> linesWith(const std::string& text, const std::string& needle) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // Each line keeps its line feed, so that a needle can name a line's end.
  for (std::string line; std::getline(in, line);)
    if ((line + "\n").find(needle) != std::string::npos) out.push_back(line);
  return out;
}

// Nothing listening on the HTTP-01 port, as Debian 12's lego 4.9.1 told it for one name.
const std::string kRefusedProblem =
    "[web.example.org] acme: error: 400 :: urn:ietf:params:acme:error:connection :: Get "
    "\"http://web.example.org/.well-known/acme-challenge/tok\": dial tcp 127.0.0.1:80: connect: connection refused";
const std::string kRefusedStderr =
    "2027/01/04 15:18:25 [INFO] [web.example.org] acme: Trying to solve HTTP-01\n"
    "2027/01/04 15:18:30 Could not obtain certificates:\n"
    "\terror: one or more domains had a problem:\n" +
    kRefusedProblem;

class FailureReason : public RunSandbox {
protected:
  FailureReason() {
    sb.global["renew_retries"] = 2;
    sb.writeConfig();
  }

  // The JSON of the run event spooled last.
  nlohmann::json lastEventPayload() const {
    return nlohmann::json::parse(sql("SELECT payload_json FROM events ORDER BY rowid DESC LIMIT 1;"));
  }
};

// The reason reaches every place an administrator looks: the error line, the
// history, the run event, check; and a failed validation of an HTTP job is not
// tried again.
TEST_F(FailureReason, AFailedValidationIsToldEverywhereAndNotRetried) {
  addJob(httpRunJob("web.example.org", {"web.example.org"}));
  makeRenewable("web.example.org");
  sb.write("fake/lego.exits", "1\n1\n1\n");

  auto r = sb.run({"renew", "web.example.org"}, {.env = {{"FAKE_LEGO_STDERR", kRefusedStderr}}});
  EXPECT_EQ(r.status, 1);
  const std::string error = "exit status 1: " + kRefusedProblem;
  EXPECT_EQ(r.err, "execution failed: " + error + "\n");
  EXPECT_EQ(sb.legoArgv().size(), 1u) << "a failed validation counts against the CA's limit: no second attempt";
  auto notRetried = linesWith(r.out, "event=renew_not_retried");
  ASSERT_EQ(notRetried.size(), 1u) << r.out;
  EXPECT_NE(notRetried[0].find("run_id=1 job=\"web.example.org\" action=renew attempt=1 max_attempts=3 "
                               "problem=connection reason=\"a failed validation fails again the same way and counts "
                               "against the CA's limit\" event=renew_not_retried"),
            std::string::npos)
      << notRetried[0];
  EXPECT_TRUE(linesWith(r.out, " event=renew_retry\n").empty());

  EXPECT_EQ(runs().at(0).error, error);
  auto show = sb.run({"history", "show", "1", "--json"});
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(nlohmann::json::parse(show.out)["error"], error);
  auto history = sb.run({"history"});
  EXPECT_NE(history.out.find(error), std::string::npos) << history.out;
  EXPECT_EQ(lastEventPayload()["raw"]["error"], error);

  // check judges the certificate first; without one it says so and then why the last run failed.
  std::filesystem::remove(sb.path("lego/certificates/web.example.org.crt"));
  auto check = sb.run({"check"});
  EXPECT_NE(check.out.find("last run failed: " + error), std::string::npos) << check.out;
}

// What decides a retry is the problem lego names and the job's challenge.
TEST_F(FailureReason, RetriesFollowTheProblemAndTheChallenge) {
  const std::string dnsProblem =
      "[gd.example.org] acme: error: 403 :: urn:ietf:params:acme:error:unauthorized :: Incorrect TXT record";
  const std::string rateLimited =
      "acme: error: 429 :: POST :: https://acme.example/new-order :: urn:ietf:params:acme:error:rateLimited :: too "
      "many certificates (5) already issued for this exact set of identifiers in the last 168h0m0s, retry after "
      "2027-01-05 18:00:00 UTC: see https://letsencrypt.org/docs/rate-limits/";
  const std::string webroot = "webroot path does not exist";
  struct Case {
    std::string what;
    bool dns;
    std::string stderrText;
    size_t attempts;
    std::string error;    // after "exit status 1: "
    std::string problem;  // of the renew_not_retried line; empty when there is none
  };
  const std::vector<Case> cases{
      {"a DNS job's failed validation keeps its retries", true,
       "2027/01/04 15:18:30 Could not obtain certificates:\n\terror: one or more domains had a problem:\n" + dnsProblem,
       3, dnsProblem, ""},
      {"a rate limit is never retried, by a DNS job either", true,
       "2027/01/04 15:18:30 Could not obtain "
       "certificates:\n\t" +
           rateLimited,
       1, rateLimited, "rateLimited"},
      {"a rate limit of an HTTP job", false, "2027/01/04 15:18:30 Could not obtain certificates:\n\t" + rateLimited, 1,
       rateLimited, "rateLimited"},
      {"anything else is retried as before", false, "2027/01/04 15:18:25 " + webroot, 3, webroot, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(sb.path("lego"));
    std::filesystem::remove(sb.path("fake/lego.argv"));
    std::filesystem::remove(sb.path("state/acmewright.db"));
    const std::string name = c.dns ? "gd.example.org" : "web.example.org";
    addJob(c.dns ? dnsRunJob(name, aw::Provider::Godaddy, {name}) : httpRunJob(name, {name}));
    makeRenewable(name);
    sb.write("fake/lego.exits", "1\n1\n1\n");
    RunOptions opts = dnsCredentials();
    opts.env["FAKE_LEGO_STDERR"] = c.stderrText;
    auto r = sb.run({"renew", name}, opts);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "execution failed: exit status 1: " + c.error + "\n");
    EXPECT_EQ(sb.legoArgv().size(), c.attempts);
    auto notRetried = linesWith(r.out, "event=renew_not_retried");
    if (c.problem.empty()) {
      EXPECT_TRUE(notRetried.empty()) << r.out;
      EXPECT_EQ(linesWith(r.out, " event=renew_retry\n").size(), c.attempts - 1);
    } else {
      ASSERT_EQ(notRetried.size(), 1u) << r.out;
      EXPECT_NE(notRetried[0].find(" problem=" + c.problem + " "), std::string::npos) << notRetried[0];
    }
  }
}

// A rate limit whose time the kept text no longer shows (a long detail, cut)
// still names it.
TEST_F(FailureReason, ARateLimitNamesItsRetryTimeEvenWhenTheDetailIsCut) {
  addJob(httpRunJob("web.example.org", {"web.example.org"}));
  makeRenewable("web.example.org");
  const std::string detail = "too many failed authorizations " + std::string(500, '.') +
                             " retry after 2027-01-05 18:00:00 UTC: see https://letsencrypt.org/docs/rate-limits/";
  const std::string line = "acme: error: 429 :: urn:ietf:params:acme:error:rateLimited :: " + detail;
  sb.write("fake/lego.exits", "1\n");
  auto r = sb.run({"renew", "web.example.org"},
                  {.env = {{"FAKE_LEGO_STDERR", "2027/01/04 15:18:30 Could not obtain certificates:\n\t" + line}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.ends_with("…; retry after 2027-01-05 18:00:00 UTC\n")) << r.err;
  EXPECT_EQ(sb.legoArgv().size(), 1u);
}

// lego's words arrive through a hostile channel: a terminal escape or a
// stray byte is escaped in the error line and in what the store keeps.
TEST_F(FailureReason, LegosWordsAreEscaped) {
  addJob(httpRunJob("web.example.org", {"web.example.org"}));
  sb.write("fake/lego.exits", "1\n");
  auto r = sb.run({"issue", "web.example.org"},
                  {.env = {{"FAKE_LEGO_STDERR", "2027/01/04 15:18:25 bad \x1b]0;title\x07 \xff end"}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "execution failed: exit status 1: bad \\x1b]0;title\\x07 \xff end\n") << r.err;
  EXPECT_EQ(runs().at(0).error.find('\x1b'), std::string::npos);
}

// A credential that lego echoes in its error never reaches the error line,
// the history or the event.
TEST_F(FailureReason, ACredentialLegoEchoesStaysOutOfTheError) {
  addJob(dnsRunJob("gd.example.org", aw::Provider::Godaddy, {"gd.example.org"}));
  sb.write("fake/lego.exits", "1\n");
  RunOptions opts = dnsCredentials();
  opts.env["GODADDY_API_KEY"] = "key-0123456789";
  opts.env["FAKE_LEGO_STDERR"] = "2027/01/04 15:18:25 godaddy: API call failed for key key-0123456789: 401";
  auto r = sb.run({"issue", "gd.example.org"}, opts);
  EXPECT_EQ(r.status, 1);
  const std::string error = "exit status 1: godaddy: API call failed for key <GODADDY_API_KEY>: 401";
  EXPECT_EQ(r.err, "execution failed: " + error + "\n");
  EXPECT_EQ(runs().at(0).error, error);
  EXPECT_EQ(lastEventPayload()["raw"]["error"], error);
}

// A failing post hook is told with its last word on standard error.
TEST_F(FailureReason, APostHookTellsItsLastErrorLine) {
  sb.global["post_hook"] = "echo reloading; echo 'nginx: [emerg] unknown directive' >&2; echo '  ' >&2; exit 1";
  sb.writeConfig();
  addJob(httpRunJob("web.example.org", {"web.example.org"}));
  auto r = sb.run({"issue", "web.example.org"}, {.env = {{"FAKE_LEGO_ISSUE", "1"}}});
  EXPECT_EQ(r.status, 1);
  const std::string error = "job web.example.org post-hook failed: exit status 1: nginx: [emerg] unknown directive";
  EXPECT_EQ(r.err, "execution failed: " + error + "\n");
  EXPECT_EQ(runs().at(0).error, error);
  EXPECT_EQ(lastEventPayload()["raw"]["error"], error);
}

// `logs --job` shows that job's lines of the run log file and no other's.
TEST_F(FailureReason, LogsOfOneJob) {
  addJob(httpRunJob("web", {"web.example.org"}));
  addJob(httpRunJob("web2", {"web2.example.org"}));
  sb.write("fake/lego.exits", "1\n0\n");
  (void)sb.run({"issue", "web"}, {.env = {{"FAKE_LEGO_STDERR", "2027/01/04 15:18:25 webroot path does not exist"}}});
  (void)sb.run({"issue", "web2"});

  auto r = sb.run({"logs", "--job", "web"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = logLines(r.out);
  ASSERT_FALSE(lines.empty());
  for (const auto& l : lines) EXPECT_NE(l.find(" job=\"web\" "), std::string::npos) << l;
  EXPECT_EQ(linesWith(r.out, "stream=stderr | 2027/01/04 15:18:25 webroot path does not exist").size(), 1u);
  EXPECT_EQ(linesWith(r.out, "event=run_finish").size(), 1u);

  auto last = sb.run({"logs", "--job", "web2", "--lines", "1"});
  ASSERT_EQ(last.status, 0) << last.err;
  auto one = logLines(last.out);
  ASSERT_EQ(one.size(), 1u) << last.out;
  EXPECT_NE(one[0].find("job=\"web2\" action=run success=true"), std::string::npos) << one[0];

  auto none = sb.run({"logs", "--job", "nosuch"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
}

}  // namespace
}  // namespace awtest
