#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "cli/run_fixtures.hpp"
#include "support/systemd_syntax.hpp"

namespace awtest {
namespace {

using namespace std::chrono_literals;

// Runs `args` in the background and waits for it, for runs whose standard
// output is not a capture file.
RunResult runInBackground(const Sandbox& sb, const std::vector<std::string>& args, const RunOptions& opts) {
  auto run = sb.start(args, opts);
  return run->wait();
}

// The sections of a file the fakes append their environments to: "== <label>"
// starts a section, the lines after it are its NAME=value entries.
std::vector<std::pair<std::string, std::string>> environments(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("== ")) out.emplace_back(line.substr(3), "");
    else if (!out.empty()) out.back().second += line + "\n";
  }
  return out;
}

// ---------------------------------------------------------------------------
// Secrets reach one child only

const std::map<std::string, std::string> kSecretValues = {{"GODADDY_API_KEY", "gk-7f3a"},
                                                          {"GODADDY_API_SECRET", "gs-91cd"},
                                                          {"LWAPI_USERNAME", "lu-5e2b"},
                                                          {"LWAPI_PASSWORD", "lp-c04f"}};

// Three jobs (gd: godaddy with dig discovering its resolvers, lw: liquidweb,
// web: http), a post hook running `env`, and a fake dig and fake lego
// recording their environments; the environment file holds `envFile` and
// ADMIN_FROM_FILE. Runs `issue --all` with ADMIN_FROM_ENV in the environment.
RunResult issueAllRecordingEnvironments(Sandbox& sb, const std::string& envFile) {
  sb.global["post_hook"] = "env";
  sb.writeConfig();
  sb.write("acmewright.env", envFile + "ADMIN_FROM_FILE=file-value\n", 0600);
  return sb.run({"issue", "--all"}, RunOptions{.env = {{"FAKE_RECORD_ENV", "1"}, {"ADMIN_FROM_ENV", "env-value"}}});
}

// Only the DNS jobs' legos saw their provider's values of kSecretValues, each
// only its own; dig, the post hook and standard output saw none. Variables of
// the environment and of the environment file reached every lego.
void expectSecretsOnlyInTheLegoOfTheirProvider(const Sandbox& sb, const RunResult& r) {
  auto legos = environments(sb.read("fake/lego.environ"));
  ASSERT_EQ(legos.size(), 3u);
  const std::map<std::string, std::vector<std::string>> wanted = {
      {"gd", {"GODADDY_API_KEY", "GODADDY_API_SECRET"}}, {"lw", {"LWAPI_USERNAME", "LWAPI_PASSWORD"}}, {"web", {}}};
  for (const auto& [job, env] : legos) {
    SCOPED_TRACE("lego of " + job);
    ASSERT_TRUE(wanted.contains(job));
    for (const auto& [var, value] : kSecretValues) {
      bool own = std::find(wanted.at(job).begin(), wanted.at(job).end(), var) != wanted.at(job).end();
      EXPECT_EQ(env.find(var + "=" + value + "\n") != std::string::npos, own) << var;
      if (!own) {
        EXPECT_EQ(env.find(value), std::string::npos) << var;
      }
    }
    EXPECT_NE(env.find("ADMIN_FROM_FILE=file-value\n"), std::string::npos);
    EXPECT_NE(env.find("ADMIN_FROM_ENV=env-value\n"), std::string::npos);
  }

  auto digs = environments(sb.read("fake/dig.environ"));
  ASSERT_FALSE(digs.empty()) << "discovery ran dig";
  std::string hookOutput = sb.read("acmewright.log");
  ASSERT_NE(hookOutput.find("hook=post stream=stdout | ADMIN_FROM_FILE=file-value"), std::string::npos);
  for (const auto& [var, value] : kSecretValues) {
    for (const auto& [call, env] : digs) EXPECT_EQ(env.find(value), std::string::npos) << "dig " << call << ": " << var;
    EXPECT_EQ(hookOutput.find(value), std::string::npos) << "post hook: " << var;
    EXPECT_EQ(r.out.find(value), std::string::npos) << var;
  }
}

