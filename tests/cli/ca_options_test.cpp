/*
 * Runs the acmewright commands in a sandbox with a fake lego and compares exit statuses, exact
 * error text, stored job JSON and the words lego was given. A test stores a job through the
 * command line or a fixture helper, runs a command, then reads the job back with shown() or the
 * recorded calls with sb.legoArgv(). Those calls pile up within one sandbox, so calls[n] belongs
 * to the run in that position and inserting a run shifts the later indexes. The files under fake/
 * decide which version and options the fake lego presents, so they have to be written before the
 * command that asks it.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "base/json.hpp"
#include "cli/job_fixtures.hpp"
#include "cli/run_fixtures.hpp"

// The CA as a setting and lego's certificate options as job fields: what the
// job commands store and refuse, where each lego family gets them, EAB, and
// what doctor says of them.

namespace awtest {
namespace {

using Args = std::vector<std::string>;

// The two directories must differ, so that a test can tell which source of the CA won. kLe is also
// the CA that acmewright's warning names when a job is left with no server of its own.
const std::string kLe = "https://acme-v02.api.letsencrypt.org/directory";
const std::string kPebble = "https://127.0.0.1:14000/dir";

// `args` with the value of --path (lego's data directory, the first two words) left out.
Args afterPath(Args args) {
  // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and so do not
  // compile in a function that returns one. Execution goes on after a failure, which is why the
  // next two lines check the size again.
  EXPECT_GE(args.size(), 2u);
  EXPECT_EQ(args.empty() ? "" : args[0], "--path");
  // The flag and its value go together: {"--path", "/tmp/x", "run"} becomes {"run"}. The value
  // depends on the sandbox, so the rest can be compared as a whole list only without it. A shorter
  // list comes back unchanged.
  if (args.size() >= 2) args.erase(args.begin(), args.begin() + 2);
  return args;
}

// The index of `word` in `args`, or -1.
int indexOf(const Args& args, const std::string& word) {
  // Whole words are compared and the first match wins, so looking for "--server" does not find a
  // joined "--server=URL". Tests that care about the joined form look for that complete word.
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == word) return static_cast<int>(i);
  return -1;
}

// The word after `flag` in `args`; empty when there is none.
std::string valueAfter(const Args& args, const std::string& flag) {
  int i = indexOf(args, flag);
  // With {"run", "--server", "u"} the index is 1, 2 is below the size 3, and "u" is returned. A
  // flag that is the last word has nothing after it, and the bound keeps the read inside the list.
  return i >= 0 && static_cast<size_t>(i) + 1 < args.size() ? args[static_cast<size_t>(i) + 1] : "";
}

// Reads the job back through the program itself, so a test sees what a later command would load
// and not just what the storing command claimed. The job has to exist: a failed show fails the
// status check before its output is parsed.
aw::ojson shown(const Sandbox& sb, const std::string& job) {
  auto r = sb.run({"jobs", "show", job, "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  return aw::ojson::parse(r.out);
}

// Adds nothing to the shared fixture but a name for this group of tests. gtest builds a new
// fixture object for every test, so jobs and settings do not carry over from one to the next.
class CaOptions : public RunSandbox {};

// Covers three ways into the store, namely add, update and import, each read back with shown() so
// that the same JSON keys are checked every time.
TEST_F(CaOptions, JobCommandsStoreEveryFieldAndClearThem) {
  auto add = sb.run({"jobs",
                     "add",
                     "web",
                     "--provider",
                     "http",
                     "--domain",
                     "web.example.org",
                     "--http-webroot",
                     "/srv/www",
                     "--server",
                     kPebble,
                     "--eab-kid",
                     "kid-1",
                     "--key-type",
                     "ec384",
                     "--profile",
                     "shortlived",
                     "--preferred-chain",
                     "Pebble Root",
                     "--reuse-key",
                     "--command-arg",
                     "--must-staple",
                     "--command-arg",
                     "--not-after=2030-01-01T00:00:00Z"});
  ASSERT_EQ(add.status, 0) << add.err;
  // An accepted add must be silent as well: a warning about options that could not be checked
  // would leave the status at 0 and show up only here.
  EXPECT_EQ(add.err, "");
  aw::ojson job = shown(sb, "web");
  EXPECT_EQ(job["server"], kPebble);
  EXPECT_EQ(job["eab_kid"], "kid-1");
  // The flag was given as ec384. The stored name is upper case whatever case was typed, while lego
  // is later handed the lower-case form.
  EXPECT_EQ(job["key_type"], "EC384");
  EXPECT_EQ(job["profile"], "shortlived");
  EXPECT_EQ(job["preferred_chain"], "Pebble Root");
  EXPECT_EQ(job["reuse_key"], true);
  // The repeated flag builds a list in the order given, and a value may itself begin with dashes.
  // The parentheses around the braces are needed because the preprocessor would otherwise split
  // the macro's arguments at the comma.
  EXPECT_EQ(job["command_args"], (aw::ojson{"--must-staple", "--not-after=2030-01-01T00:00:00Z"}));

  // Only the flags given change a field; the clear flags and empty values clear.
  auto update = sb.run({"jobs", "update", "web", "--clear-server", "--profile", "", "--reuse-key=false",
                        "--clear-command-args", "--key-type", "RSA4096"});
  ASSERT_EQ(update.status, 0) << update.err;
  job = shown(sb, "web");
  EXPECT_EQ(job["server"], "");
  // The update did not mention the key ID or the preferred chain, so both must keep the values
  // from the add. This would catch an update that writes a whole new job with defaults in the
  // fields left out.
  EXPECT_EQ(job["eab_kid"], "kid-1");
  EXPECT_EQ(job["key_type"], "RSA4096");
  EXPECT_EQ(job["profile"], "");
  EXPECT_EQ(job["preferred_chain"], "Pebble Root");
  EXPECT_EQ(job["reuse_key"], false);
  // Cleared arguments read back as an empty array, not as null. Null is what a row shows when its
  // column was added by a schema upgrade.
  EXPECT_EQ(job["command_args"], aw::ojson::array());

  // An import file and the configuration's jobs carry them with the same keys.
  sb.write("jobs.json", R"({"jobs":[{"name":"api","provider":"http","domains":["api.example.org"],
    "http_webroot":"/srv/www","server":" https://127.0.0.1:14000/dir ","key_type":"rsa2048","reuse_key":true,
    "command_args":["--must-staple"]}]})");
  auto imported = sb.run({"jobs", "import", sb.path("jobs.json")});
  ASSERT_EQ(imported.status, 0) << imported.err;
  job = shown(sb, "api");
  // The import file has a space on either side of the URL, so equality with kPebble shows that the
  // value is trimmed before it is stored. The key type is brought to upper case here too, as it is
  // for the flags.
  EXPECT_EQ(job["server"], kPebble);
  EXPECT_EQ(job["key_type"], "RSA2048");
  EXPECT_EQ(job["reuse_key"], true);
  EXPECT_EQ(job["command_args"], (aw::ojson{"--must-staple"}));
}

TEST_F(CaOptions, RefusalsOfTheJobCommands) {
  // A complete job without any certificate option, so that a refusal can come only from the flags
  // a case appends.
  const Args base{"jobs", "add", "web", "--provider", "http", "--domain", "web.example.org", "--http-webroot", "/srv"};
  struct Case {
    const char* name;
    Args flags;
    std::string error;
  } cases[] = {
      {"server without https",
       {"--server", "http://127.0.0.1:14000/dir"},
       "job web: invalid ACME server \"http://127.0.0.1:14000/dir\" (use the https:// URL of the CA's directory)"},
      {"server twice",
       {"--server", kPebble, "--extra-arg", "--server=" + kLe},
       "job web: the ACME server is set both as --server and in extra_args; keep one"},
      {"key type",
       {"--key-type", "ec521"},
       "job web: invalid key type \"ec521\" (use EC256, EC384, RSA2048, RSA3072, RSA4096, RSA8192)"},
      {"eab key id", {"--eab-kid", "a b"}, "job web: invalid EAB key ID \"a b\""},
      {"profile", {"--profile", "-x"}, "job web: invalid profile \"-x\""},
      {"preferred chain", {"--preferred-chain", "--x"}, "job web: invalid preferred chain \"--x\""},
  };
  for (const auto& c : cases) {
    // A fresh copy for every case. Appending to the base itself would carry one case's bad flags
    // into the next and change which error comes first.
    Args args = base;
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = sb.run(args);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.error + "\n") << c.name;
    // A refused add must leave no job behind. That also keeps the name web free, so the next case
    // fails for its own reason and not over a job that exists already.
    EXPECT_EQ(sb.run({"jobs", "show", "web"}).status, 1) << c.name << ": stored all the same";
  }
  // The setting is checked as the configuration is loaded.
  sb.global["acme_server"] = "letsencrypt";
  // Changes to sb.global reach the program only once the configuration is written out. The command
  // that follows merely lists jobs and needs no CA, yet it fails, since the value is validated on
  // every load and not at first use.
  sb.writeConfig();
  auto r = sb.run({"jobs", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "config load failed: config defaults: acme_server: invalid ACME server \"letsencrypt\" (use the https:// "
            "URL of the CA's directory)\n");
}

// Debian 12's lego, as the fake presents it: its root help's --key-type line
// and a run and renew without --profile.
void presentDebian12Lego(const Sandbox& sb) {
  // The version text carries no number to compare. What this lego can do shows in its help texts,
  // which are written next.
  sb.write("fake/lego.version", "lego version dev linux/amd64\n");
  // rsa3072 is missing from this list on purpose: the refusal of RSA3072 and the types named in
  // its message both rest on this line.
  sb.write("fake/lego.help",
           "GLOBAL OPTIONS:\n"
           "   --key-type value, -k value   Key type to use for private keys. Supported: rsa2048, rsa4096, rsa8192, "
           "ec256, ec384. (default: \"ec256\")\n");
  // Neither this text nor the renew help below mentions --profile, which is what makes a job with
  // a profile fail. Adding such a line to either would undo the refusals tested with this lego.
  sb.write("fake/lego.run.help", "OPTIONS:\n   --preferred-chain value   If the CA offers multiple chains.\n");
  sb.write(
      "fake/lego.renew.help",
      "OPTIONS:\n   --reuse-key   Reuse the key.\n   --preferred-chain value   If the CA offers multiple chains.\n");
}

// Checks the options against the lego that is configured, at the time a job is stored, so that a
// mismatch does not first show up at a renewal.
TEST_F(CaOptions, OptionsTheConfiguredLegoLacksAreRefusedWhenStored) {
  presentDebian12Lego(sb);
  const Args base{"jobs", "add", "web", "--provider", "http", "--domain", "web.example.org", "--http-webroot", "/srv"};
  // The messages name the binary by its full path, which differs from sandbox to sandbox and so
  // cannot be written as a literal.
  const std::string lego = sb.path("fakebin/lego");
  struct Case {
    const char* name;
    Args flags;
    std::string error;  // empty: stored
  } cases[] = {
      {"key type",
       {"--key-type", "RSA3072"},
       "job web: lego at " + lego + " has no key type RSA3072 (it offers EC256, EC384, RSA2048, RSA4096, RSA8192)"},
      {"profile",
       {"--profile", "tlsserver"},
       "job web: lego at " + lego + " has no --profile (lego 4.22 and later have it)"},
      {"offered key type", {"--key-type", "RSA4096"}, ""},
  };
  // The accepted case comes last and leaves the job web stored, which the update after the loop
  // depends on.
  for (const auto& c : cases) {
    Args args = base;
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = sb.run(args);
    if (c.error.empty()) {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      // RSA4096 is among the types in the fake's help, so it is stored with no warning at all.
      EXPECT_EQ(r.err, "") << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, c.error + "\n") << c.name;
    }
  }
  // The update of a stored job is refused the same way, the job left as it was.
  auto update = sb.run({"jobs", "update", "web", "--profile", "shortlived"});
  EXPECT_EQ(update.status, 1);
  EXPECT_EQ(update.err, "job web: lego at " + lego + " has no --profile (lego 4.22 and later have it)\n");
  // The old value is still there, so the check ran before anything was written.
  EXPECT_EQ(shown(sb, "web")["profile"], "");

  // A lego that cannot be asked leaves the job stored, with a warning.
  sb.global["lego_bin"] = sb.path("no-such-lego");
  // The path names no file, so lego's options cannot be found out. The same profile that was
  // refused a moment ago is now accepted, because not knowing is treated differently from knowing
  // that the option is missing.
  sb.writeConfig();
  auto unchecked = sb.run({"jobs", "update", "web", "--profile", "shortlived"});
  EXPECT_EQ(unchecked.status, 0) << unchecked.err;
  EXPECT_EQ(unchecked.err, "WARN: could not ask lego at " + sb.path("no-such-lego") +
                               " which certificate options it has (not found); stored unchecked: acmewright doctor "
                               "checks them\n");
  EXPECT_EQ(shown(sb, "web")["profile"], "shortlived");
}

// Sets nearly every option at once and compares complete argument lists, so a word that moves to
// the other side of the command, or appears twice, fails the test.
TEST_F(CaOptions, EachOptionStandsWhereLego4TakesIt) {
  aw::JobConfig job = httpRunJob("web.example.org", {"web.example.org"});
  job.server = kLe;
  job.keyType = aw::KeyType::Ec384;
  job.profile = "shortlived";
  job.preferredChain = "ISRG Root X1";
  job.reuseKey = true;
  job.commandArgs = Args{"--must-staple"};
  job.extraArgs = Args{"--http-timeout", "30"};
  addJob(job);
  // With this in place the renew command passes `renew` to lego. The issue after it passes `run`,
  // although the job is the same.
  makeRenewable(job.name);
  auto r = sb.run({"renew", job.name});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(sb.run({"issue", job.name}).status, 0);
  auto calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 2u);
  // The words before the command, the same for both runs. The server and key type are global
  // options in lego 4, and the job's extra arguments come last, after the domains. The key type
  // goes out in lower case.
  const Args head{"--filename", "web.example.org", "--accept-tos",   "--email", kEmail,           "--server",
                  kLe,          "--key-type",      "ec384",          "--http",  "--http.webroot", "/srv/www",
                  "--domains",  "web.example.org", "--http-timeout", "30"};
  Args renew = head;
  // The profile, chain and key reuse follow the command word, with the job's own command arguments
  // at the very end. The days and the sleep flag belong to a renewal and are absent from the issue
  // below.
  renew.insert(renew.end(), {"renew", "--days", "30", "--no-random-sleep", "--profile", "shortlived",
                             "--preferred-chain", "ISRG Root X1", "--reuse-key", "--must-staple"});
  EXPECT_EQ(afterPath(calls[0]), renew);
  Args issue = head;
  // --reuse-key is left out although the job asks for it: this fake's options place it on renew,
  // and a first issue has no earlier key to keep.
  issue.insert(issue.end(), {"run", "--profile", "shortlived", "--preferred-chain", "ISRG Root X1", "--must-staple"});
  EXPECT_EQ(afterPath(calls[1]), issue);
}

TEST_F(CaOptions, Lego5TakesThemAllAfterRun) {
  // Chosen before any command runs, so both calls are composed for lego 5, where one command both
  // issues and renews.
  sb.useLego5();
  aw::JobConfig job = httpRunJob("web", {"web.example.org"});
  job.server = kPebble;
  job.keyType = aw::KeyType::Rsa2048;
  job.profile = "default";
  job.reuseKey = true;
  addJob(job);
  ASSERT_EQ(sb.run({"issue", "web"}).status, 0);
  auto r = sb.run({"renew", "web"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  auto calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    // A fatal check, since the next line reads the first word and would be out of bounds on an
    // empty call.
    ASSERT_FALSE(call.empty());
    EXPECT_EQ(call[0], "run");
    EXPECT_EQ(valueAfter(call, "--server"), kPebble);
    EXPECT_EQ(valueAfter(call, "--key-type"), "rsa2048");
    EXPECT_EQ(valueAfter(call, "--profile"), "default");
  }
  // The renewal (the account and certificate now exist) keeps its key.
  EXPECT_EQ(indexOf(calls[0], "--reuse-key"), -1);
  // Both calls use the word run, so the presence of this flag is what tells the renewal from the
  // issue.
  EXPECT_GE(indexOf(calls[1], "--reuse-key"), 0);
}

// The order of precedence is the extra argument, then the job's field, then the setting. With none
// of them, no --server is passed and lego falls back on its own default.
TEST_F(CaOptions, TheSettingIsPassedOnlyWhereNothingCloserNamesTheCa) {
  struct Case {
    const char* name;
    std::string setting;
    std::string field;
    Args extra;
    std::string passed;  // the --server acmewright adds; empty: none
  } cases[] = {
      {"neither: today's arguments", "", "", {}, ""},
      {"setting", kPebble, "", {}, kPebble},
      {"field over setting", kPebble, kLe, {}, kLe},
      {"extra argument over setting", kPebble, "", {"--server=" + kLe}, ""},
  };
  for (const auto& c : cases) {
    // A separate sandbox for each case, so that a setting or job from the case before cannot
    // decide the CA, and so that exactly one lego call is recorded.
    Sandbox fresh;
    fresh.global["post_hook"] = " ";
    if (!c.setting.empty()) fresh.global["acme_server"] = c.setting;
    fresh.writeConfig();
    aw::JobConfig job = httpRunJob("web", {"web.example.org"});
    job.server = c.field;
    job.extraArgs = c.extra;
    storeJob(fresh, job);
    auto r = fresh.run({"issue", "web"});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    auto calls = fresh.legoArgv();
    ASSERT_EQ(calls.size(), 1u) << c.name;
    Args added;
    // Collects every --server value, not just the first, so that passing both the field and the
    // setting would give two entries and fail. Writing the bound as i + 1 avoids subtracting from
    // an unsigned size, which would wrap round on an empty list.
    for (size_t i = 0; i + 1 < calls[0].size(); ++i)
      if (calls[0][i] == "--server") added.push_back(calls[0][i + 1]);
    EXPECT_EQ(added, c.passed.empty() ? Args{} : Args{c.passed}) << c.name;
    // Compares two truth values: the joined word must be there in the case that supplies it and
    // absent in the others. acmewright's own flag is two words, so the loop above does not count
    // the joined one.
    EXPECT_EQ(indexOf(calls[0], "--server=" + kLe) >= 0, !c.extra.empty()) << c.name;
  }
}

// One job goes through four successful runs, with the fake's version and the account changed in
// between. The indexes 0 to 3 into the recorded calls follow that order.
TEST_F(CaOptions, EabKeyReachesLegoOnlyWhileTheAccountRegisters) {
  aw::JobConfig job = httpRunJob("web", {"web.example.org"});
  job.eabKid = "kid-1";
  addJob(job);
  const std::string hmac = "zWNDZM6eQGHWpSRTPal5eIUYFTu7EajVIoguysqZ9wG44nMEtx3MUAsUDkMTQ12W";

  // No key stored: the registration cannot bind the account.
  auto missing = sb.run({"issue", "web"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "execution failed: job web: missing EAB HMAC key (acmewright secrets set eab web)\n");
  // The refusal comes before lego is started at all, so no registration is attempted without the
  // key.
  EXPECT_EQ(sb.calls("lego"), std::vector<std::string>{});

  ASSERT_EQ(sb.run({"secrets", "set", "eab", "web", hmac + "\n"}).status, 0);
  RunOptions opts;
  // Names the variables the fake writes to fake/lego.env, one per line. One that is unset appears
  // with nothing after the equals sign, which is how the checks below see that it was withheld.
  opts.env["FAKE_LEGO_ENV"] = "LEGO_EAB LEGO_EAB_KID LEGO_EAB_HMAC";
  // The fake's own version is 4.22: it reads the key from its environment.
  auto fromEnv = sb.run({"issue", "web"}, opts);
  ASSERT_EQ(fromEnv.status, 0) << fromEnv.err;
  // The key was given with a newline at its end and arrives here without one. A newline kept in
  // the value would make it a different key.
  EXPECT_EQ(sb.read("fake/lego.env"), "LEGO_EAB=true\nLEGO_EAB_KID=kid-1\nLEGO_EAB_HMAC=" + hmac + "\n");
  auto calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(indexOf(calls[0], hmac), -1);
  EXPECT_EQ(indexOf(calls[0], "--hmac"), -1);

  // Debian 12's lego takes it only on its command line.
  presentDebian12Lego(sb);
  sb.legoAnswersChanged();
  // Emptied so that the next check reads what this run wrote and not the values left by the one
  // before.
  sb.write("fake/lego.env", "");
  ASSERT_EQ(sb.run({"issue", "web"}, opts).status, 0);
  calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(afterPath(calls[1]),
            (Args{"--filename", "web", "--accept-tos", "--email", kEmail, "--eab", "--kid", "kid-1", "--hmac", hmac,
                  "--http", "--http.webroot", "/srv/www", "--domains", "web.example.org", "run"}));
  // With the key on the command line none of the three variables is set, so lego gets the binding
  // by one route and not by both.
  EXPECT_EQ(sb.read("fake/lego.env"), "LEGO_EAB=\nLEGO_EAB_KID=\nLEGO_EAB_HMAC=\n");

  // Once the account is registered, lego gets the flag and the key ID, never the key.
  addAccount();
  ASSERT_EQ(sb.run({"issue", "web"}, opts).status, 0);
  calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 3u);
  // The same words as the call before except for --hmac and its value. The key is still stored at
  // this point, so its absence comes from the registered account.
  EXPECT_EQ(afterPath(calls[2]),
            (Args{"--filename", "web", "--accept-tos", "--email", kEmail, "--eab", "--kid", "kid-1", "--http",
                  "--http.webroot", "/srv/www", "--domains", "web.example.org", "run"}));
  sb.write("fake/lego.version", "lego version 4.35.2 linux/amd64\n");
  sb.legoAnswersChanged();
  sb.write("fake/lego.env", "");
  ASSERT_EQ(sb.run({"issue", "web"}, opts).status, 0);
  EXPECT_EQ(sb.read("fake/lego.env"), "LEGO_EAB=true\nLEGO_EAB_KID=kid-1\nLEGO_EAB_HMAC=\n");
  calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 4u);
  // This lego takes the flag and the key ID from its environment, so neither may be repeated among
  // its arguments.
  EXPECT_EQ(indexOf(calls[3], "--eab"), -1);
  // The key never reaches the run log.
  EXPECT_EQ(sb.read("acmewright.log").find(hmac), std::string::npos);
}

TEST_F(CaOptions, TheEabKeyGoesWithItsRenamedJob) {
  aw::JobConfig job = httpRunJob("web", {"web.example.org"});
  job.eabKid = "kid-1";
  addJob(job);
  ASSERT_EQ(sb.run({"secrets", "set", "eab", "web", "c2VjcmV0"}).status, 0);
  auto renamed = sb.run({"jobs", "rename", "web", "shop"});
  ASSERT_EQ(renamed.status, 0) << renamed.err;
  auto got = sb.run({"secrets", "get", "eab", "shop"});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(got.out, "c2VjcmV0\n");
  // The whole listing is compared, so an entry left under the old name would fail here even though
  // the lookup by the new name works.
  EXPECT_EQ(sb.run({"secrets", "list"}).out, "PROVIDER  NAME\neab       shop\n");
  RunOptions opts;
  opts.env["FAKE_LEGO_ENV"] = "LEGO_EAB_HMAC";
  ASSERT_EQ(sb.run({"issue", "shop"}, opts).status, 0);
  // The key must also be found by a real run: one still filed under web would end the issue with
  // the missing-key error.
  EXPECT_EQ(sb.read("fake/lego.env"), "LEGO_EAB_HMAC=c2VjcmV0\n");
}

// An EAB key is kept for a stored job, under the job's own name, and goes
// when the job does: a later job of the same name must not register with it.
TEST_F(CaOptions, TheEabKeyBelongsToAStoredJob) {
  aw::JobConfig web = httpRunJob("web", {"web.example.org"});
  web.eabKid = "kid-1";
  addJob(web);
  aw::JobConfig api = httpRunJob("api", {"api.example.org"});
  api.eabKid = "kid-2";
  addJob(api);
  // Makes web a former name of shop. The cases below use it to show that such a name still leads
  // to the job.
  ASSERT_EQ(sb.run({"jobs", "rename", "web", "shop"}).status, 0);

  struct Case {
    const char* ref;
    std::string error;  // empty: stored
  } cases[] = {
      {"nosuch", "job nosuch not found (an EAB HMAC key belongs to a stored job)"},
      {"web", ""},  // the former name: kept under the job's name
      {"api", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    // The stored value records the name used in the command, not the job's name, so the lookup
    // under shop can be traced back to the command that said web.
    auto r = sb.run({"secrets", "set", "eab", c.ref, std::string("key-of-") + c.ref});
    EXPECT_EQ(r.status, c.error.empty() ? 0 : 1);
    EXPECT_EQ(r.err, c.error.empty() ? "" : c.error + "\n");
  }
  // Two entries for three attempts: the unknown job stored nothing, and the key given for web is
  // filed under shop.
  EXPECT_EQ(sb.run({"secrets", "list"}).out, "PROVIDER  NAME\neab       api\neab       shop\n");
  EXPECT_EQ(sb.run({"secrets", "get", "eab", "shop"}).out, "key-of-web\n");

  // Deleting a job, by a former name too, deletes its key and no other.
  auto deleted = sb.run({"jobs", "delete", "web", "--yes", "--skip-systemd"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(sb.run({"secrets", "list"}).out, "PROVIDER  NAME\neab       api\n");
  aw::JobConfig again = httpRunJob("shop", {"shop.example.org"});
  again.eabKid = "kid-3";
  addJob(again);
  auto issued = sb.run({"issue", "shop"});
  // If the deleted job's key had stayed behind, this issue would have found it and gone on to
  // register with it.
  EXPECT_EQ(issued.status, 1);
  EXPECT_EQ(issued.err, "execution failed: job shop: missing EAB HMAC key (acmewright secrets set eab shop)\n");
  EXPECT_EQ(sb.run({"secrets", "get", "eab", "api"}).out, "key-of-api\n");
}

// doctor names the CA of the jobs that name none, and where the setting came from.
TEST_F(CaOptions, DoctorShowsTheAcmeServerSetting) {
  struct Case {
    const char* name;
    std::string inFile;  // acme_server in config.json; empty: left out
    std::string inEnv;   // ACMEWRIGHT_ACME_SERVER; empty: unset
    std::string line;
  } cases[] = {
      {"neither", "", "",
       "acme_server: none (built-in default; lego's own default, Let's Encrypt's production directory)"},
      {"file", kPebble, "", "acme_server: " + kPebble + " (configuration file)"},
      {"environment", "", kPebble, "acme_server: " + kPebble + " (ACMEWRIGHT_ACME_SERVER)"},
      {"file over environment", kLe, kPebble, "acme_server: " + kLe + " (configuration file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one sandbox, so a setting from an earlier case has to be removed and not
    // just left unset. The variable is likewise unset explicitly when a case has none.
    if (c.inFile.empty()) sb.global.erase("acme_server");
    else sb.global["acme_server"] = c.inFile;
    sb.writeConfig();
    RunOptions opts;
    if (c.inEnv.empty()) opts.unsetEnv.push_back("ACMEWRIGHT_ACME_SERVER");
    else opts.env["ACMEWRIGHT_ACME_SERVER"] = c.inEnv;
    auto r = sb.run({"doctor"}, opts);
    // The newline put in front of the output lets a pattern that starts with one match the first
    // line as well. Including the events line before it and the newline after it pins the
    // setting's place and rules out trailing text.
    EXPECT_NE(("\n" + r.out).find("\nevents: local spool\n" + c.line + "\n"), std::string::npos) << r.out;
  }
}

TEST_F(CaOptions, ADatabaseFromBeforeTheOptionsGetsThemEmpty) {
  aw::JobConfig job = httpRunJob("web", {"web.example.org"});
  job.extraArgs = Args{"--server=" + kPebble};
  addJob(job);
  // Back to the layout before them: none of the columns existed.
  sql("ALTER TABLE jobs DROP COLUMN server; ALTER TABLE jobs DROP COLUMN eab_kid; "
      "ALTER TABLE jobs DROP COLUMN key_type; ALTER TABLE jobs DROP COLUMN profile; "
      "ALTER TABLE jobs DROP COLUMN preferred_chain; ALTER TABLE jobs DROP COLUMN reuse_key; "
      "ALTER TABLE jobs DROP COLUMN command_args_json; PRAGMA user_version = 8;");
  // The first command after the columns were dropped, so opening the database here is what brings
  // the layout up to date.
  aw::ojson shownJob = shown(sb, "web");
  EXPECT_EQ(shownJob["server"], "");
  EXPECT_EQ(shownJob["key_type"], "");
  EXPECT_EQ(shownJob["reuse_key"], false);
  // Null and not an empty list, unlike a job whose command arguments were cleared. Code that reads
  // this field has to accept both.
  EXPECT_TRUE(shownJob["command_args"].is_null());
  EXPECT_EQ(shownJob["extra_args"], (aw::ojson{"--server=" + kPebble}));
  EXPECT_EQ(sql("PRAGMA user_version;"), std::to_string(aw::kSchemaVersion) + "\n");
  // Its run keeps the arguments it always had: the CA from the extra argument, no --server of acmewright's.
  ASSERT_EQ(sb.run({"issue", "web"}).status, 0);
  auto calls = sb.legoArgv();
  ASSERT_EQ(calls.size(), 1u);
  // One joined --server from the extra arguments, before the command word, and no second one: the
  // upgraded row's empty field must not change how an old job runs.
  EXPECT_EQ(afterPath(calls[0]),
            (Args{"--filename", "web", "--accept-tos", "--email", kEmail, "--http", "--http.webroot", "/srv/www",
                  "--domains", "web.example.org", "--server=" + kPebble, "run"}));
}

TEST_F(CaOptions, ExtraArgumentsThatDropAServerWarn) {
  aw::JobConfig job = httpRunJob("web", {"web.example.org"});
  job.extraArgs = Args{"--server=" + kPebble, "--http-timeout=30"};
  addJob(job);
  auto r = sb.run({"jobs", "update", "web", "--extra-arg", "--key-type=ec384"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The job has no server field and the sandbox no setting, so removing the extra argument
  // silently moves it to lego's default CA. The warning therefore names both the old CA and the
  // new one.
  EXPECT_EQ(r.err, "WARN: job web: the replaced extra arguments held --server " + kPebble + "; the job now uses " +
                       kLe + " (set the CA with --server)\n");
  // Giving --extra-arg replaces the whole list and does not add to it: the timeout is gone too,
  // though it is not what the warning is about.
  EXPECT_EQ(shown(sb, "web")["extra_args"], (aw::ojson{"--key-type=ec384"}));
  // A list that keeps a --server, or an edit that leaves the list alone, says nothing.
  ASSERT_EQ(sb.run({"jobs", "update", "web", "--extra-arg", "-s", "--extra-arg", kPebble}).status, 0);
  // The first edit swaps one server argument for another, which is a choice of CA and not a loss.
  // The second does not touch the list.
  for (const Args& args : {Args{"jobs", "update", "web", "--extra-arg", "--server=" + kLe},
                           Args{"jobs", "update", "web", "--days", "20"}}) {
    auto quiet = sb.run(args);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
  }
}

// Each of the three jobs has one reason to be mentioned, and doctor must name the job together
// with what would settle the matter.
TEST_F(CaOptions, DoctorSaysWhatTheJobsCaOptionsNeed) {
  presentDebian12Lego(sb);
  aw::JobConfig legacy = httpRunJob("legacy", {"legacy.example.org"});
  legacy.extraArgs = Args{"--server", kPebble};
  addJob(legacy);
  aw::JobConfig eab = httpRunJob("eab", {"eab.example.org"});
  eab.eabKid = "kid-1";
  addJob(eab);
  aw::JobConfig profiled = httpRunJob("profiled", {"profiled.example.org"});
  profiled.profile = "shortlived";
  addJob(profiled);
  const std::string lego = sb.path("fakebin/lego");
  auto r = sb.run({"doctor"});
  // Every expected line is looked up by itself, so the order of the warnings and other lines among
  // them do not matter, but each must match from its start to its end.
  for (const std::string& line :
       {"WARN: job legacy: its extra arguments set the ACME server (" + kPebble +
            "): keep it in the job's own field instead (acmewright jobs update legacy --server URL, and --extra-arg "
            "without it)",
        std::string("WARN: job eab: no EAB HMAC key is stored: acmewright secrets set eab eab"),
        "WARN: job eab: lego at " + lego +
            " takes the EAB HMAC key only on its command line (--hmac): local users can read it in the process list "
            "while the account registers (lego 4.14 and later read LEGO_EAB_HMAC)",
        "WARN: job profiled: lego at " + lego + " has no --profile (lego 4.22 and later have it)"})
    EXPECT_NE(("\n" + r.err).find("\n" + line + "\n"), std::string::npos) << line << "\nin:\n" << r.err;

  // With a lego that has them all and the key stored, none of these is said.
  sb.write("fake/lego.version", "lego version 4.35.2 linux/amd64\n");
  // Without these files the fake stops presenting the Debian 12 options. Changing the version
  // alone would leave the old help texts in place.
  for (const char* f : {"fake/lego.help", "fake/lego.run.help", "fake/lego.renew.help"})
    std::remove(sb.path(f).c_str());
  ASSERT_EQ(sb.run({"secrets", "set", "eab", "eab", "c2VjcmV0"}).status, 0);
  auto again = sb.run({"doctor"});
  EXPECT_EQ(again.err.find("job eab:"), std::string::npos) << again.err;
  // Nor, on Debian 12's lego, once the account is registered: lego gets no key then.
  presentDebian12Lego(sb);
  // The key is removed again so that the silence checked below can come only from the registered
  // account, not from a stored key.
  ASSERT_EQ(sb.run({"secrets", "delete", "eab", "eab", "--yes"}).status, 0);
  addAccount();
  auto registered = sb.run({"doctor"});
  EXPECT_EQ(registered.err.find("job eab:"), std::string::npos) << registered.err;
  EXPECT_EQ(again.err.find("job profiled:"), std::string::npos) << again.err;
  // This looks at the run with the newer lego: the profile warning has gone with the old binary,
  // but the one about the extra argument stays, because it depends on how the job is written and
  // not on lego.
  EXPECT_NE(again.err.find("job legacy: its extra arguments set the ACME server"), std::string::npos) << again.err;
}

}  // namespace
}  // namespace awtest
