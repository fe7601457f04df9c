/*
 * Runs the command line against a sandboxed fake lego and checks what it makes of the lego it
 * finds. The doctor tests shape the fake through files under fake/ that set its version line, its
 * help text or the providers it lacks. They then compare stdout, stderr and the JSON output with
 * the case, and read fake/lego.probes to see which questions were put to lego. The run tests store
 * jobs through the RunSandbox fixture and look at the error, the number of attempts and the
 * environment lego was started with. The files that steer the fake have to be written before the
 * command that should see them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/job_fixtures.hpp"
#include "cli/run_fixtures.hpp"

// What doctor and the runs make of each family of lego, and of a lego
// built without a DNS provider (Debian's builds have no Liquid Web).

namespace awtest {
namespace {

// A text that a real lego printed, kept under tests/unit/fixtures/.
std::string realLegoText(const std::string& name) {
  std::ifstream in(std::string(ACMEWRIGHT_TEST_SUPPORT_DIR) + "/../unit/fixtures/" + name);
  // Not an ASSERT, which cannot be used in a function that returns a value. With the file missing
  // the test fails here and the function returns an empty text, which the case tables read as "the
  // fake's own".
  EXPECT_TRUE(in) << "missing fixture " << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Matches whole lines only. The newline put in front lets the first line match too, and the one
// behind the searched text means the line must be terminated: in "ab\ncd\n" both "ab" and "cd" are
// found, "c" is not.
bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Each case is checked against the text output, the warnings about lego, the questions asked and
// then the JSON output, all in a sandbox of its own.
TEST(DoctorLegoFamily, EachFamilyAndWhatItsRetriesUse) {
  const std::string lego4Account = "lego/accounts/acme-v02.api.letsencrypt.org/old@example.org";
  struct Case {
    const char* name;
    bool lego5;
    std::string version;  // fake/lego.version; empty: the fake's own
    std::string help;     // fake/lego.help; empty: the fake's own
    bool lego4Account;    // an account whose key lies in lego 4's keys/
    // Lines that doctor must print, in any order, with {lego} standing for the sandbox's lego
    // directory. The first has to be the lego_version line, because the family expected in the
    // JSON is derived from it.
    std::vector<std::string> lines;
    std::string warning;  // empty: no warning about lego
  } cases[] = {
      {.name = "Debian 12's 4.9.1",
       .lego5 = false,
       .version = realLegoText("lego-4.9.1-debian12.version.txt"),
       .help = realLegoText("lego-4.9.1-debian12.help.txt"),
       .lego4Account = true,
       .lines = {"lego_version: lego version dev linux/amd64 (4.x before 4.19, from --help)",
                 "lego_option --dns.propagation-wait: not accepted (retries use GODADDY_PROPAGATION_TIMEOUT or "
                 "LIQUID_WEB_PROPAGATION_TIMEOUT instead)",
                 "lego_option --dns.propagation-disable-ans: not accepted (retries use --dns.disable-cp instead)"}},
      {.name = "Debian unstable's 4.35.2",
       .lego5 = false,
       .version = realLegoText("lego-4.35.2-debian-unstable.version.txt"),
       .help = realLegoText("lego-4.35.2-debian-unstable.help.txt"),
       .lego4Account = true,
       .lines = {"lego_version: lego version 4.35.2 linux/amd64 (4.x from 4.19, from --version)",
                 "lego_option --dns.propagation-wait: accepted",
                 "lego_option --dns.propagation-disable-ans: accepted"}},
      {.name = "lego 5 release",
       .lego5 = true,
       .lego4Account = false,
       .lines = {"lego_version: lego version 5.3.1 linux/amd64 (5.x, from --version)",
                 "lego_option --dns.propagation-wait: not accepted (retries use --dns.propagation.wait instead)",
                 "lego_option --dns.propagation-disable-ans: not accepted (retries use --dns.propagation.wait alone "
                 "instead)",
                 "lego_accounts: none in lego 4's layout"}},
      {.name = "lego 5 dev build over lego 4's accounts",
       .lego5 = true,
       .version = "lego version dev linux/amd64\n",
       .lego4Account = true,
       .lines = {"lego_version: lego version dev linux/amd64 (5.x, from --help)",
                 "lego_accounts: 1 in lego 4's layout, which lego 5 does not read (run lego --path {lego} migrate)"},
       .warning = "WARN: lego_path {lego} holds 1 account(s) in lego 4's layout, which lego 5 does not read: run "
                  "lego --path {lego} migrate\n"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    if (c.lego5) sb.useLego5();
    // An empty field writes no file, so the fake keeps answering with its own text.
    if (!c.version.empty()) sb.write("fake/lego.version", c.version);
    if (!c.help.empty()) sb.write("fake/lego.help", c.help);
    if (c.lego4Account) {
      sb.write(lego4Account + "/account.json", "{}\n", 0600);
      // The key's place under keys/ is what makes this an account in lego 4's layout.
      sb.write(lego4Account + "/keys/old@example.org.key", "k\n", 0600);
    }
    auto r = sb.run({"doctor"}, {.env = {{"ACMEWRIGHT_POST_HOOK", ""}}});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    // The sandbox's path is known only here, so the table's placeholders are filled in now. Each
    // pass replaces one {lego}, six characters long, until none is left.
    auto fill = [&](std::string text) {
      for (size_t pos; (pos = text.find("{lego}")) != std::string::npos;) text.replace(pos, 6, sb.path("lego"));
      return text;
    };
    for (const auto& line : c.lines)
      EXPECT_TRUE(hasLine(r.out, fill(line))) << c.name << ": " << fill(line) << "\n" << r.out;
    // The accounts line belongs to lego 5 alone: both lego 4 cases hold an account as well, and
    // doctor must not print the line for them.
    EXPECT_EQ(r.out.find("lego_accounts:") != std::string::npos, c.lego5) << c.name << ": " << r.out;
    // Only the stderr lines that mention lego are collected, so other warnings do not disturb the
    // comparison, while an unexpected one about lego fails it.
    std::string legoWarnings;
    std::istringstream warnings(r.err);
    for (std::string line; std::getline(warnings, line);)
      if (line.find("lego") != std::string::npos) legoWarnings += line + "\n";
    EXPECT_EQ(legoWarnings, fill(c.warning)) << c.name;
    // doctor asks --help only when --version names no release.
    bool dev = c.version.find(" dev ") != std::string::npos;
    // Has to be read before the --json call below, because doctor asks lego again on each call and
    // would add to this record.
    EXPECT_EQ(sb.read("fake/lego.probes"), dev ? "--version\n--help\n" : "--version\n") << c.name;

    auto json = sb.run({"doctor", "--json"}, {.env = {{"ACMEWRIGHT_POST_HOOK", ""}}});
    ASSERT_EQ(json.status, 0) << json.err;
    auto lego = aw::ojson::parse(json.out)["lego"];
    // For "lego version dev linux/amd64 (4.x before 4.19, from --help)" the word "before" is found
    // and the family is "4.x before 4.19"; a lego 4 line without it means "4.x from 4.19".
    EXPECT_EQ(lego["family"], c.lego5                                          ? "5.x"
                              : c.lines[0].find("before") != std::string::npos ? "4.x before 4.19"
                                                                               : "4.x from 4.19")
        << c.name;
    EXPECT_EQ(lego["family_source"], dev ? "from --help" : "from --version") << c.name;
    // Null says that the question does not arise for lego 4, which is different from the 0 of a
    // lego 5 with no such accounts.
    EXPECT_EQ(lego["lego4_accounts"], c.lego5 ? aw::ojson(c.lego4Account ? 1 : 0) : aw::ojson(nullptr)) << c.name;
  }
}

// Two enabled jobs share the missing provider, one uses a provider that is there, and a disabled
// one must not cause a question or be counted.
TEST(DoctorLegoFamily, ALiquidWebJobOnALegoWithoutTheProvider) {
  Sandbox sb;
  sb.write("fake/lego.missing-providers", "liquidweb\n");
  // Stored out of name order, so that the order gd, lw, lw2 expected below comes from doctor and
  // not from the insertion.
  for (const auto& job :
       {dnsJob("lw", {.provider = aw::Provider::LiquidWeb, .schedule = "05:00"}),
        dnsJob("lw2", {.provider = aw::Provider::LiquidWeb, .schedule = "05:00"}), dnsJob("gd", {.schedule = "05:00"})})
    storeJob(sb, job);
  storeJob(sb, dnsJob("off", {.provider = aw::Provider::LiquidWeb, .enabled = false, .schedule = "05:00"}));

  auto r = sb.run({"doctor"}, {.env = {{"ACMEWRIGHT_POST_HOOK", ""}}});
  // A missing provider is a warning; doctor still exits 0.
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hasLine(r.out,
                      "lego_provider liquidweb: missing for jobs lw, lw2 (this lego build lacks it; "
                      "upstream lego has it)"))
      << r.out;
  EXPECT_TRUE(hasLine(r.out, "lego_provider godaddy: ok for job gd")) << r.out;
  EXPECT_NE(r.err.find("WARN: this lego build lacks the DNS provider liquidweb (jobs lw, lw2); upstream lego has it\n"),
            std::string::npos)
      << r.err;
  // One question per provider, in the order of the jobs (by name), none for a disabled job's.
  EXPECT_EQ(sb.read("fake/lego.probes"), "--version\ndnshelp --code godaddy\ndnshelp --code liquidweb\n");

  auto json = sb.run({"doctor", "--json"}, {.env = {{"ACMEWRIGHT_POST_HOOK", ""}}});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = aw::ojson::parse(json.out);
  // Indexed by name, so the checks do not depend on the order of job_checks.
  std::map<std::string, aw::ojson> jobs;
  for (const auto& j : doc["job_checks"]) jobs[j["name"].get<std::string>()] = j;
  EXPECT_EQ(jobs["lw"]["lego_provider"], "missing");
  EXPECT_EQ(jobs["gd"]["lego_provider"], "ok");
  EXPECT_FALSE(jobs["off"].contains("lego_provider"));
  // Index 1, since the job gd sorts before lw and puts godaddy first.
  EXPECT_EQ(doc["lego"]["providers"][1]["name"], "liquidweb");
  EXPECT_EQ(doc["lego"]["providers"][1]["jobs"], (aw::ojson{"lw", "lw2"}));
}

// A lego built without the provider fails at once; retrying cannot help, and
// the error says what is wrong.
TEST_F(RunSandbox, ALegoWithoutTheDnsProviderSaysSoAndIsNotRetried) {
  sb.write("fake/lego.missing-providers", "liquidweb\n");
  addJob(dnsRunJob("lw.example.org", aw::Provider::LiquidWeb, {"lw.example.org"}));
  makeRenewable("lw.example.org");
  auto r = sb.run({"renew", "lw.example.org"}, dnsCredentials());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "execution failed: this lego build lacks the DNS provider liquidweb; upstream lego has it: exit status 1: "
            "unrecognized DNS provider: liquidweb\n");
  // One command line means one attempt, where an ordinary failure of a DNS renewal is tried three
  // times.
  EXPECT_EQ(sb.legoArgv().size(), 1u);
  // The trailing space keeps the search from matching longer event names such as
  // renew_retry_option.
  EXPECT_EQ(r.out.find("event=renew_retry "), std::string::npos) << r.out;
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 1u);
  // The recorded error is the printed one without its "execution failed: " prefix.
  EXPECT_EQ(recorded[0].error,
            "this lego build lacks the DNS provider liquidweb; upstream lego has it: exit status 1: unrecognized DNS "
            "provider: liquidweb");
}

// lego releases before 4.15 read Liquid Web's credentials only as
// LIQUID_WEB_USERNAME and LIQUID_WEB_PASSWORD; later ones prefer them when
// set. A Liquid Web job's lego gets them from the LWAPI values, unless the
// environment sets them itself; no other child gets them.
TEST_F(RunSandbox, ALiquidWebJobsLegoAlsoGetsTheOlderVariableNames) {
  if (sb.run({"secrets", "set", "--help"}).status != 0) GTEST_SKIP() << "secrets set is not built yet";
  addJob(dnsRunJob("lw", aw::Provider::LiquidWeb, {"lw.example.org"}));
  addJob(dnsRunJob("gd", aw::Provider::Godaddy, {"gd.example.org"}));
  // Only the password is stored; the user name comes from each case's environment. The blank and
  // the newline around the value must be gone when lego gets it, as the expected "stored-pass"
  // shows.
  auto s = sb.run({"secrets", "set", "liquidweb", "password"}, RunOptions{.stdinData = " stored-pass\n"});
  ASSERT_EQ(s.status, 0) << s.err;
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string want;  // fake/lego.env of the lw job's lego
  } cases[] = {
      {"from the environment and the store",
       {{"LWAPI_USERNAME", "env-user"}},
       "LIQUID_WEB_USERNAME=env-user\nLIQUID_WEB_PASSWORD=stored-pass\n"},
      {"the environment's own older names win",
       {{"LWAPI_USERNAME", "env-user"}, {"LIQUID_WEB_USERNAME", "admin-user"}, {"LIQUID_WEB_PASSWORD", ""}},
       "LIQUID_WEB_USERNAME=admin-user\nLIQUID_WEB_PASSWORD=\n"},
  };
  for (const auto& c : cases) {
    // Removed before each run, so that what is read afterwards can only come from the lego just
    // started.
    std::filesystem::remove(sb.path("fake/lego.env"));
    RunOptions opts{.env = c.env};
    // The same options serve the gd job below, which needs GoDaddy's credentials.
    opts.env["GODADDY_API_KEY"] = "gk";
    opts.env["GODADDY_API_SECRET"] = "gs";
    // Tells the fake which variables to write to fake/lego.env, separated by blanks.
    opts.env["FAKE_LEGO_ENV"] = "LIQUID_WEB_USERNAME LIQUID_WEB_PASSWORD";
    auto r = sb.run({"issue", "lw"}, opts);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    // In the second case LIQUID_WEB_PASSWORD is set but empty. That still counts as set, so the
    // stored password is not filled in and the line ends at the equals sign.
    EXPECT_EQ(sb.read("fake/lego.env"), c.want) << c.name;
    std::filesystem::remove(sb.path("fake/lego.env"));
    r = sb.run({"issue", "gd"}, opts);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    // The search is for the values and not the names, because the second case's environment sets
    // the older names itself.
    EXPECT_EQ(sb.read("fake/lego.env").find("stored-pass"), std::string::npos) << c.name;
    EXPECT_EQ(sb.read("fake/lego.env").find("env-user"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace awtest
