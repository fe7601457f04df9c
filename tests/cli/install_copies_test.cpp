// Installed copies of a job's certificate: stored and shown, refused when they
// could not work, written atomically with their owner and mode after each new
// leaf and before the post hook, which is told where they are; the job's
// service may write their directories.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/job_fixtures.hpp"
#include "cli/run_fixtures.hpp"
#include "support/systemd_syntax.hpp"
#include "support/test_certs.hpp"
#include "sys/process.hpp"

namespace awtest {
namespace {

// Falls back to the numeric uid when the account has no passwd entry. The tests pass the result to
// `--install-owner` or as a job's owner, so giving the copies to that user needs no root.
std::string ownUserName() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw ? pw->pw_name : std::to_string(::getuid());
}

// Uses the real gid of the process, the same value the tests compare with st_gid, and gives the
// number as text when the group has no entry.
std::string ownGroupName() {
  const group* gr = ::getgrgid(::getgid());
  return gr ? gr->gr_name : std::to_string(::getgid());
}

// Follows symbolic links, as it calls stat and not lstat. A failure is recorded without ending the
// test, and the caller then gets an all-zero struct, so later mode or inode checks work on zeros.
struct stat statOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// The names in `dir` that start with "." (AtomicFile's temporaries).
std::vector<std::string> hiddenEntries(const std::string& dir) {
  // The order of a directory_iterator is unspecified. The callers only compare the result with an
  // empty list, so it is not sorted; a comparison with several names would need a sort first.
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().starts_with(".")) out.push_back(e.path().filename().string());
  return out;
}

// Follows the install settings through add, show, update and import. What is stored is a
// normalised form: `FullChain=/etc/ssl/web/../web/fullchain.pem` comes back as
// `fullchain=/etc/ssl/web/fullchain.pem`, the spaces around ` key=/etc/ssl/web/key.pem ` are
// dropped, and mode `600` becomes `0600`.
TEST(InstallCopies, AreStoredShownClearedAndImported) {
  Sandbox sb;
  expectStored(
      sb.run({"jobs", "add", "web", "--provider", "http", "--domain", "web.example.org", "--http-webroot", "/srv/www",
              "--install", "FullChain=/etc/ssl/web/../web/fullchain.pem", "--install", " key=/etc/ssl/web/key.pem ",
              "--install-owner", ownUserName() + ":" + ownGroupName(), "--install-mode", "600"}));
  auto shown = aw::json::parse(sb.run({"jobs", "show", "web", "--json"}).out);
  EXPECT_EQ(shown["installs"],
            aw::json::parse(R"(["fullchain=/etc/ssl/web/fullchain.pem","key=/etc/ssl/web/key.pem"])"));
  EXPECT_EQ(shown["install_owner"], ownUserName() + ":" + ownGroupName());
  EXPECT_EQ(shown["install_mode"], "0600");
  const std::string text = sb.run({"jobs", "show", "web"}).out;
  EXPECT_NE(text.find("installs:               fullchain=/etc/ssl/web/fullchain.pem, key=/etc/ssl/web/key.pem"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("install_mode:           0600"), std::string::npos) << text;

  // An empty `--install-mode` takes the stored mode away, while the list of copies has its own
  // flag to empty it.
  auto r = sb.run({"jobs", "update", "web", "--clear-installs", "--install-mode", ""});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("installs -"), std::string::npos) << r.out;
  shown = aw::json::parse(sb.run({"jobs", "show", "web", "--json"}).out);
  EXPECT_EQ(shown["installs"], aw::json::array());
  EXPECT_EQ(shown["install_mode"], "");
  // With no mode stored, the default depends on the kind: the two kinds that contain the private
  // key get 0640, the others 0644.
  EXPECT_NE(sb.run({"jobs", "show", "web"}).out.find("install_mode:           - (0640 key, bundle; 0644 others)"),
            std::string::npos);

  // Import takes the same settings as JSON keys instead of flags, so they are checked on this path
  // too.
  sb.write("jobs.json", R"({"jobs":[{"name":"mail","provider":"http","domains":["mail.example.org"],)"
                        R"("http_webroot":"/srv/www","installs":["bundle=/etc/haproxy/mail.pem"],)"
                        R"("install_mode":"0440"}]})");
  expectOK(sb.run({"jobs", "import", sb.path("jobs.json")}), "imported 1 job(s), skipped 0 existing job(s)\n");
  shown = aw::json::parse(sb.run({"jobs", "show", "mail", "--json"}).out);
  EXPECT_EQ(shown["installs"], aw::json::parse(R"(["bundle=/etc/haproxy/mail.pem"])"));
  EXPECT_EQ(shown["install_mode"], "0440");
}

