/*
 * Checks how a renewal's retries change the lego command line and environment, from reading option
 * support out of help text up to whole retry runs. The first tests call the builders directly with
 * a given family. The middle ones drive a runner over a fake lego whose scripted exit codes,
 * version and help decide the path, then compare the calls, variables and probes that the fake
 * recorded. The family has to be learned before the retry loop starts, and ProbeFixture keeps it
 * for later jobs. The last tests run small shell scripts and, where installed, the system's lego.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "lego/lego.hpp"
#include "lego/lego_probe.hpp"
#include "run/renew_retries.hpp"
#include "support/env_guard.hpp"
#include "support/fake_lego.hpp"
#include "support/temp_dir.hpp"
#include "support/writers.hpp"
#include "sys/process.hpp"

namespace {

// The separator depends on whether anything has been written yet, so an empty vector gives "" and
// no blank leads or trails. An element holding a blank looks like two: {"a b"} and {"a", "b"} both
// give "a b".
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// No variables give "", which is what a case that leaves wantEnv unset expects.
std::string envText(const aw::EnvVars& vars) {
  std::string out;
  for (const auto& [k, v] : vars) out += (out.empty() ? "" : " ") + k + "=" + v;
  return out;
}

// The help of a lego release from before the newer retry options, as Debian's 4.9.1 prints it.
const std::string kOldHelp =
    "GLOBAL OPTIONS:\n"
    "   --dns value                  Solve a DNS challenge using the specified provider.\n"
    "   --dns.disable-cp             By setting this flag to true, disables the need to wait the propagation of the "
    "TXT record to all authoritative name servers. (default: false)\n"
    "   --dns.resolvers value        Set the resolvers to use for performing recursive DNS queries.\n"
    "   --help, -h                   show help (default: false)\n";

// The two options are looked up independently, and a match must end where the option name ends. A
// blank, a comma or the end of the text closes a name. A further letter or "-x" makes it a longer,
// different option, and a letter in front makes it part of another word.
TEST(LegoRetryOptionsFromHelp, FindsEachOptionOnlyAsAWholeOptionWord) {
  struct Case {
    const char* name;
    std::string help;
    bool wait;
    bool disableAns;
  } cases[] = {
      {.name = "older release", .help = kOldHelp, .wait = false, .disableAns = false},
      {.name = "newer release",
       .help = "   --dns.propagation-disable-ans  Disables ... (default: false)\n"
               "   --dns.propagation-wait value   Wait ... (default: 0s)\n",
       .wait = true,
       .disableAns = true},
      {.name = "only the wait",
       .help = "   --dns.propagation-wait value, -w value  Wait\n",
       .wait = true,
       .disableAns = false},
      {.name = "option named in a flag list",
       .help = "--dns.propagation-wait,--dns.propagation-disable-ans",
       .wait = true,
       .disableAns = true},
      {.name = "longer option names",
       .help = "   --dns.propagation-waiting value\n   --dns.propagation-disable-ans-x\n",
       .wait = false,
       .disableAns = false},
      {.name = "inside another word",
       .help = "x--dns.propagation-wait y--dns.propagation-disable-ans\n",
       .wait = false,
       .disableAns = false},
      {.name = "empty", .help = "", .wait = false, .disableAns = false},
  };
  for (const auto& c : cases) {
    auto got = aw::legoRetryOptionsFromHelp(c.help);
    // EXPECT lets the loop go on after a mismatch, so the case name is what tells which help text
    // failed.
    EXPECT_EQ(got.propagationWait, c.wait) << c.name;
    EXPECT_EQ(got.propagationDisableAns, c.disableAns) << c.name;
  }
}

// The checks below cut the built list at end() - 4, so the number of words here and that 4 must
// change together.
const std::vector<std::string> kAction = {"renew", "--days", "30", "--no-random-sleep"};

// Pins the layout of the built list: the job's own arguments unchanged, then what the attempt
// adds, then the action words. For Godaddy on the older family, attempt 2 sets only the variable,
// and attempt 3 keeps it and adds --dns.disable-cp. Families that know the wait option get it at
// attempts 2 and 3 and need no variable.
TEST(LegoRenewAttempt, EachFamilyGetsWhatItAccepts) {
  awtest::EnvGuard env;
  // A variable already present makes legoRenewAttempt add none of its own, so a value inherited
  // from the machine would break the wantEnv cases.
  env.unset("GODADDY_PROPAGATION_TIMEOUT");
  env.unset("LIQUID_WEB_PROPAGATION_TIMEOUT");
  using aw::LegoFamily;
  struct Case {
    const char* name;
    aw::Provider provider;
    // Options the job already carries. They come in the "=value" spelling and with blanks around
    // them, so the builder has to recognise both forms before it decides what to add.
    std::vector<std::string> extra;
    // Counted from 1, where 1 is the first try and not yet a retry.
    int64_t attempt;
    LegoFamily family;
    std::string wantAdded;
    std::string wantEnv;
    // One for the wait turned into a variable and one for disable-ans turned into
    // --dns.disable-cp, so 2 at the third attempt of the older family. An option the job sets
    // itself drops its entry and leaves 1.
    size_t wantReplacements;
  } cases[] = {
      {.name = "first attempt adds nothing",
       .provider = aw::Provider::Godaddy,
       .attempt = 1,
       .family = LegoFamily::V4Before419,
       .wantReplacements = 0},
      {.name = "godaddy second attempt",
       .provider = aw::Provider::Godaddy,
       .attempt = 2,
       .family = LegoFamily::V4Before419,
       .wantEnv = "GODADDY_PROPAGATION_TIMEOUT=300",
       .wantReplacements = 1},
      {.name = "godaddy third attempt",
       .provider = aw::Provider::Godaddy,
       .attempt = 3,
       .family = LegoFamily::V4Before419,
       .wantAdded = "--dns.disable-cp",
       .wantEnv = "GODADDY_PROPAGATION_TIMEOUT=300",
       .wantReplacements = 2},
      {.name = "liquidweb third attempt",
       .provider = aw::Provider::LiquidWeb,
       .attempt = 3,
       .family = LegoFamily::V4Before419,
       .wantAdded = "--dns.disable-cp",
       .wantEnv = "LIQUID_WEB_PROPAGATION_TIMEOUT=300",
       .wantReplacements = 2},
      {.name = "4.19 and later: the wait at the second attempt",
       .provider = aw::Provider::Godaddy,
       .attempt = 2,
       .family = LegoFamily::V4From419,
       .wantAdded = "--dns.propagation-wait 300s",
       .wantReplacements = 0},
      {.name = "4.19 and later: the wait alone at the third",
       .provider = aw::Provider::Godaddy,
       .attempt = 3,
       .family = LegoFamily::V4From419,
       .wantAdded = "--dns.propagation-wait 300s",
       .wantReplacements = 0},
      {.name = "lego 5: its own spelling",
       .provider = aw::Provider::LiquidWeb,
       .attempt = 3,
       .family = LegoFamily::V5,
       .wantAdded = "--dns.propagation.wait 300s",
       .wantReplacements = 0},
      {.name = "the job's own wait wins",
       .provider = aw::Provider::Godaddy,
       .extra = {"--dns.propagation-wait=60s"},
       .attempt = 3,
       .family = LegoFamily::V4Before419,
       .wantAdded = "--dns.disable-cp",
       .wantReplacements = 1},
      {.name = "the job's own disable-cp is not repeated",
       .provider = aw::Provider::Godaddy,
       .extra = {" --dns.disable-cp "},
       .attempt = 3,
       .family = LegoFamily::V4Before419,
       .wantEnv = "GODADDY_PROPAGATION_TIMEOUT=300",
       .wantReplacements = 1},
      {.name = "the job's own disable-ans wins",
       .provider = aw::Provider::Godaddy,
       .extra = {"--dns.propagation-disable-ans"},
       .attempt = 3,
       .family = LegoFamily::V4Before419,
       .wantEnv = "GODADDY_PROPAGATION_TIMEOUT=300",
       .wantReplacements = 1},
      {.name = "http never",
       .provider = aw::Provider::Http,
       .attempt = 3,
       .family = LegoFamily::V4Before419,
       .wantReplacements = 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> base = {"--dns", "x"};
    base.insert(base.end(), c.extra.begin(), c.extra.end());
    // The 300 is in seconds: the option carries it as "300s", the variable as plain "300".
    auto got = aw::legoRenewAttempt(base, kAction, c.provider, c.attempt, 300, c.family);
    // A shorter list would send the iterator arithmetic below out of range, so the test stops here
    // instead of going on.
    ASSERT_GE(got.args.size(), base.size() + kAction.size()) << c.name;
    EXPECT_EQ(std::vector<std::string>(got.args.begin(), got.args.begin() + static_cast<long>(base.size())), base)
        << c.name;
    // The slice between base and action holds just the additions. With 2 base words, 4 action
    // words and 8 in all, the middle two are "--dns.propagation-wait" and "300s".
    EXPECT_EQ(joined({got.args.begin() + static_cast<long>(base.size()), got.args.end() - 4}), c.wantAdded) << c.name;
    EXPECT_EQ(joined({got.args.end() - 4, got.args.end()}), joined(kAction)) << c.name;
    EXPECT_EQ(envText(got.env), c.wantEnv) << c.name;
    EXPECT_EQ(got.replacements.size(), c.wantReplacements) << c.name;
  }
}

// A variable that is set but empty counts as set: "900" and "" both keep the builder from adding
// its own value. The replacement is still reported, with source=environment and the variable's
// name but not its value.
TEST(LegoRenewAttempt, AnAdministratorsTimeoutVariableIsLeftAlone) {
  awtest::EnvGuard env;
  for (std::string value : {"900", ""}) {
    env.set("GODADDY_PROPAGATION_TIMEOUT", value);
    // With an empty base and no option to add at attempt 2, the arguments have to equal kAction
    // exactly.
    auto got = aw::legoRenewAttempt({}, kAction, aw::Provider::Godaddy, 2, 300, aw::LegoFamily::V4Before419);
    EXPECT_TRUE(got.env.empty()) << envText(got.env);
    EXPECT_EQ(joined(got.args), joined(kAction));
    // Guards the index on the next check.
    ASSERT_EQ(got.replacements.size(), 1u);
    EXPECT_EQ(got.replacements[0],
              "option=--dns.propagation-wait replacement=GODADDY_PROPAGATION_TIMEOUT source=environment");
  }
}

// Filled by position, so the values must follow the field order of LegoJobOptions. The empty
// string sits where httpJob puts its directory.
aw::LegoJobOptions dnsJob(const std::string& legoPath, aw::Provider provider = aw::Provider::Godaddy) {
  return {legoPath, "example.com",  "admin@example.com", provider,
          "",       {"1.1.1.1:53"}, {"example.com"},     {"--key-type", "ec256"}};
}

// The counterpart without resolvers or extra arguments. Its single parameter lets it go into the
// jobs table below as a plain function pointer.
aw::LegoJobOptions httpJob(const std::string& legoPath) {
  return {legoPath, "web.example.com", "admin@example.com", aw::Provider::Http, "/srv/www", {}, {"web.example.com"},
          {}};
}

// A runner over the fake lego that records the propagation variables each call got; pauses are skipped.
struct ProbeFixture {
  // Members are built in the order they are declared: lego is made from dir, and log is handed the
  // three writers above it. Moving a user above what it uses would hand over an object not yet
  // built.
  awtest::TempDir dir;
  awtest::FakeLego lego{dir};
  awtest::EnvGuard env;
  awtest::CaptureWriter logged, childOut, childErr;
  aw::RunLog log{logged, aw::StampZone::UTC, childOut, childErr};

  ProbeFixture() {
    // Names the variables the fake writes down on each call. Their order here fixes the order in
    // the expected environment texts.
    env.set("FAKE_LEGO_ENV", "GODADDY_PROPAGATION_TIMEOUT LIQUID_WEB_PROPAGATION_TIMEOUT");
    env.unset("GODADDY_PROPAGATION_TIMEOUT");
    env.unset("LIQUID_WEB_PROPAGATION_TIMEOUT");
    // A fixed clock gives each log line the same stamp, so whole lines can be compared as text.
    log.setClock([] { return awtest::fixedTime(); });
  }

  // Two retries make three attempts, which is why a fully failing renewal is scripted with three
  // exit codes. The runner gets log by address, so the fixture must outlive it.
  aw::Runner make() {
    aw::AppConfig cfg;
    cfg.global.legoBin = lego.bin();
    cfg.global.legoPath = dir.path("lego");
    cfg.global.renewRetries = 2;
    cfg.global.renewRetryBackoffSeconds = 30;
    cfg.global.renewRetryPropagationWaitSeconds = 300;
    // Succeeds at once, so the retry loop passes through its 30-second back-off without waiting it
    // out.
    auto noPause = [](const aw::Context&, std::chrono::nanoseconds) -> aw::Result<void> { return {}; };
    return aw::Runner(aw::runSettingsFrom(cfg.global), aw::StateDb(cfg.global.stateDb), {},
                      {.log = &log, .wait = {.sleep = noPause}});
  }

  // Learns the family once, as a run command does before its first job, and
  // hands it to every invocation: the retry loop never asks lego itself.
  aw::Result<void> run(aw::Runner& r, const aw::LegoJobOptions& job, aw::LegoAction action) {
    // Filled by the first call and reused by later ones, whatever the job. The value belongs to
    // the fixture and not to the runner passed in, so one fixture serves one runner.
    if (!family) {
      TRY_ASSIGN(aw::LegoFamily learned, aw::learnLegoFamily(r));
      family = learned;
    }
    // The quoted text becomes the start of the retry log lines: for example.com it reads run_id=7
    // job="example.com". The 30 ends up as "--days 30" in the action.
    return aw::runLegoWithRenewRetries(r, {aw::legoGlobalArgs(job),
                                           aw::legoActionArgs(action, 30),
                                           action,
                                           job.provider,
                                           "run_id=7 job=\"" + job.certName + "\"",
                                           {job.legoPath, job.certName, job.domains.front()},
                                           *family});
  }

  std::optional<aw::LegoFamily> family;

  // The propagation variables of each call, one line per call.
  std::vector<std::string> envPerCall() const {
    // The fake writes one line per variable, and an unset one appears with nothing after its "=".
    // Two variables make two lines per call, which are joined here with a blank.
    std::vector<std::string> out;
    std::string text = dir.read("fake/lego.env");
    for (size_t pos = 0; pos < text.size();) {
      size_t a = text.find('\n', pos);
      // The walk relies on whole pairs of lines, each ended by a line feed. A third name in
      // FAKE_LEGO_ENV would shift the pairs, so this loop has to change with that list.
      size_t b = text.find('\n', a + 1);
      out.push_back(text.substr(pos, a - pos) + " " + text.substr(a + 1, b - a - 1));
      pos = b + 1;
    }
    return out;
  }
};

// Runs three failing attempts from end to end. Unlike the table for legoRenewAttempt, the family
// here comes from the fake's answers, so this also ties probing to the arguments and variables
// that follow from it.
TEST(RunLegoWithRenewRetries, EachKindOfLegoGetsArgumentsAndEnvironmentItAccepts) {
  const std::string action = " renew --days 30 --no-random-sleep";
  // What the fake records for a call that got neither variable.
  const std::string noVars = "GODADDY_PROPAGATION_TIMEOUT= LIQUID_WEB_PROPAGATION_TIMEOUT=";
  struct Case {
    const char* name;
    bool olderLego;
    // Each addition starts with its own blank, because the expected command is put together as
    // base + added + action without separators.
    std::vector<std::string> wantAdded;  // per attempt
    std::vector<std::string> wantEnv;    // per attempt
    std::vector<std::string> wantProbes;
    // Only the renew_retry_option lines, in order. The third attempt reports the wait again and
    // then disable-ans, which makes three lines over two retries.
    std::string wantLogged;
  } cases[] = {
      {.name = "newer lego: the wait alone, never beside disable-ans",
       .olderLego = false,
       .wantAdded = {"", " --dns.propagation-wait 300s", " --dns.propagation-wait 300s"},
       .wantEnv = {noVars, noVars, noVars},
       .wantProbes = {"--version"},
       .wantLogged = ""},
      {.name = "older lego, told by its help",
       .olderLego = true,
       .wantAdded = {"", "", " --dns.disable-cp"},
       .wantEnv = {noVars, "GODADDY_PROPAGATION_TIMEOUT=300 LIQUID_WEB_PROPAGATION_TIMEOUT=",
                   "GODADDY_PROPAGATION_TIMEOUT=300 LIQUID_WEB_PROPAGATION_TIMEOUT="},
       .wantProbes = {"--version", "--help"},
       .wantLogged = "2026/07/08 21:48:05 run_id=7 job=\"example.com\" attempt=2 option=--dns.propagation-wait "
                     "replacement=GODADDY_PROPAGATION_TIMEOUT=300 reason=\"not accepted by this lego\" "
                     "event=renew_retry_option\n"
                     "2026/07/08 21:48:05 run_id=7 job=\"example.com\" attempt=3 option=--dns.propagation-wait "
                     "replacement=GODADDY_PROPAGATION_TIMEOUT=300 reason=\"not accepted by this lego\" "
                     "event=renew_retry_option\n"
                     "2026/07/08 21:48:05 run_id=7 job=\"example.com\" attempt=3 option=--dns.propagation-disable-ans "
                     "replacement=--dns.disable-cp reason=\"not accepted by this lego\" event=renew_retry_option\n"},
  };
  for (const auto& c : cases) {
    ProbeFixture f;
    // A version text without a release number leaves the question to the help. The other case
    // keeps the fake's own version, so --help is not expected among its probes.
    if (c.olderLego) {
      f.lego.version("lego version dev linux/amd64\n");
      f.lego.help(kOldHelp);
    }
    // One exit code per call, in order. All three fail, so the loop goes through every attempt and
    // ends in an error.
    f.lego.exits("1\n1\n1\n");
    auto r = f.make();
    auto job = dnsJob(f.dir.path("lego"));
    ASSERT_FALSE(f.run(r, job, aw::LegoAction::Renew)) << c.name;

    // The lego path lies in this fixture's temporary directory, so the expected commands are built
    // from the job instead of being written out.
    std::string base = joined(aw::legoGlobalArgs(job));
    std::vector<std::string> want;
    for (const auto& added : c.wantAdded) want.push_back(base + added + action);
    // Comparing the whole list also fixes the number of calls: three, with no extra one.
    EXPECT_EQ(f.lego.calls(), want) << c.name;
    EXPECT_EQ(f.envPerCall(), c.wantEnv) << c.name;
    EXPECT_EQ(f.lego.probes(), c.wantProbes) << c.name;

    std::string logged = f.logged.text();
    std::string replacements;
    // Picks the replacement lines out of the full log. Adding 1 to the found position keeps the
    // line feed with its line, so the pieces join into the same text as wantLogged. The walk
    // depends on the log ending in a line feed.
    for (size_t pos = 0; pos < logged.size();) {
      size_t end = logged.find('\n', pos) + 1;
      std::string line = logged.substr(pos, end - pos);
      if (line.find("event=renew_retry_option") != std::string::npos) replacements += line;
      pos = end;
    }
    EXPECT_EQ(replacements, c.wantLogged) << c.name;
  }
}

// The family is asked once per runner, whatever its jobs and attempts, and
// --help only when --version names no release.
TEST(RunLegoWithRenewRetries, AsksLegoOncePerRunner) {
  struct Case {
    const char* name;
    std::string version;  // empty: the fake's own, which names a release
    std::string exits;    // of the calls, in order over both runs
    // Functions rather than finished jobs, since the lego path is known only once the fixture
    // exists. A function pointer does not carry default arguments, so dnsJob has to be wrapped in
    // a lambda.
    std::vector<aw::LegoJobOptions (*)(const std::string&)> jobs;
    aw::LegoAction action;
    std::vector<std::string> wantProbes;
  } cases[] = {
      {.name = "two failing DNS renewals of one runner",
       .exits = "1\n1\n1\n1\n1\n1\n",
       .jobs = {[](const std::string& p) { return dnsJob(p); },
                [](const std::string& p) { return dnsJob(p, aw::Provider::LiquidWeb); }},
       .action = aw::LegoAction::Renew,
       .wantProbes = {"--version"}},
      {.name = "a dev build: its help decides",
       .version = "lego version dev linux/amd64\n",
       .exits = "1\n1\n1\n1\n1\n1\n",
       .jobs = {[](const std::string& p) { return dnsJob(p); }, httpJob},
       .action = aw::LegoAction::Renew,
       .wantProbes = {"--version", "--help"}},
      {.name = "failing HTTP renewal",
       .exits = "1\n1\n1\n",
       .jobs = {httpJob},
       .action = aw::LegoAction::Renew,
       .wantProbes = {"--version"}},
      {.name = "failing first issuance",
       .exits = "1\n",
       .jobs = {[](const std::string& p) { return dnsJob(p); }},
       .action = aw::LegoAction::Run,
       .wantProbes = {"--version"}},
  };
  for (const auto& c : cases) {
    ProbeFixture f;
    // Set for every case, but only the dev build should lead to it being read. The other cases
    // name a release in --version, and wantProbes shows that --help was not asked.
    f.lego.help(kOldHelp);
    if (!c.version.empty()) f.lego.version(c.version);
    f.lego.exits(c.exits);
    auto r = f.make();
    // The outcome is dropped because only the probes count here. The jobs share one runner and one
    // fixture, so the second must add no probe.
    for (auto makeJob : c.jobs) (void)f.run(r, makeJob(f.dir.path("lego")), c.action);
    EXPECT_EQ(f.lego.probes(), c.wantProbes) << c.name;
  }
}

// When both probes fail, the runner assumes the older 4.x family and still retries. The first call
// fails and the second succeeds, so the run as a whole succeeds.
TEST(RunLegoWithRenewRetries, ALegoThatCannotAnswerGetsTheReplacements) {
  ProbeFixture f;
  // Affects the two probes only; the renewal calls take their exit codes from the script on the
  // next line.
  f.env.set("FAKE_LEGO_PROBE_EXIT", "3");
  f.lego.exits("1\n0\n");
  auto r = f.make();
  auto job = dnsJob(f.dir.path("lego"));
  ASSERT_TRUE(f.run(r, job, aw::LegoAction::Renew));
  // Nothing is added to the command line at the second attempt: for the assumed family the wait
  // goes into the variable checked next.
  EXPECT_EQ(f.lego.calls().back(), joined(aw::legoGlobalArgs(job)) + " renew --days 30 --no-random-sleep");
  EXPECT_EQ(f.envPerCall().back(), "GODADDY_PROPAGATION_TIMEOUT=300 LIQUID_WEB_PROPAGATION_TIMEOUT=");
  // The log entry carries both probe errors in the order they were asked, joined by "; ".
  EXPECT_NE(f.logged.text().find("lego_bin=\"" + f.lego.bin() +
                                 "\" family=\"4.x before 4.19\" "
                                 "error=\"lego --version: exit status 3; lego --help: exit status 3\" "
                                 "event=lego_family_assumed"),
            std::string::npos)
      << f.logged.text();
}

TEST(LegoProbe, AnswersAreBoundedAndChecked) {
  awtest::TempDir dir;
  // Must stay larger than kMaxLegoProbeOutput, or the size check below would no longer show the
  // cut.
  dir.write("chatty", "#!/bin/sh\nhead -c 3000000 /dev/zero\n", 0755);
  // Only blanks and line feeds, so nothing is left after trimming and a successful exit still
  // counts as no output.
  dir.write("quiet", "#!/bin/sh\nprintf '\\n  \\n'\n", 0755);
  // The shell's printf turns \033 into a real escape byte. The version text must skip the empty
  // first line, trim the blanks and show that byte as the four characters \x1b.
  dir.write("ctl", "#!/bin/sh\nprintf '\\n lego\\033[31m 1.0 \\n'\n", 0755);
  // Output beyond the bound is read and dropped.
  auto chatty = aw::askLego(dir.path("chatty"), "--help");
  ASSERT_TRUE(chatty) << chatty.error().text();
  EXPECT_EQ(chatty->size(), aw::kMaxLegoProbeOutput);
  // The fallback "?" turns a failed call into a plain mismatch instead of reading a value that is
  // not there.
  EXPECT_EQ(aw::legoVersionText(dir.path("ctl")).value_or("?"), "lego\\x1b[31m 1.0");
  auto quiet = aw::legoVersionText(dir.path("quiet"));
  ASSERT_FALSE(quiet);
  EXPECT_EQ(quiet.error().text(), "lego --version: no output");
  auto missing = aw::identifyLego(dir.path("none"));
  // A program that cannot be started is no error of identifyLego itself. It succeeds, keeps the
  // reason for each probe and marks the family as assumed.
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->versionError, "lego --version: start " + dir.path("none") + ": no such file or directory");
  EXPECT_EQ(missing->helpError, "lego --help: start " + dir.path("none") + ": no such file or directory");
  EXPECT_EQ(missing->detection.source, aw::LegoFamilySource::Assumed);
  // An answer with a failing status is still an answer.
  auto answer = aw::askLegoAnyStatus(dir.path("quiet"), {"dnshelp", "--code", "x"});
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->status.success());
}

// Debian's lego: every attempt's list, built for the family it tells,
// passes its flag parser. Its server is a closed loopback port, so nothing leaves the machine.
TEST(RealLego, AcceptsTheArgumentsOfEveryRenewalAttempt) {
  const std::string legoBin = "/usr/bin/lego";
  // The skip leaves the test at once, so nothing below runs on a machine without this lego.
  if (::access(legoBin.c_str(), X_OK) != 0) GTEST_SKIP() << legoBin << " is not installed";
  awtest::TempDir dir;
  awtest::EnvGuard env;
  env.unset("GODADDY_PROPAGATION_TIMEOUT");
  auto identity = aw::identifyLego(legoBin);
  ASSERT_TRUE(identity) << identity.error().text();
  const aw::LegoFamily family = identity->detection.family;

  auto job = dnsJob(dir.path("lego"));
  job.resolvers = {"127.0.0.1:9"};
  job.extraArgs = {"--server", "http://127.0.0.1:9/dir"};
  // The three attempts that renewRetries = 2 leads to in the fixture above.
  for (int64_t attempt = 1; attempt <= 3; ++attempt) {
    // All three builders must get the same family, because the spelling depends on it: lego 5
    // takes --dns.propagation.wait where 4.19 takes --dns.propagation-wait.
    auto built =
        aw::legoRenewAttempt(aw::legoGlobalArgs(job, family), aw::legoActionArgs(aw::LegoAction::Renew, 30, family),
                             job.provider, attempt, 300, family);
    aw::ProcessSpec spec;
    spec.argv = {legoBin};
    spec.argv.insert(spec.argv.end(), built.args.begin(), built.args.end());
    spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + dir.path(""), "GODADDY_API_KEY=fake-key",
                                        "GODADDY_API_SECRET=fake-secret"};
    // Appended after the list is assigned, since a later assignment would drop the attempt's own
    // variables.
    for (const auto& [k, v] : built.env) spec.env->push_back(k + "=" + v);
    // Keeps a lego that hangs from holding up the whole test run.
    spec.timeout = std::chrono::seconds(60);
    auto got = aw::runProcess(spec);
    ASSERT_TRUE(got) << got.error().text();
    std::string output = got->out + got->err;
    // The wording of Go's flag package for an unknown option. The next check looks for the usage
    // message of the command-line library, so a parse failure shows up either way.
    EXPECT_EQ(output.find("flag provided but not defined"), std::string::npos) << attempt << ": " << output;
    EXPECT_EQ(output.find("Incorrect Usage"), std::string::npos) << attempt << ": " << output;
    // Past the flags, lego tried the closed port and gave up.
    EXPECT_NE(output.find("127.0.0.1:9/dir"), std::string::npos) << attempt << ": " << output;
    EXPECT_FALSE(got->status.success()) << attempt;
  }
}

}  // namespace