// With stored secrets for both DNS providers: only the DNS job's lego sees
// its provider's values. Variables of the environment and of the environment
// file reach every child, as they always did.
TEST_F(RunSandbox, StoredSecretsReachOnlyTheLegoOfAJobOfTheirProvider) {
  for (const auto& [provider, name, var] :
       std::vector<std::tuple<std::string, std::string, std::string>>{{"godaddy", "api_key", "GODADDY_API_KEY"},
                                                                      {"godaddy", "api_secret", "GODADDY_API_SECRET"},
                                                                      {"liquidweb", "username", "LWAPI_USERNAME"},
                                                                      {"liquidweb", "password", "LWAPI_PASSWORD"}}) {
    auto s = sb.run({"secrets", "set", provider, name}, RunOptions{.stdinData = kSecretValues.at(var)});
    ASSERT_EQ(s.status, 0) << s.err;
  }
  // gd has no resolvers: dig runs.
  addJob(dnsRunJob("gd", aw::Provider::Godaddy, {"gd.example.org"}, std::vector<std::string>{}));
  addJob(dnsRunJob("lw", aw::Provider::LiquidWeb, {"lw.example.org"}));
  addJob(httpRunJob("web", {"web.example.org"}));
  auto r = issueAllRecordingEnvironments(sb, "");
  ASSERT_EQ(r.status, 0) << r.err;
  expectSecretsOnlyInTheLegoOfTheirProvider(sb, r);
}

// The provider variables of the environment file are kept like stored
// secrets (a post hook dumping its environment shows none of them), while the
// file's other variables still reach every child.
TEST_F(RunSandbox, ProviderVariablesOfTheEnvironmentFileReachOnlyTheLegoOfTheirProvider) {
  addJob(dnsRunJob("gd", aw::Provider::Godaddy, {"gd.example.org"}, std::vector<std::string>{}));
  addJob(dnsRunJob("lw", aw::Provider::LiquidWeb, {"lw.example.org"}));
  addJob(httpRunJob("web", {"web.example.org"}));
  std::string envFile;
  for (const auto& [var, value] : kSecretValues) envFile += "export " + var + "=\"" + value + "\"\n";
  auto r = issueAllRecordingEnvironments(sb, envFile);
  ASSERT_EQ(r.status, 0) << r.err;
  expectSecretsOnlyInTheLegoOfTheirProvider(sb, r);
}

// The same under the generated unit: the service's command with the
// environment systemd gives it (its Environment= lines and the NAME=value
// lines of any EnvironmentFile=) keeps the file's provider variables from
// dig and the post hook, as a run from a shell does.
TEST_F(RunSandbox, ProviderVariablesOfTheEnvironmentFileStayApartUnderTheGeneratedUnit) {
  aw::JobConfig gd = dnsRunJob("gd", aw::Provider::Godaddy, {"gd.example.org"}, std::vector<std::string>{});
  gd.schedule = "03:15";
  addJob(gd);
  sb.global["post_hook"] = "env";
  sb.writeConfig();
  std::string envFile;
  for (const auto& [var, value] : kSecretValues) envFile += var + "=" + value + "\n";
  sb.write("acmewright.env", envFile, 0600);
  auto generated = sb.run({"systemd", "generate", "--units-dir", sb.path("units"), "--binary", ACMEWRIGHT_BIN});
  ASSERT_EQ(generated.status, 0) << generated.err;
  const std::string unit = sb.read("units/acmewright-gd.service");
  auto exec = unitValues(unit, "ExecStart");
  ASSERT_EQ(exec.size(), 1u);
  auto argv = systemdExecArgv(exec[0]);
  ASSERT_TRUE(argv) << exec[0];

  std::vector<std::string> env{"PATH=" + sb.path("fakebin") + ":/usr/bin:/bin",
                               "AW_SANDBOX=" + sb.dir(),
                               "TZ=UTC",
                               "LANG=C",
                               "HOME=" + sb.dir(),
                               "FAKE_RECORD_ENV=1"};
  for (const auto& v : unitValues(unit, "Environment")) {
    auto assignments = systemdEnvironment(v);
    ASSERT_TRUE(assignments) << v;
    env.insert(env.end(), assignments->begin(), assignments->end());
  }
  for (std::string file : unitValues(unit, "EnvironmentFile")) {
    if (file.starts_with('-')) file.erase(0, 1);
    std::istringstream lines(sb.read(file.substr(sb.dir().size() + 1)));
    for (std::string line; std::getline(lines, line);) env.push_back(line);
  }
  auto r = runProgram(*argv, env);
  ASSERT_EQ(r.status, 0) << r.out << r.err;

  auto legos = environments(sb.read("fake/lego.environ"));
  ASSERT_EQ(legos.size(), 1u);
  EXPECT_NE(legos[0].second.find("GODADDY_API_KEY=gk-7f3a\n"), std::string::npos);
  auto digs = environments(sb.read("fake/dig.environ"));
  ASSERT_FALSE(digs.empty()) << "discovery ran dig";
  const std::string hookOutput = sb.read("acmewright.log");
  ASSERT_NE(hookOutput.find("hook=post stream=stdout | AW_SANDBOX="), std::string::npos) << hookOutput;
  for (const auto& [var, value] : kSecretValues) {
    for (const auto& [call, seen] : digs)
      EXPECT_EQ(seen.find(value), std::string::npos) << "dig " << call << ": " << var;
    EXPECT_EQ(hookOutput.find(value), std::string::npos) << "post hook: " << var;
  }
}