// Each case is one `jobs update` on the same stored job that must fail with exactly the given
// error. As refused updates must store nothing, the cases do not affect each other, and the job is
// looked at once, after the last of them.
TEST(InstallCopies, AreRefusedWhenTheyCouldNotWork) {
  Sandbox sb;
  storeJob(sb, httpJob("web"));
  const std::string lego = sb.path("lego");
  // Paths are compared after normalising: `/etc/ssl/./web.pem` counts as the same file as
  // `/etc/ssl/web.pem`. The mode cases fail for different reasons: `888` has digits that are not
  // octal, `4755` is octal but above 0777, `64` is too short, and `rw-r` is not a number.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--install", "fullchain=etc/ssl/web.pem"},
       "job web: install \"fullchain=etc/ssl/web.pem\": \"etc/ssl/web.pem\" is not an absolute file path"},
      {{"--install", "pfx=/etc/ssl/web.pfx"},
       "job web: install \"pfx=/etc/ssl/web.pfx\": unknown kind \"pfx\" (kinds: cert, chain, fullchain, key, bundle)"},
      {{"--install", "/etc/ssl/web.pem"},
       "job web: install \"/etc/ssl/web.pem\" is not KIND=PATH (kinds: cert, chain, fullchain, key, bundle)"},
      {{"--install", "key=/etc/ssl/"},
       "job web: install \"key=/etc/ssl/\": \"/etc/ssl/\" names a directory, not a file"},
      {{"--install", "key=/etc/a\nb"},
       "job web: install \"key=/etc/a\\nb\": \"/etc/a\\nb\" is not an absolute file path"},
      {{"--install", "cert=/etc/ssl/web.pem", "--install", "chain=/etc/ssl/./web.pem"},
       "job web: install path \"/etc/ssl/web.pem\" is given twice"},
      {{"--install", "key=" + lego + "/certificates/web.key"},
       "job web: install path \"" + lego + "/certificates/web.key\" is inside lego's directory \"" + lego +
           "\"; install copies elsewhere"},
      {{"--install-owner", "no-such-user-h32"},
       "job web: install owner \"no-such-user-h32\": no such user on this host"},
      {{"--install-owner", "root:no-such-group-h32"},
       "job web: install owner \"no-such-group-h32\": no such group on this host"},
      {{"--install-owner", ":root"}, "job web: install owner \":root\" is not USER[:GROUP]"},
      {{"--install-mode", "888"}, "job web: install mode \"888\" is not an octal mode from 000 to 0777"},
      {{"--install-mode", "4755"}, "job web: install mode \"4755\" is not an octal mode from 000 to 0777"},
      {{"--install-mode", "64"}, "job web: install mode \"64\" is not an octal mode from 000 to 0777"},
      {{"--install-mode", "rw-r"}, "job web: install mode \"rw-r\" is not an octal mode from 000 to 0777"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args{"jobs", "update", "web"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    expectError(sb.run(args), c.error);
  }
  // The job never had copies, so `installs` reads as null here, unlike the empty array that
  // `--clear-installs` leaves in the test above.
  auto shown = aw::json::parse(sb.run({"jobs", "show", "web", "--json"}).out);
  EXPECT_TRUE(shown["installs"].is_null());
  EXPECT_EQ(shown["install_owner"], "");
  EXPECT_EQ(shown["install_mode"], "");
}

