/*
 * Runs the doctor command in prepared sandboxes and checks its text report, its warnings and its
 * JSON form. Facts go to standard output, one per line, and warnings to standard error; in these
 * tests only a configuration that cannot be read makes the command fail. Small tests cover one
 * subject each, such as the lookup of lego or the path of the configuration. The larger ones share
 * a fixture that builds a host with many faults at once, and they also check that no secret is
 * printed and that doctor leaves the files it inspects alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <unistd.h>

#include "cli/job_fixtures.hpp"
#include "cli/sandbox.hpp"

namespace awtest {
namespace {

// Builds the opening lines of the report in their fixed order. legoLine comes without its newline.
// More lines follow in the real output, so the result is meant for a starts_with comparison.
std::string doctorOutput(const Sandbox& sb, const std::string& configShown, const std::string& legoLine, int jobs) {
  return "config: " + configShown + "\nstate_db: " + sb.statePath() + "\n" + legoLine +
         "\njobs: " + std::to_string(jobs) + "\nevents: local spool\n";
}

TEST(Doctor, ReportsEachLineAndCreatesTheStore) {
  Sandbox sb;
  auto r = sb.run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with(doctorOutput(sb, sb.configPath(), "lego_bin: ok (" + sb.path("fakebin/lego") + ")", 0)))
      << r.out;
  // The database and its directory are open to their owner only.
  EXPECT_EQ(fileMode(sb.statePath()), 0600);
  EXPECT_EQ(fileMode(sb.path("state")), 0700);
}

// A timer file that is there does nothing until systemd has the timer
// enabled (a rename or a generation that stopped half-way leaves it so):
// doctor asks `systemctl is-enabled`, which works without a running systemd.
TEST(Doctor, ATimerThatIsNotEnabledIsReported) {
  Sandbox sb;
  storeJob(sb, scheduled("web"));
  // Freshly generated units are complete and current, so what remains to report about the timers
  // is whether they are enabled.
  ASSERT_EQ(sb.run({"systemd", "generate", "--units-dir", sb.path("systemd"), "--binary", ACMEWRIGHT_BIN}).status, 0);
  // The fake systemctl answers from this file, one unit and its state per line. A masked timer has
  // to be reported in the same words as a disabled one.
  sb.write("fake/systemctl.enabled",
           "acmewright-web.timer disabled\nacmewright-events-flush.timer enabled\nacmewright-check.timer masked\n");
  auto r = sb.run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  // There is no newline at the end of this pattern because the job's line goes on with further
  // checks.
  EXPECT_NE(r.out.find("\njob web: service ok, timer not enabled"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nevents_flush: service ok, timer ok\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\ncertificate_check: service ok, timer not enabled\n"), std::string::npos) << r.out;
  for (const char* warning :
       {"WARN: job \"web\": timer acmewright-web.timer is not enabled; run systemctl enable --now "
        "acmewright-web.timer\n",
        "WARN: certificate check: timer acmewright-check.timer is not enabled; run systemctl enable --now "
        "acmewright-check.timer\n"})
    EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
  // The one enabled timer gets no warning, so doctor looks at each timer by itself.
  EXPECT_EQ(r.err.find("event delivery"), std::string::npos) << r.err;
  auto report = aw::ojson::parse(sb.run({"doctor", "--json"}).out);
  // In the JSON form this is a field of its own beside the state of the unit file.
  EXPECT_EQ(report["job_checks"][0]["timer"]["enabled"], false) << report.dump();
  EXPECT_EQ(report["events_flush"]["timer"]["enabled"], true) << report.dump();
  EXPECT_EQ(report["certificate_check"]["timer"]["enabled"], false) << report.dump();

  // Enabled, not found where systemd looks, or a systemctl that gives no answer: nothing to report.
  sb.write("fake/systemctl.enabled", "acmewright-web.timer enabled\nacmewright-check.timer not-found\n");
  // The first run covers a timer that is enabled, one that is not found and one without a line in
  // the file. The second lets systemctl itself fail, which must not be taken for a disabled timer.
  for (const RunOptions& opts : {RunOptions{}, RunOptions{.env = {{"FAKE_SYSTEMCTL_EXIT", "1"}}}}) {
    r = sb.run({"doctor"}, opts);
    EXPECT_EQ(r.out.find("not enabled"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("not enabled"), std::string::npos) << r.err;
  }
}

TEST(Doctor, LegoLookup) {
  struct Case {
    const char* name;
    // Empty stands for bin/lego in the sandbox, whose path is not known until the sandbox exists.
    std::string legoBin;
    // Null if the case needs nothing on disk.
    std::function<void(const Sandbox&)> prepare;
    const char* status;
  } cases[] = {
      {"bare_name_on_path", "lego", nullptr, "ok"},
      {"bare_name_missing", "no-such-lego", nullptr, "missing"},
      {"path_missing", "/nonexistent/lego", nullptr, "missing"},
      {"no_execute_bit", "", [](const Sandbox& s) { s.write("bin/lego", "#!/bin/sh\n", 0644); }, "missing"},
      {"directory", "",
       [](const Sandbox& s) {
         ::mkdir(s.path("bin").c_str(), 0755);
         ::mkdir(s.path("bin/lego").c_str(), 0755);
       },
       "missing"},
  };
  for (const auto& c : cases) {
    // A sandbox for each case keeps the bin/lego of one from being found by the next.
    Sandbox sb;
    std::string legoBin = c.legoBin.empty() ? sb.path("bin/lego") : c.legoBin;
    // Calling an empty std::function would throw.
    if (c.prepare) c.prepare(sb);
    sb.global["lego_bin"] = legoBin;
    sb.writeConfig();
    auto r = sb.run({"doctor"});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    // The value is shown as it was configured: "lego" stays "lego" even when it was found through
    // PATH.
    EXPECT_NE(r.out.find(std::string("lego_bin: ") + c.status + " (" + legoBin + ")\n"), std::string::npos)
        << c.name << ": " << r.out;
    // A lego that cannot run is a warning, never a failure of doctor itself.
    std::string warning = "WARN: lego_bin \"" + legoBin +
                          "\" is not an executable program: no renewal can run (install lego or set lego_bin in "
                          "the configuration)\n";
    // Both sides are truth values, so a warning for a usable lego fails just like an absent
    // warning for a missing one. The string_view makes this a comparison of text instead of
    // pointers.
    EXPECT_EQ(r.err.find(warning) != std::string::npos, std::string_view(c.status) == "missing")
        << c.name << ": " << r.err;
  }
}

// An empty configuration names the built-in lego_bin, which a fresh host lacks.
TEST(Doctor, WarnsAboutAMissingLegoWithAnEmptyConfiguration) {
  Sandbox sb;
  sb.write("config.json", "{}");
  // The empty configuration names no database, so the variable keeps the state inside the sandbox.
  auto r = sb.run({"doctor"}, RunOptions{.env = {{"ACMEWRIGHT_STATE_DB", sb.statePath()}}});
  ASSERT_EQ(r.status, 0) << r.err;
  // Holds on a host that has no program at this path.
  EXPECT_NE(r.out.find("lego_bin: missing (/usr/libexec/acmewright/lego)\n"), std::string::npos) << r.out;
  EXPECT_TRUE(r.err.starts_with("WARN: lego_bin \"/usr/libexec/acmewright/lego\" is not an executable program"))
      << r.err;
}

TEST(Doctor, CountsStoredJobs) {
  Sandbox sb;
  // This first run creates the database, so that the insert below finds its jobs table.
  ASSERT_EQ(sb.run({"doctor"}).status, 0);
  // One job is enabled and one is not; the expected count of 2 shows that disabled jobs are
  // counted too.
  ASSERT_EQ(runProgram({"sqlite3", sb.statePath(),
                        "INSERT INTO jobs (name, provider, domains_json, enabled) VALUES "
                        "('a', 'http', '[]', 1), ('b', 'http', '[]', 0);"},
                       {"PATH=/usr/bin:/bin"})
                .status,
            0);
  auto r = sb.run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\njobs: 2\n"), std::string::npos) << r.out;
}

TEST(Doctor, ConfigPathAsTypedBeforeOrAfterTheCommand) {
  Sandbox sb;
  std::string relative = "./config.json";
  // The option has to work before the command, after it, and joined to its value with "=".
  for (auto args : std::vector<std::vector<std::string>>{
           {"--config", relative, "doctor"}, {"doctor", "--config", relative}, {"doctor", "--config=" + relative}}) {
    // Relative to the working directory of the run: run from the sandbox through env -C.
    auto r = runProgram(
        [&] {
          // env -C changes the directory and then starts the program, so the relative path is
          // resolved in the sandbox while the test's own working directory stays as it is. The
          // environment names a configuration that does not exist, so success also proves that the
          // option wins over the variable.
          std::vector<std::string> argv{"/usr/bin/env", "-C", sb.dir(), ACMEWRIGHT_BIN};
          argv.insert(argv.end(), args.begin(), args.end());
          return argv;
        }(),
        {"PATH=" + sb.path("fakebin") + ":/usr/bin:/bin", "AW_SANDBOX=" + sb.dir(),
         "ACMEWRIGHT_CONFIG_PATH=/nonexistent.json"});
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    // The path is printed as typed, not made absolute.
    EXPECT_TRUE(r.out.starts_with("config: ./config.json\n")) << r.out;
  }
}

TEST(Doctor, ConfigPathFromTheEnvironment) {
  Sandbox sb;
  // Blanks and tabs around the value are dropped before it is used and printed.
  auto r = sb.run({"doctor"}, {.env = {{"ACMEWRIGHT_CONFIG_PATH", "  " + sb.configPath() + " \t"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("config: " + sb.configPath() + "\n")) << r.out;

  // Set but empty: the default path is empty, so loading fails unless --config is given.
  r = sb.run({"doctor"}, {.env = {{"ACMEWRIGHT_CONFIG_PATH", ""}}});
  EXPECT_EQ(r.status, 1);
  // The gap after "open" is the empty path. An empty variable is not treated like an unset one.
  EXPECT_EQ(r.err, "read config: open : no such file or directory\n");
  r = sb.run({"doctor", "--config", sb.configPath()}, {.env = {{"ACMEWRIGHT_CONFIG_PATH", ""}}});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Doctor, MissingConfigurationIsReadConfigWithoutPrefix) {
  Sandbox sb;
  auto r = sb.run({"doctor", "--config", sb.path("nope.json")});
  EXPECT_EQ(r.status, 1);
  // The configuration is read before anything is reported, so there is no partial output.
  EXPECT_EQ(r.out, "");
  // The whole of standard error is compared, so a prefix before "read config" would fail.
  EXPECT_EQ(r.err, "read config: open " + sb.path("nope.json") + ": no such file or directory\n");
}

// A host with a bit of everything that can go wrong: each job, unit, secret
// file and the post hook are reported, nothing secret is printed, and the
// command still succeeds.
struct HostFixture {
  Sandbox sb;
  // The four secrets differ from each other and from all names in the report, so finding one in
  // the output means that its value was printed.
  const std::string storedSecret = "stored-secret-value-9d1e";
  const std::string envSecret = "env-secret-value-44ab";
  const std::string fileSecret = "file-secret-value-7c3f";
  const std::string targetSecret = "target-signing-secret-5e21";

  HostFixture() {
    ::mkdir(sb.path("www").c_str(), 0755);
    // A plain file that serves as the webroot of "fileroot", to get the answer "not a directory".
    sb.write("notadir", "x");
    auto web = httpJob("web", {.webroot = sb.path("www"), .schedule = "03:00"});
    auto fileroot = httpJob("fileroot", {.webroot = sb.path("notadir"), .schedule = "04:00"});
    auto dns = dnsJob("dns", {.schedule = "05:00"});
    auto lw = dnsJob("lw", {.provider = aw::Provider::LiquidWeb,
                            .domains = std::vector<std::string>{"dns.example.org"},
                            .schedule = "05:00"});
    auto off = httpJob("off", {.enabled = false, .schedule = "06:00"});
    for (const auto& j : {web, fileroot, dns, lw, off}) storeJob(sb, j);

    // Units as generate writes them, then one of them edited and one removed.
    auto gen = sb.run({"systemd", "generate", "--units-dir", sb.path("systemd"), "--binary", "/opt/aw/bin/acmewright"});
    // EXPECT is used because the ASSERT macros contain a return that a constructor does not allow.
    // The units name a binary under /opt, yet doctor later finds the one of "web" ok, so a
    // different binary path alone does not make a unit stale.
    EXPECT_EQ(gen.status, 0) << gen.err;
    // A comment changes nothing for systemd, but the text now differs from what generate writes,
    // and that is enough to be stale.
    sb.write("systemd/acmewright-fileroot.service", sb.read("systemd/acmewright-fileroot.service") + "# edited\n");
    ::unlink(sb.path("systemd/acmewright-dns.timer").c_str());
    ::unlink(sb.path("systemd/acmewright-lw.service").c_str());
    ::unlink(sb.path("systemd/acmewright-lw.timer").c_str());
    // A disabled job's units are never missing nor stale.
    sb.write("systemd/acmewright-off.service", "anything");

    // liquidweb: one variable from the environment file, one from the store; godaddy: nothing.
    sb.write("acmewright.env", "LWAPI_USERNAME=" + fileSecret + "\n");
    EXPECT_EQ(sb.run({"secrets", "set", "liquidweb", "password", storedSecret}).status, 0);

    // The two files differ in their mode only, so a different verdict on them can come from
    // nothing but the mode.
    sb.write("hooks.secret", targetSecret + "\n", 0644);
    sb.write("private.secret", targetSecret + "\n", 0600);
    // The file of "gone" is deliberately not created.
    for (auto [name, file] :
         {std::pair{"open", "hooks.secret"}, {"closed", "private.secret"}, {"gone", "nothing.secret"}})
      EXPECT_EQ(sb.run({"events", "targets", "add", name, "--url", "http://127.0.0.1:9/h", "--producer-id", "p",
                        "--secret-file", sb.path(file)})
                    .status,
                0);
    EXPECT_EQ(sb.run({"events", "targets", "add", "idle", "--url", "http://127.0.0.1:9/h", "--enabled=false"}).status,
              0);
  }

  RunResult doctor(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args{"doctor"};
    args.insert(args.end(), extra.begin(), extra.end());
    // The empty LWAPI_PASSWORD hides the password in the store, and GODADDY_API_KEY comes without
    // its GODADDY_API_SECRET, so both DNS jobs lack one credential.
    return sb.run(args, {.env = {{"LWAPI_PASSWORD", ""}, {"GODADDY_API_KEY", envSecret}}});
  }

  // Searches both streams, since a value could slip into a warning as easily as into the report.
  void expectNoSecret(const RunResult& r) const {
    for (const auto& secret : {storedSecret, envSecret, fileSecret, targetSecret}) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
    }
  }
};

// Matches whole lines only, the first one included. A job's line with something added at its end
// is therefore not found.
bool hasLine(const std::string& text, const std::string& line) {
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

TEST(Doctor, ReportsEachJobUnitCredentialWebrootHookAndSecretFile) {
  HostFixture f;
  auto r = f.doctor();
  ASSERT_EQ(r.status, 0) << r.err;
  f.expectNoSecret(r);
  EXPECT_TRUE(r.out.starts_with("config: " + f.sb.configPath() + "\n")) << r.out;
  // Each entry has to appear as a full line, in whatever order. The count of 5 includes the
  // disabled job.
  const std::string lines[] = {
      "jobs: 5",
      "events: local spool",
      "lego_version: lego version 4.22.2 linux/amd64 (4.x from 4.19, from --version)",
      "lego_option --dns.propagation-wait: accepted",
      "lego_option --dns.propagation-disable-ans: accepted",
      "job web: service ok, timer ok, webroot ok (" + f.sb.path("www") + ")",
      "job fileroot: service stale, timer ok, webroot not a directory (" + f.sb.path("notadir") + ")",
      "job dns: service ok, timer missing, credentials missing (GODADDY_API_KEY from environment, "
      "GODADDY_API_SECRET missing)",
      // LWAPI_PASSWORD is set but empty: the store is not consulted, as a run would not.
      "job lw: service missing, timer missing, credentials missing (LWAPI_USERNAME from environment file, "
      "LWAPI_PASSWORD missing)",
      "job off: disabled",
      "post_hook: \"systemctl reload nginx\" (built-in default)",
      "event_target closed: secret file ok (" + f.sb.path("private.secret") + ")",
      "event_target gone: secret file missing (" + f.sb.path("nothing.secret") + ")",
      "event_target idle: disabled",
      "event_target open: secret file readable by group or others (" + f.sb.path("hooks.secret") + ")",
  };
  for (const auto& line : lines) EXPECT_TRUE(hasLine(r.out, line)) << line << "\n---\n" << r.out;
  // These are only the beginnings of the warnings, so they are searched for as parts of the text.
  for (const auto& warning : {"WARN: job \"fileroot\": unit acmewright-fileroot.service is stale; run systemd generate",
                              "WARN: job \"dns\": GODADDY_API_SECRET is not set",
                              "WARN: job \"lw\": unit acmewright-lw.timer is missing; run systemd generate",
                              "WARN: event target \"open\": secret file"})
    EXPECT_NE(r.err.find(warning), std::string::npos) << warning << "\n---\n" << r.err;
  // The disabled job stays out of the warnings although its service file holds nonsense, and so
  // does the target whose file is in order.
  EXPECT_EQ(r.err.find("\"off\""), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\"closed\""), std::string::npos) << r.err;

  // Doctor only looks.
  struct stat st {};
  // stat has to fail: a delivery would create this secret file, but doctor must not.
  EXPECT_NE(::stat(f.sb.path("nothing.secret").c_str(), &st), 0);
  EXPECT_NE(::stat(f.sb.path("systemd/acmewright-lw.service").c_str(), &st), 0);
  EXPECT_EQ(f.sb.read("systemd/acmewright-off.service"), "anything");
}

TEST(Doctor, EachJobThatCannotBeRenderedIsToldItsOwnProblem) {
  Sandbox sb;
  expectStored(sb.run({"jobs", "add", "b-fine", "--provider", "http", "--domain", "b.example.org", "--http-webroot",
                       "/srv/b", "--schedule", "03:15"}));
  // The third letter of the name picks the provider: "a-gd" has a "g" there and becomes a godaddy
  // job, "c-lw" a liquidweb one. Neither gets a schedule, which is what stops their units from
  // being rendered.
  for (const auto* name : {"a-gd", "c-lw"})
    expectStored(sb.run({"jobs", "add", name, "--provider", name[2] == 'g' ? "godaddy" : "liquidweb", "--domain",
                         std::string(name) + ".example.org"}));
  auto r = sb.run({"doctor"});
  // The name is expected twice, as the job warned about and as the job at fault. Without its own
  // check, "c-lw" would be told about "a-gd", just as "b-fine" is below.
  for (const auto* job : {"a-gd", "c-lw"})
    EXPECT_NE(r.err.find(fmt::format("WARN: job \"{}\": units cannot be rendered: {}: missing schedule\n", job, job)),
              std::string::npos)
        << r.err;
  // A job that renders on its own is not blamed for another's.
  EXPECT_NE(r.err.find("WARN: job \"b-fine\": units cannot be rendered: a-gd: missing schedule\n"), std::string::npos)
      << r.err;
}

TEST(Doctor, CredentialsFromTheStoreAndAnUnwritableWebroot) {
  HostFixture f;
  // Called without the fixture's helper, which would set LWAPI_PASSWORD to the empty string. Here
  // the variable is unset, so the store is asked and the same job now has its credentials.
  auto r = f.sb.run({"doctor"}, {.env = {{"GODADDY_API_KEY", f.envSecret}, {"GODADDY_API_SECRET", f.envSecret}}});
  ASSERT_EQ(r.status, 0) << r.err;
  f.expectNoSecret(r);
  EXPECT_TRUE(hasLine(r.out,
                      "job lw: service missing, timer missing, credentials ok (LWAPI_USERNAME from environment "
                      "file, LWAPI_PASSWORD from secret store)"))
      << r.out;
  EXPECT_NE(r.out.find("job dns: service ok, timer missing, credentials ok (GODADDY_API_KEY from environment, "
                       "GODADDY_API_SECRET from environment)"),
            std::string::npos)
      << r.out;

  // Without the key file nothing stored can be opened, and doctor does not make one.
  ::unlink(f.sb.path("secret/secret.key").c_str());
  // The password is still in the database but cannot be opened without the key, so it counts as
  // missing.
  r = f.sb.run({"doctor"});
  EXPECT_NE(r.out.find("LWAPI_PASSWORD missing"), std::string::npos) << r.out;
  struct stat st {};
  EXPECT_NE(::stat(f.sb.path("secret/secret.key").c_str(), &st), 0);

  // root writes anywhere; the mode only stops other users.
  if (::geteuid() != 0) {
    ::chmod(f.sb.path("www").c_str(), 0555);
    // Runs between the two chmod calls, while the directory exists but nobody except root may
    // write to it.
    r = f.sb.run({"doctor"});
    ::chmod(f.sb.path("www").c_str(), 0755);
    EXPECT_TRUE(hasLine(r.out, "job web: service ok, timer ok, webroot not writable (" + f.sb.path("www") + ")"))
        << r.out;
  }
  ::rmdir(f.sb.path("www").c_str());
  // The directory is gone now, which gives the last of the webroot's states.
  r = f.sb.run({"doctor"});
  EXPECT_TRUE(hasLine(r.out, "job web: service ok, timer ok, webroot missing (" + f.sb.path("www") + ")")) << r.out;
}

TEST(Doctor, JsonHoldsTheSameFacts) {
  HostFixture f;
  auto r = f.doctor({"--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // In this form the warnings are part of the document, so standard error stays empty.
  EXPECT_EQ(r.err, "");
  f.expectNoSecret(r);
  auto doc = aw::ojson::parse(r.out);
  EXPECT_EQ(doc["config"], f.sb.configPath());
  EXPECT_EQ(doc["jobs"], 5);
  EXPECT_EQ(doc["lego_bin"]["found"], true);
  EXPECT_EQ(doc["lego"]["version"], "lego version 4.22.2 linux/amd64");
  EXPECT_EQ(doc["lego"]["retry_options"]["propagation_wait"], true);
  // Indexing the entries by name keeps the checks below free of the order in which doctor lists
  // the jobs.
  std::map<std::string, aw::ojson> jobs;
  for (const auto& j : doc["job_checks"]) jobs[j["name"].get<std::string>()] = j;
  EXPECT_EQ(jobs["web"]["service"]["state"], "ok");
  EXPECT_EQ(jobs["fileroot"]["service"]["state"], "stale");
  EXPECT_EQ(jobs["fileroot"]["webroot"]["state"], "not a directory");
  EXPECT_EQ(jobs["dns"]["timer"]["state"], "missing");
  EXPECT_EQ(jobs["dns"]["credentials"]["available"], false);
  // The first variable is LWAPI_USERNAME, the one set in the environment file.
  EXPECT_EQ(jobs["lw"]["credentials"]["variables"][0]["source"], "environment file");
  EXPECT_EQ(jobs["off"]["enabled"], false);
  // For a disabled job the key is left out altogether instead of holding some neutral state.
  EXPECT_FALSE(jobs["off"].contains("service"));
  EXPECT_EQ(doc["post_hook"]["built_in_default"], true);
  std::map<std::string, aw::ojson> targets;
  for (const auto& t : doc["event_targets"]) targets[t["name"].get<std::string>()] = t;
  // The same wording as in the text report, so a change there has to be made in both forms.
  EXPECT_EQ(targets["open"]["secret_file_state"], "readable by group or others");
  EXPECT_EQ(targets["gone"]["secret_file_state"], "missing");
  EXPECT_EQ(targets["closed"]["secret_file_state"], "ok");
  EXPECT_FALSE(doc["warnings"].empty());
}

TEST(Doctor, LegoVersionAndRetryOptionsOfEachKindOfLego) {
  struct Case {
    const char* name;
    std::string version;  // empty: the fake's own, which names 4.22.2
    std::string help;     // empty: the fake's own, which lists the newer options
    // Exit status of the fake lego when doctor asks it for its version and help.
    std::string probeExit;
    // Lines that have to appear; a case need not list all that doctor prints about lego.
    std::vector<std::string> want;
  } cases[] = {
      {.name = "newer lego",
       .probeExit = "0",
       .want = {"lego_version: lego version 4.22.2 linux/amd64 (4.x from 4.19, from --version)",
                "lego_option --dns.propagation-wait: accepted", "lego_option --dns.propagation-disable-ans: accepted"}},
      // A Debian build names no version: its help tells.
      {.name = "older lego",
       .version = "lego version dev linux/amd64\n",
       .help = "   --dns.disable-cp   disables the check\n",
       .probeExit = "0",
       .want = {"lego_version: lego version dev linux/amd64 (4.x before 4.19, from --help)",
                "lego_option --dns.propagation-wait: not accepted (retries use GODADDY_PROPAGATION_TIMEOUT or "
                "LIQUID_WEB_PROPAGATION_TIMEOUT instead)",
                "lego_option --dns.propagation-disable-ans: not accepted (retries use --dns.disable-cp instead)"}},
      {.name = "lego that fails",
       .probeExit = "2",
       .want = {"lego_version: unknown (4.x before 4.19, assumed)", "lego_option --dns.propagation-wait: unknown"}},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    // A file is written only for a case that has its own text, because an existing one replaces
    // the fake's built-in answer. In the "older lego" case the version holds no number, so the
    // help decides: it lists --dns.disable-cp and neither newer option, which means before 4.19.
    if (!c.version.empty()) sb.write("fake/lego.version", c.version);
    if (!c.help.empty()) sb.write("fake/lego.help", c.help);
    auto r = sb.run({"doctor"}, {.env = {{"FAKE_LEGO_PROBE_EXIT", c.probeExit}, {"ACMEWRIGHT_POST_HOOK", "true"}}});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    for (const auto& line : c.want) EXPECT_TRUE(hasLine(r.out, line)) << c.name << ": " << line << "\n" << r.out;
    // The hook from the environment replaces the built-in default, and the line names the variable
    // it came from.
    EXPECT_TRUE(hasLine(r.out, "post_hook: \"true\" (ACMEWRIGHT_POST_HOOK)")) << r.out;
    // No job is stored, so the state of lego is all that could cause a warning. An older lego is
    // merely reported; one that fails when asked is warned about.
    EXPECT_EQ(r.err.empty(), c.probeExit == "0") << c.name << ": " << r.err;
  }
}

}  // namespace
}  // namespace awtest