// ---------------------------------------------------------------------------
// Account e-mail addresses are path elements under lego's accounts directory

const std::string kEscaping = "../../../../escaped";

TEST(EmailAddresses, JobEditsAndImportsRefuseAddressesThatAreNoPlainAddress) {
  Sandbox sb;
  const std::vector<std::string> add = {
      "jobs", "add", "web", "--provider", "http", "--domain", "web.example.org", "--http-webroot", "/srv/www"};
  for (const std::string& bad :
       std::vector<std::string>{kEscaping, "admin", "@example.org", "admin@", "-admin@example.org", "a/b@example.org",
                                "a b@example.org", "a@b@example.org", "a\x01@example.org"}) {
    SCOPED_TRACE(bad);
    auto args = add;
    args.insert(args.end(), {"--email", bad});
    expectError(sb.run(args), "invalid email " + aw::quote(bad));
  }
  EXPECT_EQ(sb.run({"jobs", "list", "--json"}).out, "[]\n");

  auto ok = add;
  ok.insert(ok.end(), {"--email", "Admin+certs@Example.org"});
  expectStored(sb.run(ok));
  expectError(sb.run({"jobs", "update", "web", "--email", kEscaping}), "invalid email " + aw::quote(kEscaping));
  sb.write("import.json", aw::ojson{{"jobs",
                                     {{{"name", "imp"},
                                       {"provider", "http"},
                                       {"domains", {"imp.example.org"}},
                                       {"http_webroot", "/srv"},
                                       {"email", kEscaping}}}}}
                              .dump());
  for (const char* flag : {"--replace", "--overwrite"})
    expectError(sb.run({"jobs", "import", sb.path("import.json"), flag}), "invalid email " + aw::quote(kEscaping));
  auto stored = sb.run({"jobs", "show", "web", "--json"});
  EXPECT_NE(stored.out.find("\"email\": \"Admin+certs@Example.org\""), std::string::npos) << stored.out;
  EXPECT_EQ(sb.run({"jobs", "show", "imp"}).status, 1);
}