// A certificate for web.example.org valid for 90 days from 2026-01-01, told apart by `serial`.
std::string certificateFor(const std::string& serial) {
  CertSpec spec;
  spec.dnsNames = {"web.example.org"};
  spec.notBefore = kCertificateStart;
  // 90 * 86400 is 7,776,000 seconds.
  spec.notAfter = kCertificateStart + 90 * 86400;
  spec.serial = serial;
  return makeCertificatePem(spec);
}

// Fixture for tests that run a real `renew` against a fake lego. addInstallingJob sets up the job,
// the certificate already held and the one lego will write; renew then runs the command. A test
// brings in a new leaf by overwriting fake/lego.crt between runs, and sees what happened from the
// files under ssl/ and from marks left by the post hook.
class InstallRuns : public RunSandbox {
protected:
  // A renewable godaddy job web.example.org installing `installs` into ssl/, whose lego writes certificate "2".
  void addInstallingJob(std::vector<std::string> installs, const std::string& postHook = "",
                        const std::string& owner = "", const std::string& mode = "") {
    // The job is named after its domain, and renew passes that same name on the command line.
    aw::JobConfig job = dnsRunJob("web.example.org", aw::Provider::Godaddy, {"web.example.org"});
    // Inserts the sandbox directory right after the equals sign: `cert=cert.pem` becomes
    // `cert=<sandbox>/ssl/cert.pem`. Each entry must contain an equals sign; without one, npos + 1
    // wraps to 0 and the directory lands in front of the whole text.
    for (auto& i : installs) i.replace(i.find('=') + 1, 0, sb.path("ssl") + "/");
    job.installs = installs;
    job.installOwner = owner;
    job.installMode = mode;
    job.postHook = postHook;
    addJob(job);
    addAccount();
    // Certificate "1" is what the job holds before the run and "2" is what the fake lego writes,
    // so the first renew brings a changed leaf.
    addCertificate("web.example.org", certificateFor("1"));
    sb.write("fake/lego.crt", certificateFor("2"));
    sb.write("fake/issue", "");
    // The directory has to exist beforehand, because an install into a missing directory fails the
    // run.
    std::filesystem::create_directories(sb.path("ssl"));
  }

  // Needs addInstallingJob to have run first. The credentials go in through the run options, as
  // the job uses a DNS provider.
  RunResult renew() { return sb.run({"renew", "web.example.org"}, dnsCredentials()); }
};

TEST_F(InstallRuns, EveryKindIsWrittenWithItsContentOwnerAndModeBeforeTheHook) {
  const std::string ssl = sb.path("ssl") + "/";
  // The hook leaves two pieces of evidence outside ssl/: its environment, and what it could read
  // through the path it was given. If it ran before the install, hook.saw would not hold the new
  // leaf.
  addInstallingJob({"cert=cert.pem", "chain=chain.pem", "fullchain=fullchain.pem", "key=key.pem", "bundle=bundle.pem"},
                   "env > " + sb.path("post.env") + "; cat \"$ACMEWRIGHT_FULLCHAIN_FILE\" > " + sb.path("hook.saw"),
                   ownUserName() + ":" + ownGroupName());
  auto r = renew();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string leaf = sb.read("fake/lego.crt");
  // The fake lego's .crt file holds a single certificate, so cert and fullchain have the same
  // content here. A bundle is the key first, then the full chain. No mode is set on the job, so
  // the modes are the defaults by kind.
  struct Want {
    std::string file;
    std::string content;
    mode_t mode;
  } wants[] = {
      {"cert.pem", leaf, 0644},        {"chain.pem", "fake issuer.crt\n", 0644},  {"fullchain.pem", leaf, 0644},
      {"key.pem", "fake key\n", 0640}, {"bundle.pem", "fake key\n" + leaf, 0640},
  };
  for (const auto& w : wants) {
    SCOPED_TRACE(w.file);
    EXPECT_EQ(sb.read("ssl/" + w.file), w.content);
    const struct stat st = statOf(ssl + w.file);
    // The mask keeps the permission bits together with setuid, setgid and sticky, and drops the
    // file type: 0100644 becomes 0644.
    EXPECT_EQ(st.st_mode & 07777, w.mode);
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_gid, ::getgid());
  }
  EXPECT_EQ(hiddenEntries(sb.path("ssl")), std::vector<std::string>{});
  // The hook ran after the copies were in place, and was told where they are.
  EXPECT_EQ(sb.read("hook.saw"), leaf);
  // Each line is cut at its first equals sign, so a value that contains another one stays whole.
  // Lines without one, such as the rest of a multi-line value, are skipped. A variable the hook
  // did not get reads as an empty string and fails its check below.
  std::map<std::string, std::string> env;
  std::istringstream lines(sb.read("post.env"));
  for (std::string line; std::getline(lines, line);)
    if (auto eq = line.find('='); eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  EXPECT_EQ(env["ACMEWRIGHT_CERT_FILE"], ssl + "cert.pem");
  // The copy of kind chain is announced under the name ISSUER.
  EXPECT_EQ(env["ACMEWRIGHT_ISSUER_FILE"], ssl + "chain.pem");
  EXPECT_EQ(env["ACMEWRIGHT_FULLCHAIN_FILE"], ssl + "fullchain.pem");
  EXPECT_EQ(env["ACMEWRIGHT_KEY_FILE"], ssl + "key.pem");
  // The job's line lists them.
  auto summary = runSummaryLines(r.out);
  // Must be an ASSERT, since summary[0] is read next.
  ASSERT_EQ(summary.size(), 1u) << r.out;
  EXPECT_TRUE(summary[0].ends_with("; installed cert " + ssl + "cert.pem, chain " + ssl + "chain.pem, fullchain " +
                                   ssl + "fullchain.pem, key " + ssl + "key.pem, bundle " + ssl + "bundle.pem"))
      << summary[0];
}

