/*
 * Checks which files under lego/certificates go away when a job is deleted or a certificate is
 * removed by name. SetUp stores two jobs and lays out their files beside a certificate of no job
 * and an account file. Each test then runs commands in that sandbox and compares their output, and
 * the directory listing afterwards, with exact lists. Deleting without purge leaves orphans,
 * certificates list gives a command for each, and running that command must have the same effect
 * on the files as the purge.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/job_fixtures.hpp"
#include "cli/sandbox.hpp"

// `jobs delete --purge` and the files of no job: `certificates list` names
// each orphan with the command that removes it, `certificates delete`.

namespace awtest {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class Purge : public ::testing::Test {
protected:
  void SetUp() override {
    storeJob(sb, httpJob("web"));
    storeJob(sb, httpJob("api"));
    // Each file holds its own name as plain text and no real certificate, so the commands are
    // exercised on file names, not on contents.
    for (const auto& e : Strings{".crt", ".key", ".issuer.crt", ".json"}) {
      sb.write("lego/certificates/web" + e, "web" + e + "\n", 0600);
      sb.write("lego/certificates/api" + e, "api" + e + "\n", 0600);
    }
    // Another certificate whose name starts like the job's.
    sb.write("lego/certificates/web2.crt", "web2\n", 0600);
    sb.write("lego/accounts/acme-v02.api.letsencrypt.org/admin@example.org/account.json", "{}\n", 0600);
  }

  // The names in lego/certificates, sorted.
  Strings certificateFiles() const { return entries(sb.path("lego/certificates")); }

  // "removed <path>" for each of `files` under lego/certificates.
  std::string removedLines(const Strings& files) const {
    // The lines follow the order of the given list. Callers therefore pass the order in which the
    // program removes the files, which differs from the sorted order of certificateFiles.
    std::string out;
    for (const auto& f : files) out += "removed " + sb.path("lego/certificates/" + f) + "\n";
    return out;
  }

  Sandbox sb;
};

TEST_F(Purge, DeletePurgeRemovesTheJobsFilesAndNothingElse) {
  expectOK(sb.run({"jobs", "delete", "web", "--yes", "--purge", "--skip-systemd"}),
           removedLines({"web.crt", "web.key", "web.issuer.crt", "web.json"}));
  EXPECT_EQ(certificateFiles(), (Strings{"api.crt", "api.issuer.crt", "api.json", "api.key", "web2.crt"}));
  EXPECT_TRUE(fs::exists(sb.path("lego/accounts/acme-v02.api.letsencrypt.org/admin@example.org/account.json")));
  EXPECT_NE(sb.run({"jobs", "show", "web"}).status, 0);

  // Nothing left to remove: said so, and no failure.
  storeJob(sb, httpJob("web"));
  expectOK(sb.run({"jobs", "delete", "web", "--yes", "--purge", "--skip-systemd"}),
           "job web had no files in " + sb.path("lego/certificates") + "\n");
}

TEST_F(Purge, WithoutPurgeTheFilesAreOrphansThatTheNamedCommandRemoves) {
  expectOK(sb.run({"jobs", "delete", "web", "--yes", "--skip-systemd"}));
  // Four files of web, four of api and web2.crt make nine: nothing was removed.
  EXPECT_EQ(certificateFiles().size(), 9u);

  auto list = sb.run({"certificates", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  const std::string webLine = "orphan: web.crt belongs to no job: acmewright certificates delete web --yes\n";
  EXPECT_NE(list.out.find(webLine), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("orphan: web2.crt belongs to no job: acmewright certificates delete web2 --yes\n"),
            std::string::npos)
      << list.out;
  EXPECT_EQ(list.out.find("orphan: api.crt"), std::string::npos) << list.out;
  auto json = aw::json::parse(sb.run({"certificates", "list", "--json"}).out);
  for (const auto& c : json.at("certificates")) {
    // After the deletion api is the only job left, so each certificate except api.crt must be
    // marked as an orphan.
    const bool orphan = c.at("file_name") != "api.crt";
    EXPECT_EQ(c.contains("orphan"), orphan) << c.dump();
    if (!orphan) continue;
    const std::string file = c.at("file_name").get<std::string>();
    // The last four characters are the extension .crt, so web2.crt gives the name web2.
    EXPECT_EQ(c.at("remove_command"), "acmewright certificates delete " + file.substr(0, file.size() - 4) + " --yes");
  }

  // The command as listed.
  expectOK(sb.run({"certificates", "delete", "web", "--yes"}),
           removedLines({"web.crt", "web.key", "web.issuer.crt", "web.json"}));
  EXPECT_EQ(certificateFiles(), (Strings{"api.crt", "api.issuer.crt", "api.json", "api.key", "web2.crt"}));
  list = sb.run({"certificates", "list"});
  EXPECT_EQ(list.out.find(webLine), std::string::npos) << list.out;
}

// Each refusal is checked for its message and for leaving the directory untouched. The names with
// a slash or two dots are rejected as names, before any question of whether such files exist.
TEST_F(Purge, CertificatesDeleteRefusals) {
  struct Case {
    Strings args;
    std::string err;
  } cases[] = {
      {{"certificates", "delete", "web2"}, "refusing to delete without --yes"},
      // A job's own files go with the job.
      {{"certificates", "delete", "api", "--yes"},
       "certificate api belongs to job api: delete the job with acmewright jobs delete api --purge --yes"},
      {{"certificates", "delete", "../accounts", "--yes"}, "invalid certificate name \"../accounts\""},
      {{"certificates", "delete", "..", "--yes"}, "invalid certificate name \"..\""},
      {{"certificates", "delete", "a/b", "--yes"}, "invalid certificate name \"a/b\""},
      {{"certificates", "delete", "gone", "--yes"}, "no files of certificate gone in " + sb.path("lego/certificates")},
  };
  // One listing serves for all rounds: as no command may remove anything, each round starts from
  // the same files.
  const Strings before = certificateFiles();
  for (const auto& c : cases) {
    auto r = sb.run(c.args);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(certificateFiles(), before);
  }
}

}  // namespace
}  // namespace awtest
