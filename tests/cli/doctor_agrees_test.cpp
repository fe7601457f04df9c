// doctor reports what the run and the delivery will do, because it asks the
// same rules: each case here asks doctor and then the command it speaks for.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "cli/run_fixtures.hpp"
#include "store/event_spool.hpp"
#include "store/state_db.hpp"
#include "support/receiver.hpp"
#include "support/test_certs.hpp"

namespace awtest {
namespace {

using Vars = std::map<std::string, std::string>;

// Shared by the three parameterized suites below. Each asks doctor first, then runs the real
// command and compares the two. Both helpers expect exit status 0, since a problem that doctor
// finds is a warning and not a failure of doctor.
class DoctorAgrees : public RunSandbox {
protected:
  // doctor's report as JSON, run with `opts`.
  aw::json doctor(const RunOptions& opts = {}) {
    // The options are passed through so that doctor can be asked under the same environment as the
    // command it is compared with.
    auto r = sb.run({"doctor", "--json"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    return aw::json::parse(r.out);
  }

  // doctor's warnings (standard error of the text form), run with `opts`.
  std::string doctorWarnings(const RunOptions& opts = {}) {
    auto r = sb.run({"doctor"}, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.err;
  }
};

// ---------------------------------------------------------------------------
// Provider credentials: the source doctor names is the one whose value lego gets.

struct CredentialCase {
  // Becomes the last part of the test's name, so it has to be unique in the suite and made of
  // letters, digits and underscores.
  std::string name;
  // A variable set to the empty string is a different case from one that is left out; the cases
  // below use both.
  Vars env;             // the run's environment
  // Written to acmewright.env as it stands; empty leaves a file without lines.
  std::string envFile;  // the environment file
  Vars stored;          // godaddy secret name -> value
};

// GoogleTest calls this to show the parameter in its messages; without it the struct would appear
// as raw bytes.
void PrintTo(const CredentialCase& c, std::ostream* os) { *os << c.name; }

// RunSandbox already brings the test base class, so only the parameter interface is added here.
class CredentialAgreement : public DoctorAgrees, public ::testing::WithParamInterface<CredentialCase> {};

// The case table names no expected source. Doctor is asked for the source of each variable, and
// the issue run then has to show the matching result: a refusal if one is missing, otherwise the
// value that source holds.
TEST_P(CredentialAgreement, DoctorNamesTheSourceWhoseValueLegoGets) {
  const CredentialCase& c = GetParam();
  addJob(dnsRunJob("gd", aw::Provider::Godaddy, {"gd.example.org"}));
  // The value goes in through standard input, byte for byte, so a case can store one with blanks
  // or a newline around it.
  for (const auto& [name, value] : c.stored)
    ASSERT_EQ(sb.run({"secrets", "set", "godaddy", name}, RunOptions{.stdinData = value}).status, 0);
  sb.write("acmewright.env", c.envFile, 0600);
  RunOptions opts{.env = c.env};

  aw::json report = doctor(opts);
  ASSERT_EQ(report["job_checks"].size(), 1u);
  std::map<std::string, std::string> source;
  for (const auto& v : report["job_checks"][0]["credentials"]["variables"])
    source[v["variable"].get<std::string>()] = v["source"].get<std::string>();
  // Both variables have to be in the map before the lookups below, because operator[] would
  // quietly add an empty source for an absent name.
  ASSERT_EQ(source.size(), 2u);

  // Names the variables that the fake lego writes to fake/lego.env, which is read back below. It
  // is added after doctor's report was taken, and the rest of the environment stays the same for
  // the run.
  opts.env["FAKE_LEGO_ENV"] = "GODADDY_API_KEY GODADDY_API_SECRET";
  auto run = sb.run({"issue", "gd"}, opts);
  // One missing variable is enough to stop the run.
  const bool anyMissing = source["GODADDY_API_KEY"] == "missing" || source["GODADDY_API_SECRET"] == "missing";
  if (anyMissing) {
    EXPECT_EQ(run.status, 1) << "doctor said missing, the run went on";
    // The message names the pair even if only one of them is missing. With an empty
    // GODADDY_API_KEY and a GODADDY_API_SECRET of "env-secret", it still lists both.
    EXPECT_EQ(run.err, "execution failed: job gd: missing GODADDY_API_KEY/GODADDY_API_SECRET\n");
    return;
  }
  ASSERT_EQ(run.status, 0) << "doctor found every variable, the run did not: " << run.err;
  // What lego got, variable by variable, is the value of the source doctor named.
  std::map<std::string, std::string> got;
  std::string text = sb.read("fake/lego.env");
  // Cuts the file into NAME=value lines. The split is at the first "=", so a value may hold
  // further ones: "A=b=c" gives the name "A" and the value "b=c".
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    std::string line = text.substr(pos, nl - pos);
    got[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
    pos = nl + 1;
  }
  // The secret store uses its own short names, so the variable has to be translated before its
  // stored value can be looked up.
  const std::map<std::string, std::string> storedName{{"GODADDY_API_KEY", "api_key"},
                                                      {"GODADDY_API_SECRET", "api_secret"}};
  for (const auto& [variable, from] : source) {
    std::string want;
    // at() throws if doctor names the environment for a variable that the case did not set there.
    if (from == "environment") want = c.env.at(variable);
    else if (from == "secret store") want = aw::trim(c.stored.at(storedName.at(variable)));
    else if (from == "environment file") want = "file-" + variable;
    else ADD_FAILURE() << variable << ": unexpected source " << from;
    EXPECT_EQ(got[variable], want) << variable << " from " << from;
  }
}

// The same secret is often given in several places with different values, such as "env-key" and
// "stored-key", so the value lego got shows which source won. Reusing one value in two places
// would hide a wrong choice.
INSTANTIATE_TEST_SUITE_P(
    Run, CredentialAgreement,
    ::testing::Values(CredentialCase{.name = "EachFromItsOwnSource",
                                     .env = {{"GODADDY_API_KEY", "env-key"}},
                                     .envFile = "GODADDY_API_SECRET=file-GODADDY_API_SECRET\n",
                                     .stored = {{"api_key", "stored-key"}, {"api_secret", "stored-secret"}}},
                      CredentialCase{.name = "TheStoreFillsWhatIsUnset",
                                     .stored = {{"api_key", " stored-key\n"}, {"api_secret", "s2"}}},
                      CredentialCase{.name = "TheFileFillsAnEmptyVariable",
                                     .env = {{"GODADDY_API_KEY", ""}, {"GODADDY_API_SECRET", "env-secret"}},
                                     .envFile = "GODADDY_API_KEY=file-GODADDY_API_KEY\n",
                                     .stored = {{"api_key", "stored-key"}}},
                      CredentialCase{.name = "AnEmptyVariableHidesTheStore",
                                     .env = {{"GODADDY_API_KEY", ""}, {"GODADDY_API_SECRET", "env-secret"}},
                                     .stored = {{"api_key", "stored-key"}}},
                      CredentialCase{.name = "ABlankOneIsMissingEverywhere",
                                     .env = {{"GODADDY_API_KEY", " "}, {"GODADDY_API_SECRET", "env-secret"}},
                                     .envFile = "GODADDY_API_KEY=file-GODADDY_API_KEY\n",
                                     .stored = {{"api_key", "stored-key"}}},
                      CredentialCase{.name = "ABlankFileLineHidesTheStore",
                                     .env = {{"GODADDY_API_SECRET", "env-secret"}},
                                     .envFile = "GODADDY_API_KEY=\n",
                                     .stored = {{"api_key", "stored-key"}}}),
    [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Event secret files: doctor warns exactly when a delivery would refuse the file.

struct SecretFileCase {
  std::string name;
  std::function<void(const Sandbox&, const std::string&)> make;  // makes the secret file at the path
  bool delivered;                                                // whether the flush delivers the event
};

// Keeps the messages readable, as the bytes of a std::function say nothing about the case.
void PrintTo(const SecretFileCase& c, std::ostream* os) { *os << c.name; }

class SecretFileAgreement : public DoctorAgrees, public ::testing::WithParamInterface<SecretFileCase> {};

// Compares doctor's warning about the target with whether a real HTTP request arrives at a local
// receiver.
TEST_P(SecretFileAgreement, DoctorWarnsExactlyWhenDeliveryRefuses) {
  const SecretFileCase& c = GetParam();
  const std::string secret = sb.path("hook.secret");
  // The file is made before the target is added and before doctor looks, so both see it in the
  // state the case describes.
  c.make(sb, secret);
  Receiver receiver(sb.dir());
  expectOK(sb.run({"events", "targets", "add", "hook", "--url", receiver.url("/ok"), "--producer-id", "acmewright-hook",
                   "--secret-file", secret}));
  expectOK(sb.run({"events", "subscriptions", "add", "to-hook", "--target", "hook"}));
  aw::StateDb db(sb.statePath());
  // The event goes straight into the store, so no job has to fail first to give the flush
  // something to deliver.
  ASSERT_TRUE(aw::insertEvent(db, event(1, {.message = "m", .payload = R"({"event_type":"acmewright.job_failed"})"})));

  // Doctor has to be asked before the flush: a delivery creates a secret file that is not there
  // yet, and doctor would then see a different state from the one the case set up.
  const bool warned = doctorWarnings().find("event target \"hook\"") != std::string::npos;
  (void)sb.run({"events", "flush"});
  // Delivery is judged by what the receiver got; the exit status of the flush is left aside.
  const bool delivered = !receiver.requests().empty();
  // This pins the outcome itself. The agreement check alone would also pass if delivery and doctor
  // were wrong in the same way.
  EXPECT_EQ(delivered, c.delivered);
  EXPECT_EQ(warned, !delivered) << "doctor " << (warned ? "warned" : "said nothing") << ", the delivery "
                                << (delivered ? "signed with the file" : "refused it");
}

INSTANTIATE_TEST_SUITE_P(
    Delivery, SecretFileAgreement,
    ::testing::Values(
        SecretFileCase{"APrivateFile",
                       [](const Sandbox& sb, const std::string& p) {
                         // The sandbox resolves the name to the same path as p, which is why p
                         // goes unused here.
                         sb.write("hook.secret", "k\n", 0600);
                         (void)p;
                       },
                       true},
        // The first delivery creates it: no warning.
        SecretFileCase{"NotThereYet", [](const Sandbox&, const std::string&) {}, true},
        SecretFileCase{"ReadableByOthers",
                       [](const Sandbox& sb, const std::string&) { sb.write("hook.secret", "k\n", 0644); }, false},
        SecretFileCase{"ASymbolicLink",
                       [](const Sandbox& sb, const std::string& p) {
                         sb.write("real.secret", "k\n", 0600);
                         // The file behind the link has the private mode 0600, so the link itself
                         // is the reason for the refusal. The lambda returns nothing, which ASSERT
                         // needs; a failure leaves only the lambda, not the test.
                         ASSERT_EQ(::symlink(sb.path("real.secret").c_str(), p.c_str()), 0);
                       },
                       false},
        SecretFileCase{"ADirectory", [](const Sandbox&, const std::string& p) { std::filesystem::create_directory(p); },
                       false}),
    [](const auto& p) { return p.param.name; });

// ---------------------------------------------------------------------------
// Renewal windows: doctor's "renews on every run" is the threshold lego is given.

struct WindowCase {
  std::string name;
  std::string globalWindow;  // renew_window of the configuration
  int64_t globalDays;        // renew_days of the configuration
  // Empty leaves the job's own window unset, so that the one of the configuration applies.
  std::string jobWindow;
  // Copied to job.days as it is, 0 included.
  int64_t jobDays;
  int64_t lifetimeDays;  // of the certificate on disk
};

void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowAgreement : public DoctorAgrees, public ::testing::WithParamInterface<WindowCase> {};

// The table holds no expected answer. It is worked out from the --days value that lego really
// gets, so the test follows the program's own choice between the job's and the configuration's
// window.
TEST_P(WindowAgreement, DoctorWarnsExactlyWhenTheThresholdCoversTheLifetime) {
  const WindowCase& c = GetParam();
  sb.global["renew_window"] = c.globalWindow;
  sb.global["renew_days"] = c.globalDays;
  sb.writeConfig();
  aw::JobConfig job = httpRunJob("web.example.org", {"web.example.org"});
  // The parsed value is used without a check, so a case may only name a window that
  // parseRenewWindow accepts.
  if (!c.jobWindow.empty()) job.renewWindow = *aw::parseRenewWindow(c.jobWindow);
  job.days = c.jobDays;
  addJob(job);
  addAccount();
  addCertificate("web.example.org", certificateForDays(c.lifetimeDays));

  // Doctor is asked while the certificate on disk is still the one just added, before the renewal
  // runs.
  const bool warned = doctorWarnings().find("renews on every run") != std::string::npos;
  auto r = sb.run({"renew", "web.example.org"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto calls = sb.legoArgv();
  // Makes sure that calls[0] exists and that it is the only call to lego.
  ASSERT_EQ(calls.size(), 1u);
  auto days = std::find(calls[0].begin(), calls[0].end(), "--days");
  ASSERT_NE(days, calls[0].end());
  // The number is the argument after "--days". With 30 against a certificate of 6 days this is
  // true, against one of 90 days it is false, and an equal number counts as covering.
  const bool coversLifetime = std::stoll(*(days + 1)) >= c.lifetimeDays;
  EXPECT_EQ(warned, coversLifetime) << "lego got --days " << *(days + 1) << " for a " << c.lifetimeDays
                                    << "-day certificate";
}

// The cases lie on both sides of the limit, and the third sets a job's "lifetime" window against
// 30 global days. That one fails if doctor looks at the configuration alone.
INSTANTIATE_TEST_SUITE_P(Run, WindowAgreement,
                         ::testing::Values(WindowCase{.name = "GlobalDaysCoverASixDayCertificate",
                                                      .globalWindow = "days",
                                                      .globalDays = 30,
                                                      .jobWindow = "",
                                                      .jobDays = 0,
                                                      .lifetimeDays = 6},
                                           WindowCase{.name = "TheJobsOwnDaysCoverIt",
                                                      .globalWindow = "lifetime",
                                                      .globalDays = 30,
                                                      .jobWindow = "days",
                                                      .jobDays = 10,
                                                      .lifetimeDays = 6},
                                           WindowCase{.name = "TheJobsOwnLifetimeWindowWinsOverGlobalDays",
                                                      .globalWindow = "days",
                                                      .globalDays = 30,
                                                      .jobWindow = "lifetime",
                                                      .jobDays = 0,
                                                      .lifetimeDays = 6},
                                           WindowCase{.name = "TheJobsDaysBelowTheLifetime",
                                                      .globalWindow = "days",
                                                      .globalDays = 30,
                                                      .jobWindow = "",
                                                      .jobDays = 20,
                                                      .lifetimeDays = 90},
                                           WindowCase{.name = "GlobalDaysBelowTheLifetime",
                                                      .globalWindow = "days",
                                                      .globalDays = 30,
                                                      .jobWindow = "",
                                                      .jobDays = 0,
                                                      .lifetimeDays = 90}),
                         [](const auto& p) { return p.param.name; });

}  // namespace
}  // namespace awtest