// The explicit mode 0600 applies to both copies, in place of the 0640 and 0644 they would get by
// default.
TEST_F(InstallRuns, TheModeAndAnotherOwnerAreSetBeforeTheCopyAppears) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (!nobody) GTEST_SKIP() << "no user nobody";
  addInstallingJob({"key=key.pem", "fullchain=fullchain.pem"}, "", "nobody:root", "0600");
  auto r = renew();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* file : {"ssl/key.pem", "ssl/fullchain.pem"}) {
    const struct stat st = statOf(sb.path(file));
    EXPECT_EQ(st.st_mode & 07777, 0600u) << file;
    EXPECT_EQ(st.st_uid, nobody->pw_uid) << file;
    EXPECT_EQ(st.st_gid, 0u) << file;
  }
}

// Tells a replaced file from an untouched one by its inode number, and counts the hook's runs by
// the lines it appends to hook.runs.
TEST_F(InstallRuns, ACopyIsReplacedByARenameOnlyWhenTheLeafChanges) {
  addInstallingJob({"fullchain=fullchain.pem"}, "echo ran >> " + sb.path("hook.runs"));
  ASSERT_EQ(renew().status, 0);
  const std::string path = sb.path("ssl/fullchain.pem");
  const ino_t first = statOf(path).st_ino;

  // Same leaf: the copy is left alone; with post_hook_on changed, the hook does not run either.
  ASSERT_EQ(sb.run({"jobs", "update", "web.example.org", "--post-hook-on", "changed"}).status, 0);
  // fake/lego.crt still holds certificate "2", so this run has no new leaf to offer.
  auto same = renew();
  ASSERT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(statOf(path).st_ino, first);
  EXPECT_EQ(sb.read("hook.runs"), "ran\n");

  // A copy removed by hand is installed again, and the hook runs for it.
  std::filesystem::remove(path);
  auto again = renew();
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(sb.read("ssl/fullchain.pem"), sb.read("fake/lego.crt"));
  EXPECT_EQ(sb.read("hook.runs"), "ran\nran\n");
  // Taken afresh because the earlier file was deleted: the file system may give its inode number
  // to a later file, so `first` no longer proves anything.
  const ino_t reinstalled = statOf(path).st_ino;

  // A new leaf replaces the file by a rename (a new inode), leaving no temporary behind.
  const std::string third = certificateFor("3");
  sb.write("fake/lego.crt", third);
  ASSERT_EQ(renew().status, 0);
  // With a rename, the new file is complete while the old one still exists, so the two cannot
  // share an inode number. Writing into the old file would have kept it.
  EXPECT_NE(statOf(path).st_ino, reinstalled);
  EXPECT_EQ(sb.read("ssl/fullchain.pem"), third);
  EXPECT_EQ(hiddenEntries(sb.path("ssl")), std::vector<std::string>{});
}

