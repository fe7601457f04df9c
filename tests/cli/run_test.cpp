/*
 * Runs the `issue` and `renew` commands in a sandbox whose lego, dig and systemctl are fakes, and
 * judges each run by what it leaves behind. A test first sets up configuration, jobs, certificates
 * and accounts, and scripts the fakes through files below fake/; then it runs the command and
 * compares the recorded lego calls, the run log, the error line, the stored runs and the spooled
 * events. Configuration and jobs must be in place before the command starts, as the command finds
 * them in the sandbox and not in the test. Tests that loop over cases in one sandbox clear the
 * fakes' records between cases, or earlier calls would be counted again.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <fcntl.h>
#include <map>
#include <regex>
#include <set>
#include <tuple>
#include <sys/file.h>
#include <unistd.h>

#include "base/strings.hpp"
#include "cli/run_fixtures.hpp"

namespace awtest {
namespace {

using Args = std::vector<std::string>;

// The order is that of text, not of numbers: "208..." sorts before "8.8..." because '2' is less
// than '8'. These are the six servers unansweredNS lists, but discovery asks them in another
// order, beginning with 8.8.8.8.
const Args kPublicResolversSorted{"--dns.resolvers", "1.0.0.1:53",        "--dns.resolvers", "1.1.1.1:53",
                                  "--dns.resolvers", "208.67.220.220:53", "--dns.resolvers", "208.67.222.222:53",
                                  "--dns.resolvers", "8.8.4.4:53",        "--dns.resolvers", "8.8.8.8:53"};

// Joins the parts in the order given. A part may be a named list or a braced one, so an expected
// argument list can be put together from shared pieces.
Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// `expected` with "{lego}" standing for lego's data directory and "{staging}"
// for a staging directory of job `job` below it.
void expectArgs(const Sandbox& sb, const Args& actual, const Args& expected, const std::string& job = "") {
  // ASSERT_EQ leaves this helper only, not the test that called it. It is needed here because the
  // loop reads `expected` with an index that runs up to the size of `actual`.
  ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
  // regex_match wants the whole argument to fit, so a path below a staging directory or a suffix
  // of more or fewer than six characters fails. `job` matters only where "{staging}" is expected;
  // callers without a staging directory leave it empty.
  const std::regex staging(sb.path("lego") + "/\\.renew-" + job + "-[A-Za-z0-9]{6}");
  for (size_t i = 0; i < actual.size(); ++i) {
    // A placeholder counts only as a whole argument. Within a longer one, such as "{lego}/x", it
    // would be compared as plain text.
    if (expected[i] == "{staging}") EXPECT_TRUE(std::regex_match(actual[i], staging)) << i << ": " << actual[i];
    else if (expected[i] == "{lego}") EXPECT_EQ(actual[i], sb.path("lego")) << i;
    else EXPECT_EQ(actual[i], expected[i]) << i << " in " << ::testing::PrintToString(actual);
  }
}

// ---------------------------------------------------------------------------
// lego's argument lists

struct ArgCase {
  // Becomes part of the test's name through the generator at the end of the table, so it must be
  // unique in the suite and made of letters and digits.
  std::string name;
  aw::JobConfig job;
  // What is asked for, which `action` need not repeat: a "renew" may turn out to be a "run".
  std::string command;           // "renew" or "issue"
  bool account = false;          // the account of kEmail exists
  bool certificate = false;      // certificates/<job>.crt exists
  int64_t renewDays = 0;         // renew_days of the configuration (0: default)
  // One line for each query: dig's arguments, a bar, then the answer, where a backslash followed
  // by n separates the lines of the answer. No table is written when this is empty, and then the
  // queries find nothing.
  std::string digTable;          // fake/dig.table
  Args expected;                 // after "--path", "{lego}"
  // "renew" needs both the account and the certificate; with either missing the command obtains
  // the certificate with "run". An `issue` is "run" even where both exist, as
  // HttpIssueWithExtraArguments shows.
  std::string action;            // recorded effective action
  std::vector<std::string> dig;  // expected dig calls
  std::string path = "{lego}";   // the value of --path
  std::string providerText;      // the provider as the row holds it, when not its canonical name
};

// gtest calls this to show the parameter in failure messages. Without it, a type it cannot print
// appears as a dump of its bytes.
void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }

// TEST_P needs a fixture that also carries a parameter. RunSandbox already is a gtest fixture, so
// only the parameter interface is added; TestWithParam would bring in a second ::testing::Test
// base.
class RunLegoArguments : public RunSandbox, public ::testing::WithParamInterface<ArgCase> {};

// Sets up one table row, runs its command once and compares all that lego was given. The row's
// `expected` starts behind --path, whose value is compared separately because a renewal may point
// it at a staging directory.
TEST_P(RunLegoArguments, AreExactlyTheJobsSettings) {
  const ArgCase& c = GetParam();
  // Zero leaves renew_days out of the case's settings, so the sandbox's own value or the default
  // applies.
  if (c.renewDays) sb.global["renew_days"] = c.renewDays;
  sb.writeConfig();
  addJob(c.job);
  // A JobConfig holds the provider as an enum value and cannot carry a spelling like "gd" or
  // "Liquid-Web". The text is therefore put into the stored row, which has to exist already: this
  // must follow addJob.
  if (!c.providerText.empty()) writeProviderText(c.job.name, c.providerText);
  if (c.account) addAccount();
  if (c.certificate) addCertificate(c.job.name);
  if (!c.digTable.empty()) sb.write("fake/dig.table", c.digTable);

  // The credentials go to the HTTP cases as well, which keeps one call for the whole table. A DNS
  // job without them would fail before lego is started.
  auto r = sb.run({c.command, c.job.name}, dnsCredentials());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 1u);
  expectArgs(sb, calls[0], concat({{"--path", c.path}, c.expected}), c.job.name);
  // An empty c.dig is a check too: a job with usable resolvers of its own must not run dig at all.
  EXPECT_EQ(sb.calls("dig"), c.dig);
  // Holds for the case that renews in a staging directory as well: the directory must be gone once
  // the run has ended.
  EXPECT_EQ(stagingLeftovers(), std::vector<std::string>{});
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  // The stored action is the one carried out, not the command typed.
  // HttpRenewOfAJobNeverIssuedIssuesIt asks for "renew" and is recorded as "run".
  EXPECT_EQ(recorded[0].action, c.action);
  EXPECT_TRUE(recorded[0].success);
}

// Takes the job by value and returns the changed copy, so that a table row can wrap a job builder
// in one expression. withEmail and withExtra work the same way.
aw::JobConfig withDays(aw::JobConfig j, int64_t days) {
  j.days = days;
  return j;
}

aw::JobConfig withEmail(aw::JobConfig j, std::string email) {
  j.email = std::move(email);
  return j;
}

// Replaces the job's extra arguments and does not add to them. Elements keep their blanks: " --x=1
// " reaches lego with both spaces, as the first table row expects.
aw::JobConfig withExtra(aw::JobConfig j, std::vector<std::string> extra) {
  j.extraArgs = std::move(extra);
  return j;
}

// The six NS queries of `zone` that find nothing.
std::vector<std::string> unansweredNS(const std::string& zone) {
  // The queries are listed in the order discovery makes them. Each of the six servers is asked
  // once about the zone before the next shorter zone is tried, so a name with two candidates and
  // no answer costs twelve calls.
  std::vector<std::string> out;
  for (const char* s : {"8.8.8.8", "8.8.4.4", "1.1.1.1", "1.0.0.1", "208.67.222.222", "208.67.220.220"})
    out.push_back("+short +time=2 +tries=2 NS " + zone + " @" + s);
  return out;
}

// Appends `b` to a copy of `a`. The order is part of the expectation, since the recorded dig calls
// are compared as a sequence.
std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The arguments shared by the HTTP cases whose job is named "web", up to the domains. The value
// after --filename is the job's name, so cases with another job name spell the list out.
const Args kWebHead{"--filename", "web", "--accept-tos", "--email", kEmail, "--http", "--http.webroot", "/srv/www"};

INSTANTIATE_TEST_SUITE_P(
    Run, RunLegoArguments,
    ::testing::Values(
        ArgCase{.name = "HttpIssueWithExtraArguments",
                .job = withExtra(httpRunJob("web", {"Web.Example.org", "www.example.org"}),
                                 {"--key-type", "ec384", " --x=1 "}),
                .command = "issue",
                .account = true,
                .certificate = true,
                .expected = concat({kWebHead,
                                    {"--domains", "web.example.org", "--domains", "www.example.org", "--key-type",
                                     "ec384", " --x=1 ", "run"}}),
                .action = "run"},
        ArgCase{.name = "HttpRenewOfAJobNeverIssuedIssuesIt",
                .job = httpRunJob("web", {"web.example.org"}),
                .command = "renew",
                .account = true,
                .certificate = false,
                .expected = concat({kWebHead, {"--domains", "web.example.org", "run"}}),
                .action = "run"},
        ArgCase{.name = "HttpRenewWithoutTheAccountIssuesAnew",
                .job = httpRunJob("web", {"web.example.org"}),
                .command = "renew",
                .account = false,
                .certificate = true,
                .expected = concat({kWebHead, {"--domains", "web.example.org", "run"}}),
                .action = "run"},
        ArgCase{
            .name = "RenewUsesTheJobsDays",
            .job = withDays(httpRunJob("web.example.org", {"web.example.org"}), 10),
            .command = "renew",
            .account = true,
            .certificate = true,
            .renewDays = 30,
            .expected = {"--filename", "web.example.org", "--accept-tos", "--email", kEmail, "--http", "--http.webroot",
                         "/srv/www", "--domains", "web.example.org", "renew", "--days", "10", "--no-random-sleep"},
            .action = "renew"},
        ArgCase{.name = "RenewFallsBackToRenewDays",
                .job = httpRunJob("web.example.org", {"web.example.org"}),
                .command = "renew",
                .account = true,
                .certificate = true,
                .renewDays = 45,
                .expected = {"--filename", "web.example.org", "--accept-tos", "--email", kEmail, "--http",
                             "--http.webroot", "/srv/www", "--domains", "web.example.org", "renew", "--days", "45",
                             "--no-random-sleep"},
                .action = "renew"},
        // The account directory is matched without regard to case.
        ArgCase{.name = "RenewFindsTheAccountInAnyCase",
                .job = withEmail(httpRunJob("web.example.org", {"web.example.org"}), "ADMIN@example.ORG"),
                .command = "renew",
                .account = true,
                .certificate = true,
                .renewDays = 30,
                .expected = {"--filename", "web.example.org", "--accept-tos", "--email", "ADMIN@example.ORG", "--http",
                             "--http.webroot", "/srv/www", "--domains", "web.example.org", "renew", "--days", "30",
                             "--no-random-sleep"},
                .action = "renew"},
        // A job named otherwise than its first domain renews in a staging directory.
        ArgCase{.name = "RenewOfAJobNamedOtherwiseUsesAStagingDirectory",
                .job = dnsRunJob("shop", aw::Provider::Godaddy, {"*.shop.example.org", "shop.example.org"}),
                .command = "renew",
                .account = true,
                .certificate = true,
                .renewDays = 30,
                .expected = {"--filename", "shop", "--accept-tos", "--email", kEmail, "--dns", "godaddy",
                             "--dns.resolvers", "ns1.example.net:53", "--domains", "*.shop.example.org", "--domains",
                             "shop.example.org", "renew", "--days", "30", "--no-random-sleep"},
                .action = "renew",
                .path = "{staging}",
                .providerText = "gd"},
        ArgCase{.name = "DnsResolversBlankDroppedAndPortAdded",
                .job = dnsRunJob("gd", aw::Provider::Godaddy, {"gd.example.org"},
                                 std::vector<std::string>{"  ", " ns1.a.b "}),
                .command = "issue",
                .account = false,
                .certificate = false,
                .expected = {"--filename", "gd", "--accept-tos", "--email", kEmail, "--dns", "godaddy",
                             "--dns.resolvers", "ns1.a.b:53", "--domains", "gd.example.org", "run"},
                .action = "run"},
        ArgCase{
            .name = "DnsResolversDeduplicatedAndSorted",
            .job = dnsRunJob("lw", aw::Provider::LiquidWeb, {"lw.example.org"},
                             std::vector<std::string>{"b:53", "a", "b:53"}),
            .command = "issue",
            .account = false,
            .certificate = false,
            .expected = {"--filename", "lw", "--accept-tos", "--email", kEmail, "--dns", "liquidweb", "--dns.resolvers",
                         "a:53", "--dns.resolvers", "b:53", "--domains", "lw.example.org", "run"},
            .action = "run",
            .providerText = "Liquid-Web"},
        // No resolvers configured: the name servers of the first domain's
        // zone, found with dig from the longest candidate down.
        ArgCase{.name = "DnsResolversDiscoveredWithDig",
                .job = dnsRunJob("gd", aw::Provider::Godaddy, {"*.shop.example.org", "www.example.org"}, std::nullopt),
                .command = "issue",
                .account = false,
                .certificate = false,
                .digTable =
                    "+short +time=2 +tries=2 NS example.org @8.8.8.8|NS2.Example.ORG.\\nns1.example.org.\\n192.0.2.99\n"
                    "+short +time=2 +tries=2 A ns1.example.org @8.8.8.8|192.0.2.20\n"
                    "+short +time=2 +tries=2 A ns2.example.org @8.8.8.8|192.0.2.10\\n192.0.2.20\n",
                .expected = {"--filename", "gd", "--accept-tos", "--email", kEmail, "--dns", "godaddy",
                             "--dns.resolvers", "192.0.2.10:53", "--dns.resolvers", "192.0.2.20:53", "--domains",
                             "*.shop.example.org", "--domains", "www.example.org", "run"},
                .action = "run",
                .dig = plus(unansweredNS("shop.example.org"), {"+short +time=2 +tries=2 NS example.org @8.8.8.8",
                                                               "+short +time=2 +tries=2 A ns1.example.org @8.8.8.8",
                                                               "+short +time=2 +tries=2 A ns2.example.org @8.8.8.8"})},
        ArgCase{.name = "DnsResolversFallBackToThePublicListSorted",
                .job = dnsRunJob("gd", aw::Provider::Godaddy, {"gd.example.org"}, std::vector<std::string>{" "}),
                .command = "issue",
                .account = false,
                .certificate = false,
                .expected = concat({{"--filename", "gd", "--accept-tos", "--email", kEmail, "--dns", "godaddy"},
                                    kPublicResolversSorted,
                                    {"--domains", "gd.example.org", "run"}}),
                .action = "run",
                .dig = plus(unansweredNS("gd.example.org"), unansweredNS("example.org"))}),
    [](const auto& param) { return param.param.name; });

// ---------------------------------------------------------------------------
// Renewal retries

// The run log lines of `r` without stamps, START checked and dropped, and
// every duration shown as "duration_seconds=N" (a slow machine may take a second more).
std::vector<std::string> runLogOf(const RunResult& r) {
  // Works on standard output, where the run log goes while the log file is usable. Tests without a
  // usable log file compare the raw text instead.
  auto lines = runLogLines(r.out);
  // A function that returns a value cannot use ASSERT_, which returns nothing. EXPECT_ records the
  // failure and the next line leaves before lines[0] is read from an empty list.
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return lines;
  EXPECT_TRUE(isStartLine(lines[0])) << lines[0];
  // Only the first line can be the START line, so the log events begin at index 0 for the callers.
  lines.erase(lines.begin());
  // The blank at the end of the pattern is put back by the replacement: "duration_seconds=4
  // event=run_finish" becomes "duration_seconds=N event=run_finish". The expression is static, so
  // it is compiled once.
  static const std::regex duration("duration_seconds=\\d+ ");
  for (auto& l : lines) l = std::regex_replace(l, duration, "duration_seconds=N ");
  return lines;
}

// With no renew_retries set here there are three attempts: the first and two more. The pauses
// before them are 1 s and 2 s, and the later attempts ask lego to wait longer for DNS propagation.
TEST_F(RunSandbox, DnsRenewalRetriesTwiceWithGrowingPropagationOptions) {
  addJob(withExtra(dnsRunJob("gd.example.org", aw::Provider::Godaddy, {"gd.example.org"}), {"--key-type", "ec256"}));
  makeRenewable("gd.example.org");
  // One exit status for each lego call, in turn. They differ so that the log and the final error
  // show which attempt each message came from: the run reports 3, the status of the last.
  sb.write("fake/lego.exits", "1\n2\n3\n");

  auto r = sb.run({"renew", "gd.example.org"}, dnsCredentials());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "execution failed: exit status 3\n");
  // The path is lego's own directory and not a staging one, because the job is named like its
  // first domain.
  Args base{"--path",         "{lego}",     "--filename", "gd.example.org",  "--accept-tos",       "--email",
            kEmail,           "--dns",      "godaddy",    "--dns.resolvers", "ns1.example.net:53", "--domains",
            "gd.example.org", "--key-type", "ec256"};
  // Kept apart from the base because the propagation option goes in between: behind the extra
  // arguments and ahead of lego's command word.
  Args action{"renew", "--days", "30", "--no-random-sleep"};
  auto calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 3u);
  expectArgs(sb, calls[0], concat({base, action}));
  expectArgs(sb, calls[1], concat({base, {"--dns.propagation-wait", "300s"}, action}));
  // The fake is a lego 4.22.2, which refuses the wait beside --dns.propagation-disable-ans.
  expectArgs(sb, calls[2], concat({base, {"--dns.propagation-wait", "300s"}, action}));

  // The first run in a new sandbox gets the ID 1, which is why the prefix can be written out.
  const std::string prefix = "run_id=1 job=\"gd.example.org\" action=renew";
  const std::string retry = " event=renew_retry";
  EXPECT_EQ(runLogOf(r),
            (std::vector<std::string>{
                prefix + " provider=godaddy domains=\"gd.example.org\" event=run_start",
                prefix + " attempt=1 next_attempt=2 max_attempts=3 delay_seconds=1 error=exit status 1" + retry,
                prefix + " attempt=2 next_attempt=3 max_attempts=3 delay_seconds=2 error=exit status 2" + retry,
                prefix + " success=false duration_seconds=N event=run_finish",
            }));
  // The three attempts belong to a single run: one stored row, holding the last attempt's error,
  // and one event.
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_FALSE(recorded[0].success);
  EXPECT_GE(recorded[0].durationSeconds, 3) << "the pauses of 1 s and 2 s are part of the run";
  EXPECT_EQ(recorded[0].error, "exit status 3");
  EXPECT_EQ(eventCount(), 1);
}

// The propagation options of the later attempts are for DNS jobs. An HTTP job must be retried with
// exactly the arguments of its first attempt.
TEST_F(RunSandbox, HttpRenewalRetriesWithTheSameArguments) {
  addJob(httpRunJob("web.example.org", {"web.example.org"}));
  makeRenewable("web.example.org");
  sb.write("fake/lego.exits", "1\n1\n1\n");
  auto r = sb.run({"renew", "web.example.org"});
  EXPECT_EQ(r.status, 1);
  auto calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], calls[0]);
  EXPECT_EQ(calls[2], calls[0]);
  // The last argument belongs to lego's renew command, which shows that these calls were renewals
  // and not attempts to issue.
  EXPECT_EQ(calls[0].back(), "--no-random-sleep");
}

// The failed first attempt leaves only its retry line. The run counts as a success, so "completed"
// ends the log, a line that a failed run does not have.
TEST_F(RunSandbox, RenewalThatSucceedsOnTheSecondAttemptLogsOneRetry) {
  addJob(dnsRunJob("gd.example.org", aw::Provider::Godaddy, {"gd.example.org"}));
  makeRenewable("gd.example.org");
  sb.write("fake/lego.exits", "1\n0\n");
  auto r = sb.run({"renew", "gd.example.org"}, dnsCredentials());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.legoArgv().size(), 2u);
  const std::string prefix = "run_id=1 job=\"gd.example.org\" action=renew";
  const std::string retry = " event=renew_retry";
  EXPECT_EQ(runLogOf(r),
            (std::vector<std::string>{
                prefix + " provider=godaddy domains=\"gd.example.org\" event=run_start",
                prefix + " attempt=1 next_attempt=2 max_attempts=3 delay_seconds=1 error=exit status 1" + retry,
                prefix + " success=true duration_seconds=N event=run_finish",
                "completed",
            }));
  // at() throws on an empty list and so fails the test cleanly, where an index would read past the
  // end.
  EXPECT_TRUE(runs().at(0).success);
}

// Retries apply to renewals only; the number of further attempts is renew_retries.
TEST_F(RunSandbox, AttemptsFollowTheActionAndRenewRetries) {
  // Expected attempts are 1 + retries for a true renewal, and 1 for an `issue` or for a `renew`
  // that has to obtain the certificate first.
  struct Case {
    std::string what;
    std::string command;
    bool renewable;
    int retries;
    size_t attempts;
  };
  // Added once for all cases: the stored job outlives the removal of lego's directory in the loop.
  addJob(httpRunJob("web.example.org", {"web.example.org"}));
  const Case cases[] = {
      {.what = "issue", .command = "issue", .renewable = true, .retries = 2, .attempts = 1},
      {.what = "renew, never issued", .command = "renew", .renewable = false, .retries = 2, .attempts = 1},
      {.what = "renew_retries 0", .command = "renew", .renewable = true, .retries = 0, .attempts = 1},
      {.what = "renew_retries 1", .command = "renew", .renewable = true, .retries = 1, .attempts = 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case leaves a certificate and an account behind. Without this removal the second
    // case, "never issued", would find them and renew.
    std::filesystem::remove_all(sb.path("lego"));
    // The fake's record grows with each call, so it must start empty for the count below to be
    // this case's alone.
    std::filesystem::remove(sb.path("fake/lego.argv"));
    sb.global["renew_retries"] = c.retries;
    sb.writeConfig();
    if (c.renewable) makeRenewable("web.example.org");
    // More failures than any case has attempts (at most two), so an attempt too many would fail
    // like the others and show up in the count.
    sb.write("fake/lego.exits", "1\n1\n1\n");
    auto r = sb.run({c.command, "web.example.org"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "execution failed: exit status 1\n");
    EXPECT_EQ(sb.legoArgv().size(), c.attempts);
    // A retry line stands for the pause between two attempts, so a run with one attempt must have
    // none.
    EXPECT_EQ(r.out.find("event=renew_retry") != std::string::npos, c.attempts > 1);
  }
}

// A lego that cannot be started is retried like one that fails, and the run is recorded as failed.
TEST_F(RunSandbox, LegoThatCannotStartIsRetriedAndRecorded) {
  // One retry makes two attempts, which is the "max_attempts=2" in the log line checked below.
  sb.global["renew_retries"] = 1;
  sb.global["lego_bin"] = sb.path("no-such-lego");
  sb.writeConfig();
  addJob(httpRunJob("web.example.org", {"web.example.org"}));
  makeRenewable("web.example.org");
  auto r = sb.run({"renew", "web.example.org"});
  EXPECT_EQ(r.status, 1);
  // Only the beginning is compared; the system's reason for the failure follows it.
  EXPECT_TRUE(r.err.starts_with("execution failed: start " + sb.path("no-such-lego"))) << r.err;
  auto lines = runLogOf(r);
  // The four lines are the assumed family, the start of the run, one retry and the finish. Being
  // failed, the run has no "completed".
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // Asked for its family first, it could not answer either.
  EXPECT_TRUE(lines[0].starts_with("lego_bin=\"" + sb.path("no-such-lego") + "\" family=\"4.x before 4.19\" error="))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" event=lego_family_assumed")) << lines[0];
  // A failure to start takes the place that "exit status N" has in the retry line of a lego that
  // ran.
  EXPECT_TRUE(lines[2].find("attempt=1 next_attempt=2 max_attempts=2 delay_seconds=1 error=start ") !=
              std::string::npos)
      << lines[2];
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_FALSE(recorded[0].success);
  // The stored error is the text of the error line without its "execution failed: " prefix and the
  // line end.
  EXPECT_EQ("execution failed: " + recorded[0].error + "\n", r.err);
}

// A lego wrapper saved with Windows line ends exists but cannot start: the error names the carriage return.
TEST_F(RunSandbox, ALegoScriptWithWindowsLineEndsIsToldWhyItCannotStart) {
  // The kernel takes the carriage return as part of the interpreter's name, so it looks for
  // "/bin/sh\r" and reports a missing file although the script is there. The mode is 0755 so that
  // missing execute permission cannot be the cause.
  sb.write("bin/lego", "#!/bin/sh\r\nexec lego \"$@\"\r\n", 0755);
  // A single attempt is enough to see the message and spares the test the pause before a retry.
  sb.global["renew_retries"] = 0;
  sb.global["lego_bin"] = sb.path("bin/lego");
  sb.writeConfig();
  addJob(httpRunJob("web.example.org", {"web.example.org"}));
  makeRenewable("web.example.org");
  auto r = sb.run({"renew", "web.example.org"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "execution failed: start " + sb.path("bin/lego") +
                       ": its #! line ends with a carriage return (a file with Windows line ends)\n");
}

// The option and its value are stored here as one element with a blank between them, and must be
// recognised in that form too. Otherwise the second attempt would carry a further wait of 300s and
// differ from the first.
TEST_F(RunSandbox, PropagationWaitAmongTheExtraArgumentsIsNotRepeated) {
  sb.global["renew_retries"] = 1;
  sb.writeConfig();
  addJob(withExtra(dnsRunJob("lw.example.org", aw::Provider::LiquidWeb, {"lw.example.org"}),
                   {"--dns.propagation-wait 60s"}));
  makeRenewable("lw.example.org");
  sb.write("fake/lego.exits", "1\n1\n");
  auto r = sb.run({"renew", "lw.example.org"}, dnsCredentials());
  EXPECT_EQ(r.status, 1);
  auto calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], calls[0]);
}

// The job "shop" is not named like its first domain, so it renews in a staging directory. Two
// attempts fail and the third succeeds, which covers the clean-up after both outcomes.
TEST_F(RunSandbox, EveryRenewalAttemptGetsAFreshStagingDirectory) {
  addJob(dnsRunJob("shop", aw::Provider::Godaddy, {"*.shop.example.org"}));
  makeRenewable("shop");
  sb.write("fake/lego.exits", "1\n1\n0\n");
  // The certificate the fake writes when FAKE_LEGO_ISSUE is set. Without this file it writes "fake
  // crt", as the post hook test further down expects.
  sb.write("fake/lego.crt", "new crt\n");
  auto opts = dnsCredentials();
  opts.env["FAKE_LEGO_ISSUE"] = "1";
  auto r = sb.run({"renew", "shop"}, opts);
  ASSERT_EQ(r.status, 0) << r.err;

  auto calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 3u);
  std::set<std::string> paths;
  for (const auto& call : calls) {
    // call[0] is "--path" and call[1] its value, which the next lines read.
    ASSERT_GE(call.size(), 2u);
    EXPECT_TRUE(std::regex_match(call[1], std::regex(sb.path("lego") + "/\\.renew-shop-[A-Za-z0-9]{6}"))) << call[1];
    // A set drops duplicates, so three entries at the end mean three different directories.
    paths.insert(call[1]);
  }
  EXPECT_EQ(paths.size(), 3u) << "a directory reused between attempts";
  // Each attempt found only the job's certificate, under the name lego's renew reads.
  EXPECT_EQ(sb.read("fake/lego.seen"),
            "_.shop.example.org.crt _.shop.example.org.key \n"
            "_.shop.example.org.crt _.shop.example.org.key \n"
            "_.shop.example.org.crt _.shop.example.org.key \n");
  EXPECT_EQ(stagingLeftovers(), std::vector<std::string>{});
  // The result is filed under the job's name, although lego worked on "_.shop.example.org.crt",
  // the first domain with "_" for "*".
  EXPECT_EQ(sb.read("lego/certificates/shop.crt"), "new crt\n");
}

// ---------------------------------------------------------------------------
// Provider credentials

struct CredCase {
  std::string name;
  // The environment of the `issue` command only; the `secrets set` calls before it do not get it.
  std::map<std::string, std::string> env;
  std::string envFile;
  std::vector<std::pair<std::string, std::string>> secrets;  // godaddy name, value (stdin)
  // One NAME=value line for each variable the fake was told to record. Compared only when `error`
  // is empty.
  std::string legoEnv;                                       // fake/lego.env after the run
  // Decides which half of the test runs: empty means the run must succeed, otherwise this is the
  // whole error line without its line end.
  std::string error;                                         // else the error line
};

void PrintTo(const CredCase& c, std::ostream* os) { *os << c.name; }

class RunCredentials : public RunSandbox, public ::testing::WithParamInterface<CredCase> {};

// Stores the secrets, writes the environment file and then issues, so that all three sources are
// in place when the run picks the values. On success the fake lego's record tells which source
// won; on failure lego must not have been called.
TEST_P(RunCredentials, ReachLegoByTheirPrecedence) {
  const CredCase& c = GetParam();
  // Asking for the help shows whether the command exists without storing anything.
  if (sb.run({"secrets", "set", "--help"}).status != 0) GTEST_SKIP() << "secrets set is not built yet";
  addJob(dnsRunJob("gd", aw::Provider::Godaddy, {"gd.example.org"}));
  for (const auto& [name, value] : c.secrets) {
    // Passed through standard input just as the case has it, blanks and line ends included, so
    // that trimming is left to the program.
    auto s = sb.run({"secrets", "set", "godaddy", name}, RunOptions{.stdinData = value});
    ASSERT_EQ(s.status, 0) << s.err;
  }
  // Written even when the case has no content for it: a missing file puts a warning on standard
  // error, and the successful cases expect that to be empty.
  sb.write("acmewright.env", c.envFile, 0600);
  RunOptions opts{.env = c.env};
  // Names the variables whose values the fake lego is to write to fake/lego.env.
  opts.env["FAKE_LEGO_ENV"] = "GODADDY_API_KEY GODADDY_API_SECRET";
  auto r = sb.run({"issue", "gd"}, opts);
  if (c.error.empty()) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(sb.read("fake/lego.env"), c.legoEnv);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error + "\n");
    // The missing credential is found before lego is started, so not even a first attempt may be
    // recorded.
    EXPECT_EQ(sb.calls("lego"), std::vector<std::string>{});
    // Under a timer the failure must be heard of: a failed run and its event.
    auto recorded = runs();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_FALSE(recorded[0].success);
    EXPECT_EQ(recorded[0].outcome, "failed");
    EXPECT_EQ("execution failed: " + recorded[0].error, c.error);
    // The query returns the rows of the whole table, so a second event would break the comparison
    // as well.
    EXPECT_EQ(sql("SELECT event_type FROM events;"), "acmewright.job_failed\n");
  }
  // Secret values never reach the run log.
  for (const auto& [name, value] : c.secrets) {
    // Compared without surrounding blanks, the form in which a stored value reaches lego. The
    // untrimmed text could be absent from the log while the secret itself is there.
    std::string v = aw::trim(value);
    // A blank secret such as " \n" trims to an empty string, which find would report at position 0
    // of any log.
    if (v.empty()) continue;
    EXPECT_EQ(sb.read("acmewright.log").find(v), std::string::npos) << v;
  }
}

// The message names both variables even if just one is missing, as in BlankStoredSecretIsMissing,
// where the secret is stored and the key is blank.
const std::string kMissingGodaddy = "execution failed: job gd: missing GODADDY_API_KEY/GODADDY_API_SECRET";

// The source is chosen for each variable by itself, so a pair may be mixed. In
// EnvironmentThenFileThenStore the key comes from the environment and the secret, unset there,
// from the file. In SetButEmptyIsFilledByTheFile the file fills the empty key while the secret,
// set in neither place, comes from the store.
INSTANTIATE_TEST_SUITE_P(
    Run, RunCredentials,
    ::testing::Values(
        CredCase{.name = "FromTheEnvironment",
                 .env = {{"GODADDY_API_KEY", "env-key"}, {"GODADDY_API_SECRET", "env-secret"}},
                 .legoEnv = "GODADDY_API_KEY=env-key\nGODADDY_API_SECRET=env-secret\n"},
        CredCase{.name = "FromTheEnvironmentFile",
                 .envFile = "# provider\nGODADDY_API_KEY=file-key\nexport GODADDY_API_SECRET=\"file-secret\"\n",
                 .legoEnv = "GODADDY_API_KEY=file-key\nGODADDY_API_SECRET=file-secret\n"},
        CredCase{.name = "FromTheStoreTrimmed",
                 .secrets = {{"api_key", "  stored-key\n"}, {"api_secret", "\tstored-secret "}},
                 .legoEnv = "GODADDY_API_KEY=stored-key\nGODADDY_API_SECRET=stored-secret\n"},
        // The environment beats the file and the store; the file beats the store.
        CredCase{.name = "EnvironmentThenFileThenStore",
                 .env = {{"GODADDY_API_KEY", "env-key"}},
                 .envFile = "GODADDY_API_KEY=file-key\nGODADDY_API_SECRET=file-secret\n",
                 .secrets = {{"api_key", "stored-key"}, {"api_secret", "stored-secret"}},
                 .legoEnv = "GODADDY_API_KEY=env-key\nGODADDY_API_SECRET=file-secret\n"},
        // Set but empty: the file may still fill it, the store is never asked.
        CredCase{.name = "SetButEmptyHidesTheStore",
                 .env = {{"GODADDY_API_KEY", ""}},
                 .secrets = {{"api_key", "stored-key"}, {"api_secret", "stored-secret"}},
                 .error = kMissingGodaddy},
        CredCase{.name = "SetButEmptyIsFilledByTheFile",
                 .env = {{"GODADDY_API_KEY", ""}},
                 .envFile = "GODADDY_API_KEY=file-key\n",
                 .secrets = {{"api_key", "stored-key"}, {"api_secret", "stored-secret"}},
                 .legoEnv = "GODADDY_API_KEY=file-key\nGODADDY_API_SECRET=stored-secret\n"},
        CredCase{.name = "BlankInTheEnvironmentIsMissing",
                 .env = {{"GODADDY_API_KEY", " "}, {"GODADDY_API_SECRET", "s"}},
                 .error = kMissingGodaddy},
        CredCase{.name = "BlankStoredSecretIsMissing",
                 .secrets = {{"api_key", " \n"}, {"api_secret", "stored-secret"}},
                 .error = kMissingGodaddy},
        CredCase{.name = "NoneAnywhere", .error = kMissingGodaddy}),
    [](const auto& param) { return param.param.name; });

// Stored secrets reach the lego of a job of their own provider and no other
// child: the liquidweb job's lego never sees the godaddy values, whether a
// godaddy job exists (enabled or not) or not.
TEST_F(RunSandbox, StoredSecretsOfAnotherProviderNeverReachAJobsLego) {
  // Each value is different, so a mix-up between names or providers would show in the recorded
  // environment.
  for (const auto& [p, n, v] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"godaddy", "api_key", "gk"},
                                                                      {"godaddy", "api_secret", "gs"},
                                                                      {"liquidweb", "username", "lu"},
                                                                      {"liquidweb", "password", "lp"}}) {
    auto s = sb.run({"secrets", "set", p, n}, RunOptions{.stdinData = v});
    ASSERT_EQ(s.status, 0) << s.err;
  }
  addJob(dnsRunJob("lw", aw::Provider::LiquidWeb, {"lw.example.org"}));
  // Puts another spelling of the provider into the row. The liquidweb secrets must still be found
  // for it.
  writeProviderText("lw", "LW");
  // The godaddy variable is recorded on purpose: the expected "GODADDY_API_KEY=" with nothing
  // behind it shows that lego did not get the stored value.
  RunOptions opts{.env = {{"FAKE_LEGO_ENV", "LWAPI_USERNAME LWAPI_PASSWORD GODADDY_API_KEY"}}};
  auto r = sb.run({"issue", "lw"}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.read("fake/lego.env"), "LWAPI_USERNAME=lu\nLWAPI_PASSWORD=lp\nGODADDY_API_KEY=\n");

  aw::JobConfig off = dnsRunJob("gd", aw::Provider::Godaddy, {"gd.example.org"});
  off.enabled = false;
  addJob(off);
  // The second run is expected to give the same text, so a file left from the first would let the
  // check pass even if nothing new were written.
  std::filesystem::remove(sb.path("fake/lego.env"));
  r = sb.run({"issue", "lw"}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.read("fake/lego.env"), "LWAPI_USERNAME=lu\nLWAPI_PASSWORD=lp\nGODADDY_API_KEY=\n");
}

// One of the two variables is set, which is not enough: the error still names the pair. The HTTP
// job then runs in the same sandbox without either.
TEST_F(RunSandbox, MissingLiquidWebCredentialsAndAnHttpJobWithout) {
  addJob(dnsRunJob("lw", aw::Provider::LiquidWeb, {"lw.example.org"}));
  addJob(httpRunJob("web", {"web.example.org"}));
  auto r = sb.run({"issue", "lw"}, RunOptions{.env = {{"LWAPI_USERNAME", "u"}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "execution failed: job lw: missing LWAPI_USERNAME/LWAPI_PASSWORD\n");
  r = sb.run({"issue", "web"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The job that could not start is on record as failed, with the same words.
  auto recorded = runs();
  // The rows come in the order of the runs, the refused one first.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].jobName, "lw");
  EXPECT_FALSE(recorded[0].success);
  EXPECT_EQ(recorded[0].error, "job lw: missing LWAPI_USERNAME/LWAPI_PASSWORD");
  EXPECT_EQ(recorded[1].jobName, "web");
  EXPECT_TRUE(recorded[1].success);
}

TEST_F(RunSandbox, UnreadableSecretStoreWarnsAndTheRunGoesOn) {
  if (sb.run({"secrets", "set", "--help"}).status != 0) GTEST_SKIP() << "secrets set is not built yet";
  // Creates the store and its key file, so that there is something for the next line to spoil.
  ASSERT_EQ(sb.run({"secrets", "set", "godaddy", "api_key", "k"}).status, 0);
  // Replaces the key by one that cannot be used. The stored api_key is then out of reach, and the
  // job gd lacks it although its secret comes from the environment.
  sb.write("secret/secret.key", "short", 0600);
  addJob(dnsRunJob("gd", aw::Provider::Godaddy, {"gd.example.org"}));
  addJob(httpRunJob("web", {"web.example.org"}));
  // With --all the HTTP job must run as well: neither the unreadable store nor the failure of gd
  // may stop it.
  auto r = sb.run({"renew", "--all"}, RunOptions{.env = {{"GODADDY_API_SECRET", "s"}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("WARN: some credentials unavailable: ")) << r.err;
  // The job is named twice because --all puts "job gd failed: " before the job's own error. That
  // the text ends here also shows that web did not fail, or it would be listed behind.
  EXPECT_TRUE(
      r.err.ends_with("\nexecution failed: job gd failed: job gd: missing GODADDY_API_KEY/GODADDY_API_SECRET\n"))
      << r.err;
}

// ---------------------------------------------------------------------------
// The post hook

TEST_F(RunSandbox, PostHookRunsThroughTheShellAfterLegoWithTaggedOutput) {
  // The pipe, the semicolon and the redirection work only if a shell reads the hook. Both of its
  // output streams must be logged, each under its own tag.
  sb.global["post_hook"] = "echo reloaded | tr a-z A-Z; echo careful >&2";
  sb.writeConfig();
  addJob(httpRunJob("web", {"web.example.org"}));
  // Gives lego a line of output, whose place ahead of the hook's lines shows the order of the two.
  auto r = sb.run({"issue", "web"}, RunOptions{.env = {{"FAKE_LEGO_STDOUT", "obtained"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string prefix = "run_id=1 job=\"web\" action=run";
  EXPECT_EQ(runLogOf(r), (std::vector<std::string>{
                             prefix + " provider=http domains=\"web.example.org\" event=run_start",
                             prefix + " stream=stdout | obtained",
                             prefix + " hook=post stream=stdout | RELOADED",
                             prefix + " hook=post stream=stderr | careful",
                             prefix + " success=true duration_seconds=N event=run_finish",
                             "completed",
                         }));
}

// The hook runs after lego has done its work, so its failure marks the run as failed but leaves
// the new certificate in place.
TEST_F(RunSandbox, FailingPostHookFailsTheRunAfterTheCertificateWork) {
  sb.global["post_hook"] = "exit 3";
  sb.writeConfig();
  addJob(httpRunJob("web", {"web.example.org"}));
  auto r = sb.run({"issue", "web"}, RunOptions{.env = {{"FAKE_LEGO_ISSUE", "1"}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "execution failed: job web post-hook failed: exit status 3\n");
  EXPECT_EQ(sb.read("lego/certificates/web.crt"), "fake crt\n");
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_FALSE(recorded[0].success);
  EXPECT_EQ(recorded[0].error, "job web post-hook failed: exit status 3");
  EXPECT_EQ(eventCount(), 1);
  auto lines = runLogOf(r);
  ASSERT_FALSE(lines.empty());
  // The finish line is the last one: "completed" is missing because the run failed.
  EXPECT_EQ(lines.back(), "run_id=1 job=\"web\" action=run success=false duration_seconds=N event=run_finish");
}

TEST_F(RunSandbox, EmptyOrBlankPostHookRunsNothing) {
  struct Case {
    std::string what;
    std::string configured;
    // Unset and set to nothing are different cases: nullopt leaves the variable out and the
    // default hook applies, while an empty value turns the hook off.
    std::optional<std::string> env;  // ACMEWRIGHT_POST_HOOK
    bool runs;
  };
  addJob(httpRunJob("web", {"web.example.org"}));
  const Case cases[] = {
      {.what = "blank in the file", .configured = " \t ", .env = std::nullopt, .runs = false},
      {.what = "empty in the file and the variable", .configured = "", .env = "", .runs = false},
      {.what = "empty in the file, blank variable", .configured = "", .env = "  ", .runs = false},
      // The contrast: nothing configured anywhere gives the default hook.
      {.what = "nothing anywhere", .configured = "", .env = std::nullopt, .runs = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Calls recorded in an earlier case would otherwise be taken for this one's, and a case that
    // expects none would fail.
    std::filesystem::remove(sb.path("fake/systemctl.calls"));
    sb.global["post_hook"] = c.configured;
    sb.writeConfig();
    RunOptions opts;
    // Assigned only if the case has a value, since an entry with an empty string would already
    // count as set.
    if (c.env) opts.env["ACMEWRIGHT_POST_HOOK"] = *c.env;
    auto r = sb.run({"issue", "web"}, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    // Expected in each case, even where the default hook runs: the fake systemctl prints nothing,
    // so there are no hook lines to log. Whether the hook ran is seen from the calls in the next
    // check.
    EXPECT_EQ(r.out.find("hook=post") != std::string::npos, false);
    EXPECT_EQ(sb.calls("systemctl"), c.runs ? std::vector<std::string>{"reload nginx"} : std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// The run log

TEST_F(RunSandbox, RunLogGoesToStandardOutputAndIsAppendedToTheFile) {
  // Two domains show how the log joins them: in the job's order, with a comma and a blank.
  addJob(dnsRunJob("gd", aw::Provider::Godaddy, {"example.org", "*.example.org"}));
  auto opts = dnsCredentials();
  // Output of several lines must become several log lines, each with its own prefix and stream
  // tag.
  opts.env["FAKE_LEGO_STDOUT"] = "line one\nline two";
  opts.env["FAKE_LEGO_STDERR"] = "a warning";
  auto r = sb.run({"issue", "gd"}, opts);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string prefix = "run_id=1 job=\"gd\" action=run";
  EXPECT_EQ(runLogOf(r), (std::vector<std::string>{
                             prefix + " provider=godaddy domains=\"example.org, *.example.org\" event=run_start",
                             prefix + " stream=stdout | line one",
                             prefix + " stream=stdout | line two",
                             prefix + " stream=stderr | a warning",
                             prefix + " success=true duration_seconds=N event=run_finish",
                             "completed",
                         }));
  // Standard output is the log, then the line of the job, which the file does not keep.
  const std::string summary = "gd: unchanged; certificate " + sb.path("lego/certificates/gd.crt") + ", key " +
                              sb.path("lego/certificates/gd.key") + "\n";
  // Compares the raw text with its stamps, so the file must hold the very lines that were printed,
  // START and "completed" included.
  EXPECT_EQ(sb.read("acmewright.log") + summary, r.out);
  const std::string firstLog = sb.read("acmewright.log");
  EXPECT_EQ(fileMode(sb.path("acmewright.log")), 0600);

  auto second = sb.run({"issue", "gd"}, dnsCredentials());
  ASSERT_EQ(second.status, 0) << second.err;
  // The second run must add to the file and not replace it. Its own share is its standard output
  // without the summary, which has the same length both times because neither run brought a new
  // certificate.
  EXPECT_EQ(sb.read("acmewright.log"), firstLog + second.out.substr(0, second.out.size() - summary.size()));
  EXPECT_TRUE(second.out.ends_with(summary)) << second.out;
  EXPECT_NE(second.out.find("run_id=2 job=\"gd\""), std::string::npos);
}

TEST_F(RunSandbox, UnusableLogFileWarnsOnStandardOutputAndTheRunGoesOn) {
  // An ordinary file in place of a directory makes it impossible to create anything below it.
  // Unlike withdrawn permissions, this also holds for root.
  sb.write("blocker", "a file where a directory should be");
  sb.global["log_file"] = sb.path("blocker/logs/acmewright.log");
  sb.writeConfig();
  addJob(httpRunJob("web", {"web.example.org"}));
  auto r = sb.run({"issue", "web"}, RunOptions{.env = {{"FAKE_LEGO_STDOUT", "obtained"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  // The warning is looked for at the very beginning, so it has to come before anything else that
  // is printed.
  EXPECT_TRUE(r.out.starts_with("WARN: unable to configure file logger, using stdout only: ")) << r.out;
  // The logger falls back to standard error without a START line; lego's output stays on standard output.
  EXPECT_NE(r.out.find("run_id=1 job=\"web\" action=run stream=stdout | obtained\n"), std::string::npos) << r.out;
  auto errLines = logLines(r.err);
  ASSERT_EQ(errLines.size(), 3u) << r.err;
  EXPECT_EQ(errLines[2], "completed");
  // The run is recorded as usual: losing the log file costs the log file only.
  EXPECT_EQ(runs().size(), 1u);
}

// The minute of the day of "HH:MM" at `pos` in `text`.
int minuteOfDay(const std::string& text, size_t pos) {
  // Reads two digits at `pos` and two more behind the colon: "03:18" gives 3 * 60 + 18 = 198.
  // std::stoi throws if there are no digits at that place.
  return std::stoi(text.substr(pos, 2)) * 60 + std::stoi(text.substr(pos + 3, 2));
}

// Seconds are dropped, so two readings moments apart may differ by a minute. The comparisons below
// allow for that.
int utcMinuteNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm.tm_hour * 60 + tm.tm_min;
}

// How many minutes `later` lies after `earlier` on a 24-hour clock.
int minutesAfter(int later, int earlier) { return ((later - earlier) % 1440 + 1440) % 1440; }

// Run-log stamps are UTC; the START line and the logger without a file use local time.
TEST_F(RunSandbox, StampsAreUtcWhileStartShowsTheLocalTime) {
  addJob(httpRunJob("web", {"web.example.org"}));
  // POSIX counts the offset westward, so the minus sign stands for a zone ahead of UTC. The odd
  // half hour keeps the shift from being mistaken for whole hours.
  RunOptions india{.env = {{"TZ", "XST-5:30"}}};  // local time is UTC + 5:30
  // Taken before the run starts, so the stamp can be equal or one minute later, but not earlier.
  int before = utcMinuteNow();
  auto r = sb.run({"issue", "web"}, india);
  ASSERT_EQ(r.status, 0) << r.err;
  // "2026/07/08 21:48:05 START 2026-07-09T03:18:05+05:30"
  std::smatch m;
  // The first group is the time in the log stamp, the second the local time in the START text. The
  // offset is matched literally, which checks the zone as well.
  const std::regex startLine(R"(^\d{4}/\d\d/\d\d (\d\d:\d\d):\d\d START \d{4}-\d\d-\d\dT(\d\d:\d\d):\d\d\+05:30\n)");
  ASSERT_TRUE(std::regex_search(r.out, m, startLine)) << r.out;
  int stamp = minuteOfDay(m[1].str(), 0);
  EXPECT_LE(minutesAfter(stamp, before), 1);
  // In the example above, 21:48 is minute 1308 and 03:18 is minute 198: 198 - 1308 = -1110, and a
  // day more gives 330, which is 5:30 h. 329 is allowed too, for a START time taken just before
  // the minute changes and a stamp written just after.
  EXPECT_GE(minutesAfter(minuteOfDay(m[2].str(), 0), stamp), 329);
  EXPECT_LE(minutesAfter(minuteOfDay(m[2].str(), 0), stamp), 330);

  // With no usable log file the logger writes to standard error, and its stamps are then expected
  // in local time.
  sb.write("blocker", "");
  sb.global["log_file"] = sb.path("blocker/acmewright.log");
  sb.writeConfig();
  // Read anew, because the first run may have taken the clock into another minute.
  before = utcMinuteNow();
  r = sb.run({"issue", "web"}, india);
  ASSERT_EQ(r.status, 0) << r.err;
  // "YYYY/MM/DD " takes 11 characters and "HH:MM" five more, so minuteOfDay at position 11 needs
  // at least 16.
  ASSERT_GE(r.err.size(), 16u);
  int local = minuteOfDay(r.err, 11);
  // Here the reference is the clock before the run and the stamp comes later, so the slack lies
  // above 330 and not below it as for the START line.
  EXPECT_GE(minutesAfter(local, before), 330) << r.err;
  EXPECT_LE(minutesAfter(local, before), 331) << r.err;
}

TEST_F(RunSandbox, MissingEnvironmentFileWarnsOnStandardErrorAndTheRunGoesOn) {
  // The sandbox has this file from the start, which is why the other tests can expect an empty
  // standard error.
  std::filesystem::remove(sb.path("acmewright.env"));
  addJob(httpRunJob("web", {"web.example.org"}));
  auto r = sb.run({"issue", "web"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("WARN: could not load env file " + sb.path("acmewright.env") + ": ")) << r.err;
  // One line end means that the warning is all there is on standard error.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  EXPECT_EQ(sb.legoArgv().size(), 1u);
  EXPECT_EQ(runLogLines(r.out).back(), "completed");
}

// ---------------------------------------------------------------------------
// Choosing jobs

TEST_F(RunSandbox, ArgumentsAreRefusedBeforeAnythingIsRead) {
  struct Case {
    Args args;
    std::string error;
  };
  // Reading this file would bring up a different error, so the expected messages show that the
  // arguments are checked first.
  sb.write("config.json", "not json");  // never read
  // The order of the checks shows in two cases: "--all a b" is refused for mixing and not for its
  // number of arguments, and a single blank argument passes the count but names no job.
  for (const Case& c : {Case{{"renew", "a", "--all"}, "use either a job argument or --all, not both"},
                        Case{{"issue", "--all", "a", "b"}, "use either a job argument or --all, not both"},
                        Case{{"renew"}, "expected exactly one job argument or --all"},
                        Case{{"issue", "a", "b"}, "expected exactly one job argument or --all"},
                        Case{{"renew", " "}, "missing job argument or --all"}}) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = sb.run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error + "\n");
  }
  // A mode of -1 stands for a file that does not exist: neither the log nor the lock directory may
  // have been created.
  EXPECT_EQ(fileMode(sb.path("acmewright.log")), -1);
  EXPECT_EQ(fileMode(sb.lockDir()), -1);
}

// The job is looked up before the log is opened, so there is no START line and no log file. A
// disabled job, in a later test, gets further than this.
TEST_F(RunSandbox, UnknownJobFailsBeforeTheRunLog) {
  addJob(httpRunJob("web", {"web.example.org"}));
  auto r = sb.run({"renew", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "job nope not found\n");
  EXPECT_EQ(fileMode(sb.path("acmewright.log")), -1);
}

TEST_F(RunSandbox, NumericReferenceIsTriedAsAnIdFirst) {
  addJob(httpRunJob("x", {"x.example.org"}));
  // Gives x the ID that the next job has as its name, so that "7" fits two jobs and the choice
  // between them becomes visible.
  sql("UPDATE jobs SET id = 7 WHERE name = 'x';");
  addJob(httpRunJob("7", {"seven.example.org"}));  // the name "7" loses to the ID 7
  addJob(httpRunJob("y", {"y.example.org"}));
  // Adds an earlier name for y. A run started under it is expected to be logged and recorded with
  // the job's current name.
  sql("INSERT INTO job_aliases (alias_name, job_id) SELECT 'old-y', id FROM jobs WHERE name = 'y';");

  auto r = sb.run({"renew", "7"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("run_id=1 job=\"x\" action=run provider=http domains=\"x.example.org\""), std::string::npos)
      << r.out;
  r = sb.run({"issue", "old-y"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("run_id=2 job=\"y\" action=run"), std::string::npos) << r.out;
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].jobName, "x");
  // The ID is checked along with the name, because both jobs answer to "7".
  EXPECT_EQ(recorded[0].jobId, 7);
  EXPECT_EQ(recorded[1].jobName, "y");
}

// One broken job must not keep the others from renewing: every enabled job
// runs, the first failure is told in full and the others by name.
TEST_F(RunSandbox, AllRunsEveryEnabledJobPastFailingOnesAndSkipsDisabledOnes) {
  // Added first and named between the others, so the job would be met by any order of running if
  // being disabled did not keep it out.
  aw::JobConfig c = httpRunJob("c", {"c.example.org"});
  c.enabled = false;
  addJob(c);
  // Added in reverse, so that the expected order a, b, d can only come from sorting by name.
  for (const char* name : {"d", "b", "a"}) addJob(httpRunJob(name, {std::string(name) + ".example.org"}));
  sb.write("fake/issue", "");
  struct Case {
    // Calls beyond the end of the list succeed. With "4" alone, job a fails and b and d go
    // through; with "4", "0", "5" the failed ones are a and d.
    std::string exits;  // fake/lego.exits: a, b and d in turn
    std::string error;  // the error line; empty: the command succeeds
    std::vector<std::string> failed;
  };
  for (const Case& k :
       {Case{"4\n", "execution failed: job a failed: exit status 4\n", {"a"}},
        Case{"0\n5\n", "execution failed: job b failed: exit status 5\n", {"b"}},
        Case{"4\n0\n5\n", "execution failed: job a failed: exit status 4; 1 more job failed: d\n", {"a", "d"}},
        Case{"4\n5\n6\n", "execution failed: job a failed: exit status 4; 2 more jobs failed: b, d\n", {"a", "b", "d"}},
        Case{"", "", {}}}) {
    SCOPED_TRACE(k.exits);
    // Empties the history and the events but keeps the jobs, so that the number of runs below is
    // this case's alone.
    sql("DELETE FROM job_runs; DELETE FROM events;");
    std::filesystem::remove(sb.path("fake/lego.argv"));
    sb.write("fake/lego.exits", k.exits);
    auto r = sb.run({"renew", "--all"});
    EXPECT_EQ(r.status, k.error.empty() ? 0 : 1);
    EXPECT_EQ(r.err, k.error);
    // a, b and d each ran once, in name order, and c not at all.
    auto calls = sb.legoArgv();
    ASSERT_EQ(calls.size(), 3u);
    // Index 3 is the value of --filename, the job's name, behind --path, its value and --filename
    // itself.
    EXPECT_EQ(calls[0][3], "a");
    EXPECT_EQ(calls[1][3], "b");
    EXPECT_EQ(calls[2][3], "d");
    std::vector<std::string> failed;
    for (const auto& run : runs())
      if (!run.success) failed.push_back(run.jobName);
    EXPECT_EQ(runs().size(), 3u);
    EXPECT_EQ(failed, k.failed);
  }
}

// Being disabled is found out later than being unknown: the START line is printed and the lock
// file written, and the error has the "execution failed: " prefix. Still no run is recorded.
TEST_F(RunSandbox, DisabledJobIsRefusedByNameAfterTheLockIsTaken) {
  aw::JobConfig x = httpRunJob("x", {"x.example.org"});
  x.enabled = false;
  addJob(x);
  auto r = sb.run({"renew", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "execution failed: job x is disabled\n");
  auto lines = logLines(r.out);
  ASSERT_EQ(lines.size(), 1u) << r.out;
  EXPECT_TRUE(isStartLine(lines[0])) << lines[0];
  // The lock file keeps its content after the run has ended, so that it was written can be checked
  // from here.
  EXPECT_EQ(sb.readLock().empty(), false);
  EXPECT_EQ(sb.calls("lego"), std::vector<std::string>{});
  EXPECT_EQ(runs().size(), 0u);
}

// Both jobs have all that a renewal needs, so "run" at the end of lego's arguments comes from the
// command and not from something missing.
TEST_F(RunSandbox, IssueAllObtainsEveryEnabledJobAnew) {
  addJob(httpRunJob("a.example.org", {"a.example.org"}));
  addJob(httpRunJob("b.example.org", {"b.example.org"}));
  makeRenewable("a.example.org");
  makeRenewable("b.example.org");
  auto r = sb.run({"issue", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].back(), "run");
  EXPECT_EQ(calls[1].back(), "run");
  for (const auto& run : runs()) EXPECT_EQ(run.action, "run");
}

TEST_F(RunSandbox, HeldLockEndsTheRunSuccessfullyWithoutRunningJobs) {
  // Without a wait for the lock, a run that finds it held ends at once.
  sb.global["lock_wait_seconds"] = 0;
  sb.writeConfig();
  addJob(httpRunJob("web", {"web.example.org"}));
  std::filesystem::create_directories(sb.lockDir());
  // An flock lock belongs to the open file and lasts while any copy of the descriptor exists.
  // O_CLOEXEC keeps the programs started below from holding a copy, which would leave the lock
  // taken after the close.
  int fd = ::open(sb.lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  // The command opens the lock file for itself, so this lock stands in its way. LOCK_NB makes the
  // test fail at once, and not hang, should the lock already be held.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  // Stands in for the holder's process ID. Finding it unchanged later shows that the run which was
  // turned away did not overwrite the file.
  ASSERT_EQ(::write(fd, "12345", 5), 5);
  auto r = sb.run({"renew", "--all"});
  ::close(fd);
  // Another instance at work is no error: the status is 0 and standard error stays empty, while
  // the log tells why nothing was done.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = logLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[1], "another acmewright instance running; exit");
  EXPECT_EQ(sb.calls("lego"), std::vector<std::string>{});
  EXPECT_EQ(sb.readLock(), "12345");

  // Released: the next run takes it and writes its own process ID.
  r = sb.run({"renew", "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.calls("lego").size(), 1u);
  EXPECT_NE(sb.readLock(), "12345");
}

// Unlike a lock held by someone else, a lock file that cannot be created is a failure. The START
// line is the only log line, as the lock is set up before any job is run.
TEST_F(RunSandbox, UnusableLockFileFailsTheRunWithoutRunningJobs) {
  sb.write("blocker", "a file where a directory should be");
  sb.global["lock_file"] = sb.path("blocker/run/acmewright.lock");
  sb.writeConfig();
  addJob(httpRunJob("web", {"web.example.org"}));
  auto r = sb.run({"renew", "--all"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("lock setup failed: ")) << r.err;
  EXPECT_EQ(logLines(r.out).size(), 1u) << r.out;
  EXPECT_EQ(sb.calls("lego"), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Checks before anything is recorded

TEST_F(RunSandbox, CheckFailuresRecordNothing) {
  // An empty `error` stands for a message whose wording is left open: only the beginning with the
  // job's name is then compared.
  struct Case {
    std::string what;
    aw::JobConfig job;
    std::string error;
  };
  aw::JobConfig blankWebroot = httpRunJob("web", {"web.example.org"});
  blankWebroot.httpWebroot = " \t";
  aw::JobConfig noEmail = httpRunJob("web", {"web.example.org"});
  noEmail.email = "  ";
  for (const Case& c :
       {Case{"blank webroot", blankWebroot, "job web: missing http_webroot"},
        Case{"--filename with a value", withExtra(httpRunJob("web", {"web.example.org"}), {"--filename x"}),
             "job web: --filename is managed by acmewright and cannot be set in extra_args"},
        Case{"--filename=", withExtra(httpRunJob("web", {"web.example.org"}), {"-k", " --filename=x"}),
             "job web: --filename is managed by acmewright and cannot be set in extra_args"},
        Case{"no e-mail anywhere", noEmail, "job web: missing email"},
        Case{"no domains", httpRunJob("web", {}), "job web: no domains"},
        Case{"bad domain", httpRunJob("web", {"-bad-.example.org"}), ""}}) {
    SCOPED_TRACE(c.what);
    // Before the first addJob there is no database to clear. Afterwards the previous case's job
    // has to go, as each case names its job "web".
    if (fileMode(sb.statePath()) != -1) sql("DELETE FROM jobs;");
    addJob(c.job);
    auto r = sb.run({"renew", "web"});
    EXPECT_EQ(r.status, 1);
    if (!c.error.empty()) EXPECT_EQ(r.err, "execution failed: " + c.error + "\n");
    else EXPECT_TRUE(r.err.starts_with("execution failed: job web: ")) << r.err;
    EXPECT_EQ(sb.calls("lego"), std::vector<std::string>{});
    // These refusals differ from missing credentials, which do leave a failed run and its event.
    EXPECT_EQ(runs().size(), 0u);
    EXPECT_EQ(eventCount(), 0);
  }
}

TEST_F(RunSandbox, EmailComesFromTheJobTheDefaultOrTheEnvironment) {
  struct Case {
    std::string what;
    std::string jobEmail;
    std::string defaultEmail;
    std::map<std::string, std::string> env;
    std::string used;  // empty: the run fails with "missing email"
  };
  const Case cases[] = {
      {.what = "job",
       .jobEmail = " job@x.org ",
       .defaultEmail = "default@x.org",
       .env = {{"ACMEWRIGHT_EMAIL", "aw@x.org"}},
       .used = "job@x.org"},
      {.what = "default",
       .jobEmail = "",
       .defaultEmail = " default@x.org",
       .env = {{"ACMEWRIGHT_EMAIL", "aw@x.org"}},
       .used = "default@x.org"},
      {.what = "EMAIL", .jobEmail = "", .defaultEmail = "", .env = {{"EMAIL", " e@x.org "}}, .used = "e@x.org"},
      {.what = "ACMEWRIGHT_EMAIL wins",
       .jobEmail = "",
       .defaultEmail = "",
       .env = {{"EMAIL", "e@x.org"}, {"ACMEWRIGHT_EMAIL", "aw@x.org"}},
       .used = "aw@x.org"},
      {.what = "empty ACMEWRIGHT_EMAIL hides EMAIL",
       .jobEmail = "",
       .defaultEmail = "",
       .env = {{"EMAIL", "e@x.org"}, {"ACMEWRIGHT_EMAIL", ""}},
       .used = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (fileMode(sb.statePath()) != -1) sql("DELETE FROM jobs;");
    // Needed for both outcomes: the successful cases count exactly one call, and the failing one
    // none.
    std::filesystem::remove(sb.path("fake/lego.argv"));
    sb.global["default_email"] = c.defaultEmail;
    sb.writeConfig();
    addJob(withEmail(httpRunJob("web", {"web.example.org"}), c.jobEmail));
    auto r = sb.run({"issue", "web"}, RunOptions{.env = c.env});
    if (c.used.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "execution failed: job web: missing email\n");
      EXPECT_EQ(sb.legoArgv().size(), 0u);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    auto calls = sb.legoArgv();
    ASSERT_EQ(calls.size(), 1u);
    // Index 6 is the value of --email: --path and its value, --filename and its value,
    // --accept-tos and --email come before it.
    EXPECT_EQ(calls[0][6], c.used);
  }
}

// ---------------------------------------------------------------------------
// Failures after success that do not fail the run

TEST_F(RunSandbox, FailedEventSpoolIsLoggedAsNonFatal) {
  addJob(httpRunJob("web", {"web.example.org"}));
  // Makes the database itself refuse the event, with a text that can be found again in the log.
  // Writes to job_runs are not touched, so the run can still be recorded as a success.
  sql("CREATE TRIGGER spool_closed BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, 'spool closed'); END;");
  auto r = sb.run({"issue", "web"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto lines = runLogOf(r);
  // The start of the run, its finish, the count of non-fatal errors, the one error and
  // "completed". The finish already says success=true before the errors are told.
  ASSERT_EQ(lines.size(), 5u) << r.out;
  const std::string prefix = "run_id=1 job=\"web\" action=run";
  EXPECT_EQ(lines[1], prefix + " success=true duration_seconds=N event=run_finish");
  EXPECT_EQ(lines[2], prefix + " event=run_complete_with_errors non_fatal_count=1");
  EXPECT_TRUE(lines[3].starts_with(prefix + " non_fatal_error op=event_spool error=")) << lines[3];
  EXPECT_NE(lines[3].find("spool closed"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "completed");
  EXPECT_TRUE(runs().at(0).success);
  // The aborted insert leaves nothing behind, so the event is missing although the run succeeded.
  EXPECT_EQ(eventCount(), 0);
}

TEST_F(RunSandbox, FailedRunRecordIsLoggedAsNonFatalAndSpoolsNothing) {
  addJob(httpRunJob("web", {"web.example.org"}));
  // Only updates are refused: the row inserted when the run starts goes in, and the attempt to
  // complete it at the end fails.
  sql("CREATE TRIGGER history_closed BEFORE UPDATE ON job_runs BEGIN SELECT RAISE(ABORT, 'history closed'); END;");
  auto r = sb.run({"issue", "web"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = runLogOf(r);
  // One line fewer than after a failed event: there is no run_finish line when the result could
  // not be stored.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  const std::string prefix = "run_id=1 job=\"web\" action=run";
  EXPECT_EQ(lines[1], prefix + " event=run_complete_with_errors non_fatal_count=1");
  EXPECT_TRUE(lines[2].starts_with(prefix + " non_fatal_error op=state_write error=")) << lines[2];
  EXPECT_NE(lines[2].find("history closed"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "completed");
  // The text the row was given at the start of the run, still there because the final update was
  // refused.
  EXPECT_EQ(runs().at(0).error, "run in progress");
  // No event may tell of a result that the history does not hold, so nothing is spooled once the
  // record has failed.
  EXPECT_EQ(eventCount(), 0);
}

}  // namespace
}  // namespace awtest