// Whatever source the address of a run comes from, an address that is no
// plain address fails the job before lego starts or anything is recorded.
TEST_F(RunSandbox, ARunRefusesAnAddressFromAnySourceThatIsNoPlainAddress) {
  struct Case {
    std::string what;
    std::string jobEmail, defaultEmail;
    std::map<std::string, std::string> env;
  } cases[] = {
      {"stored before the rule", kEscaping, "", {}},
      {"default_email", "", kEscaping, {}},
      {"ACMEWRIGHT_EMAIL", "", "", {{"ACMEWRIGHT_EMAIL", kEscaping}}},
      {"EMAIL", "", "", {{"EMAIL", "-x@example.org"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    aw::JobConfig job = httpRunJob("web" + std::to_string(++n), {"web.example.org"});
    job.email = c.jobEmail;
    addJob(job);
    sb.global["default_email"] = c.defaultEmail;
    sb.writeConfig();
    auto r = sb.run({"issue", job.name}, RunOptions{.env = c.env});
    std::string bad = c.env.empty() ? (c.jobEmail.empty() ? c.defaultEmail : c.jobEmail) : c.env.begin()->second;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "execution failed: job " + job.name + ": invalid email " + aw::quote(bad) + "\n");
  }
  EXPECT_EQ(sb.calls("lego"), std::vector<std::string>{});
  EXPECT_EQ(runs().size(), 0u);
}

// ---------------------------------------------------------------------------
// --filename in either spelling

TEST_F(RunSandbox, FilenameWithOneDashIsRefusedLikeWithTwo) {
  const std::string refusal = ": --filename is managed by acmewright and cannot be set in extra_args";
  for (const std::string extra : {"-filename=x", "-filename x", "--filename=x", "-filename"}) {
    SCOPED_TRACE(extra);
    expectError(sb.run({"jobs", "add", "web", "--provider", "http", "--domain", "web.example.org", "--http-webroot",
                        "/srv/www", "--extra-arg", extra}),
                "job web" + refusal);
  }
  // A job stored before the rule is refused by the run, before lego starts.
  aw::JobConfig old = httpRunJob("old", {"old.example.org"});
  old.extraArgs = std::vector<std::string>{"--key-type", "ec256", "-filename=other"};
  addJob(old);
  auto r = sb.run({"issue", "old"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "execution failed: job old" + refusal + "\n");
  EXPECT_EQ(sb.calls("lego"), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// The account of the job's ACME server

TEST_F(RunSandbox, ARenewalLooksForTheAccountWithTheServerTheJobUses) {
  const std::string pebble = "127.0.0.1_14000";
  aw::JobConfig job = httpRunJob("web", {"web.example.org"});
  job.extraArgs = std::vector<std::string>{"--server=https://127.0.0.1:14000/dir"};
  addJob(job);
  addCertificate("web");
  addAccount();  // registered with lego's default server only

  ASSERT_EQ(sb.run({"renew", "web"}).status, 0);
  sb.write("lego/accounts/" + pebble + "/" + kEmail + "/account.json", "{}\n", 0600);
  ASSERT_EQ(sb.run({"renew", "web"}).status, 0);
  auto recorded = runs();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].action, "run") << "an account with another server is no account for this job";
  EXPECT_EQ(recorded[1].action, "renew");
  EXPECT_EQ(sb.legoArgv().at(0).back(), "run");
}

TEST_F(RunSandbox, AnAccountsDirectoryThatCannotBeReadFailsTheRenewal) {
  addJob(httpRunJob("web", {"web.example.org"}));
  addCertificate("web");
  sb.write("lego/accounts", "a file where lego keeps its accounts directory", 0600);
  auto r = sb.run({"renew", "web"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "execution failed: job web: open " + sb.path("lego/accounts/" + kAcmeServer) + ": not a directory\n");
  EXPECT_EQ(sb.calls("lego"), std::vector<std::string>{});
  EXPECT_EQ(runs().size(), 0u);
}

// ---------------------------------------------------------------------------
// Without PATH, lego is looked up where it is started from: never the current directory

TEST_F(RunSandbox, WithoutPathTheCurrentDirectoryIsNeverSearched) {
  sb.write("cwd/aw-test-lego", "#!/bin/sh\necho ran >> \"$AW_SANDBOX/fake/cwd-lego\"\n", 0755);
  sb.global["lego_bin"] = "aw-test-lego";
  sb.writeConfig();
  addJob(httpRunJob("web", {"web.example.org"}));
  RunOptions noPath{.unsetEnv = {"PATH"}, .cwd = sb.path("cwd")};
  auto doctor = sb.run({"doctor"}, noPath);
  ASSERT_EQ(doctor.status, 0) << doctor.err;
  EXPECT_NE(doctor.out.find("lego_bin: missing (aw-test-lego)\n"), std::string::npos) << doctor.out;

  auto r = sb.run({"issue", "web"}, noPath);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "execution failed: start aw-test-lego: no such file or directory\n");
  EXPECT_EQ(sb.read("fake/cwd-lego"), "");
}

// ---------------------------------------------------------------------------
// A staging commit that stopped part-way is finished by the next renewal

TEST_F(RunSandbox, TheNextRenewalFinishesACommitThatStoppedPartWay) {
  addJob(httpRunJob("web", {"www.example.org"}));  // renewed in a staging directory
  makeRenewable("web");
  sb.write("lego/certificates/web.issuer.crt", "old issuer\n", 0600);
  // A run killed between moving the key and the certificate: the key is new,
  // the certificate and the issuer are still in the marked staging directory.
  sb.write("lego/certificates/web.key", "new key\n", 0600);
  sb.write("lego/.renew-web-Ab12Cd/certificates/web.crt", "new crt\n", 0600);
  sb.write("lego/.renew-web-Ab12Cd/certificates/web.issuer.crt", "new issuer\n", 0600);
  sb.write("lego/.renew-web-Ab12Cd/commit-started", "", 0600);
  // A staging directory without the marker is a renewal that never finished: it only goes.
  sb.write("lego/.renew-web-Zz99Yy/certificates/web.crt", "unfinished crt\n", 0600);

  auto r = sb.run({"renew", "web"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(sb.read("lego/certificates/web.crt"), "new crt\n");
  EXPECT_EQ(sb.read("lego/certificates/web.key"), "new key\n");
  EXPECT_EQ(sb.read("lego/certificates/web.issuer.crt"), "new issuer\n");
  EXPECT_EQ(stagingLeftovers(), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// Standard output is the run log's best effort, never what decides a run

TEST_F(RunSandbox, AClosedOrFullStandardOutputChangesNoRun) {
  addJob(httpRunJob("web", {"web.example.org"}));
  struct Case {
    std::string what;
    RunOptions opts;
  } cases[] = {{"closed pipe", RunOptions{.closedStdout = true}},
               {"full device", RunOptions{.stdoutFile = "/dev/full"}}};
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++n;
    c.opts.env["FAKE_LEGO_STDOUT"] = "progress line";
    auto r = runInBackground(sb, {"issue", "web"}, c.opts);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto recorded = runs();
    ASSERT_EQ(recorded.size(), static_cast<size_t>(n));
    EXPECT_TRUE(recorded.back().success) << recorded.back().error;
    EXPECT_EQ(eventCount(), n);
    auto lines = logLines(sb.read("acmewright.log"));
    EXPECT_EQ(lines.back(), "completed");
    EXPECT_NE(sb.read("acmewright.log").find("stream=stdout | progress line\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace awtest