// One thread reads the copy again and again while the main thread renews five times. Whatever the
// reader gets must equal one of the five complete bundles.
TEST_F(InstallRuns, AReaderNeverSeesAHalfWrittenCopy) {
  addInstallingJob({"bundle=bundle.pem"});
  std::vector<std::string> leaves, wholes;
  for (int i = 0; i < 5; ++i) leaves.push_back(certificateFor(std::to_string(10 + i)));
  for (const auto& leaf : leaves) wholes.push_back("fake key\n" + leaf);
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  // Not guarded by a lock: the reader alone writes it, and the main thread looks at it only after
  // join. `wholes` is complete before the thread starts and is not changed afterwards.
  std::vector<std::string> torn;
  std::thread reader([&] {
    const std::string path = sb.path("ssl/bundle.pem");
    while (!done) {
      std::ifstream in(path, std::ios::binary);
      // Until the first renew has installed the copy there is nothing to open, which is no
      // failure.
      if (!in) continue;
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ++reads;
      // Keeps at most three bad samples, so that a failure message stays readable.
      if (std::find(wholes.begin(), wholes.end(), text) == wholes.end() && torn.size() < 3) torn.push_back(text);
    }
  });
  // EXPECT and not ASSERT in this loop: a fatal failure would return before join, and destroying a
  // thread that is still joinable ends the whole program.
  for (int i = 0; i < 5; ++i) {
    sb.write("fake/lego.crt", leaves[static_cast<size_t>(i)]);
    auto r = renew();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  }
  done = true;
  reader.join();
  // Without a single read the check for torn copies would pass while proving nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn, std::vector<std::string>{});
  EXPECT_EQ(sb.read("ssl/bundle.pem"), wholes.back());
}

// The job's target lies in ssl/sub, which does not exist for the first run and is created before
// the second.
TEST_F(InstallRuns, AFailedInstallFailsTheRunAndTheNextRunInstallsAndRunsTheHook) {
  addInstallingJob({"fullchain=sub/fullchain.pem"}, "echo ran >> " + sb.path("hook.runs"), "", "");
  ASSERT_EQ(sb.run({"jobs", "update", "web.example.org", "--post-hook-on", "changed"}).status, 0);
  auto r = renew();
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string target = sb.path("ssl/sub/fullchain.pem");
  EXPECT_NE(r.err.find("job web.example.org: install fullchain " + target + ": create "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no such file or directory"), std::string::npos) << r.err;
  // The certificate was renewed all the same; the hook did not run.
  EXPECT_EQ(sb.read("lego/certificates/web.example.org.crt"), sb.read("fake/lego.crt"));
  EXPECT_FALSE(std::filesystem::exists(sb.path("hook.runs")));

  std::filesystem::create_directories(sb.path("ssl/sub"));
  // The leaf lego holds is the same as after the failed run, and the hook is set to run on changes
  // only. It still has to run now, because the missing copy is what gets deployed.
  auto next = renew();
  ASSERT_EQ(next.status, 0) << next.out << next.err;
  EXPECT_EQ(sb.read("ssl/sub/fullchain.pem"), sb.read("fake/lego.crt"));
  EXPECT_EQ(sb.read("hook.runs"), "ran\n");
  auto summary = runSummaryLines(next.out);
  ASSERT_EQ(summary.size(), 1u) << next.out;
  EXPECT_TRUE(summary[0].starts_with("web.example.org: deployed; ")) << summary[0];
}

// Checks the same three copies twice, first as installed and then with a different fault on each,
// so that a fault reported against the wrong copy would show.
TEST_F(InstallRuns, DoctorChecksEachCopyOnTheJobsLine) {
  const std::string ssl = sb.path("ssl") + "/";
  addInstallingJob({"cert=cert.pem", "fullchain=fullchain.pem", "key=key.pem"});
  ASSERT_EQ(renew().status, 0);
  // Runs doctor anew at each call, so it sees the files as they are then. The exit status is not
  // looked at. If the job has no line, the full output is returned, which makes the failed check
  // show it.
  auto doctorLine = [&] {
    auto r = sb.run({"doctor"});
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("job web.example.org: ")) return line;
    return std::string("no job line in: ") + r.out;
  };
  EXPECT_TRUE(doctorLine().ends_with(", installed cert " + ssl + "cert.pem ok, fullchain " + ssl +
                                     "fullchain.pem ok, key " + ssl + "key.pem ok"))
      << doctorLine();

  // Each fault shows on the copy it concerns; the others stay ok.
  ASSERT_EQ(::chmod((ssl + "key.pem").c_str(), 0644), 0);
  sb.write("ssl/fullchain.pem", certificateFor("9"), 0644);
  std::filesystem::remove(ssl + "cert.pem");
  EXPECT_TRUE(doctorLine().ends_with(", installed cert " + ssl + "cert.pem: missing, fullchain " + ssl +
                                     "fullchain.pem: not the certificate lego holds, key " + ssl +
                                     "key.pem: mode 0644, want 0640"))
      << doctorLine();
  // Giving a file away needs root. The mode is put back to 0640 first, so that the owner is the
  // only thing wrong with the key. The wanted owner is 0:0 because the job names none and the
  // copies were installed by root.
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chmod((ssl + "key.pem").c_str(), 0640), 0);
    ASSERT_EQ(::chown((ssl + "key.pem").c_str(), nobody->pw_uid, 0), 0);
    EXPECT_TRUE(doctorLine().ends_with(fmt::format(", key {}key.pem: owner {}:0, want 0:0", ssl, nobody->pw_uid)))
        << doctorLine();
  }
  auto json = aw::json::parse(sb.run({"doctor", "--json"}).out);
  for (const auto& j : json["job_checks"]) {
    if (j["name"] != "web.example.org") continue;
    ASSERT_EQ(j["installed"].size(), 3u) << j.dump();
    // Entries follow the order of the job's installs, so the removed cert comes first.
    EXPECT_EQ(j["installed"][0],
              aw::json::parse(R"({"kind":"cert","path":")" + ssl + R"(cert.pem","ok":false,"problem":"missing"})"));
  }
}

// Two copies share the directory `/etc/ssl/web files`, which must be listed once, and its space
// makes quoting necessary.
TEST(InstallCopies, TheirDirectoriesAreWritableInTheJobsService) {
  Sandbox sb;
  expectStored(sb.run({"jobs", "add", "web", "--provider", "http", "--domain", "web.example.org", "--http-webroot",
                       sb.path("www"), "--schedule", "03:15", "--install", "fullchain=/etc/ssl/web files/fullchain.pem",
                       "--install", "key=/etc/ssl/web files/key.pem", "--install", "bundle=/etc/haproxy/web.pem"}));
  ASSERT_EQ(sb.run({"systemd", "generate", "--units-dir", sb.path("units"), "--binary", ACMEWRIGHT_BIN}).status, 0);
  const std::string service = sb.read("units/acmewright-web.service");
  auto paths = unitValues(service, "ReadWritePaths");
  ASSERT_EQ(paths.size(), 2u) << service;
  // In systemd, a leading `-` lets the service start even if that path does not exist.
  EXPECT_TRUE(paths[1].ends_with(" -\"/etc/ssl/web files\" -/etc/haproxy")) << paths[1];
  // Skips only the check by systemd itself; the expectations above have already been evaluated.
  if (!aw::lookPath("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  auto r = runProgram(
      {"systemd-analyze", "verify", sb.path("units/acmewright-web.service"), sb.path("units/acmewright-web.timer")},
      {"PATH=/usr/bin:/bin", "LANG=C"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // systemd-analyze may print warnings and still exit with 0, so no line of its output may mention
  // these units. Messages about other units on the host are accepted.
  std::istringstream lines(r.out + r.err);
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.find("acmewright-web"), std::string::npos) << line;
}

}  // namespace
}  // namespace awtest
