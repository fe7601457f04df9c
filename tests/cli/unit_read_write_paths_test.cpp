// The directories a job's hooks write to become writable in its service:
// the global unit_read_write_paths and the job's own --unit-read-write-path,
// quoted as the other unit lines and accepted by systemd-analyze verify.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/job_fixtures.hpp"
#include "support/systemd_syntax.hpp"
#include "sys/process.hpp"

namespace awtest {
namespace {

TEST(UnitReadWritePaths, ComeFromTheSettingAndTheJobIntoItsService) {
  Sandbox sb;
  sb.global["unit_read_write_paths"] = aw::ojson::array({"/etc/haproxy/certs"});
  sb.writeConfig();
  // The path `/srv/hooks` is given twice, once with blanks around it, and is stored a single time
  // and trimmed. The path with a blank inside is kept whole.
  expectStored(sb.run({"jobs", "add", "web", "--provider", "http", "--domain", "web.example.org", "--http-webroot",
                       sb.path("www"), "--schedule", "03:15", "--unit-read-write-path", "/etc/ssl/web files",
                       "--unit-read-write-path", " /srv/hooks ", "--unit-read-write-path", "/srv/hooks"}));
  auto shown = aw::json::parse(sb.run({"jobs", "show", "web", "--json"}).out);
  EXPECT_EQ(shown["unit_read_write_paths"], aw::json::parse(R"(["/etc/ssl/web files","/srv/hooks"])"));

  ASSERT_EQ(sb.run({"systemd", "generate", "--units-dir", sb.path("units"), "--binary", ACMEWRIGHT_BIN}).status, 0);
  const std::string service = sb.read("units/acmewright-web.service");
  auto paths = unitValues(service, "ReadWritePaths");
  ASSERT_EQ(paths.size(), 2u) << service;
  // The setting's directories come first, then the job's in the order given. Only the path with a
  // blank is quoted, and the dash stays outside the quotes. The start of the line depends on the
  // sandbox, so just its end is compared.
  EXPECT_TRUE(paths[1].ends_with(" -/etc/haproxy/certs -\"/etc/ssl/web files\" -/srv/hooks")) << paths[1];

  // Cleared, only the setting's stays.
  expectStored(sb.run({"jobs", "update", "web", "--clear-unit-read-write-paths"}));
  // A change to a stored job reaches the unit files only when they are generated again.
  ASSERT_EQ(sb.run({"systemd", "generate", "--units-dir", sb.path("units"), "--binary", ACMEWRIGHT_BIN}).status, 0);
  paths = unitValues(sb.read("units/acmewright-web.service"), "ReadWritePaths");
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_TRUE(paths[1].ends_with(" -/etc/haproxy/certs")) << paths[1];

  // The path with a blank is put back so that systemd-analyze gets to judge the quoted form.
  expectStored(sb.run({"jobs", "update", "web", "--unit-read-write-path", "/etc/ssl/web files"}));
  ASSERT_EQ(sb.run({"systemd", "generate", "--units-dir", sb.path("units"), "--binary", ACMEWRIGHT_BIN}).status, 0);
  // The skip comes this late so that everything above is still checked on a machine without the
  // tool.
  if (!aw::lookPath("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  auto r = runProgram(
      {"systemd-analyze", "verify", sb.path("units/acmewright-web.service"), sb.path("units/acmewright-web.timer")},
      {"PATH=/usr/bin:/bin", "LANG=C"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::istringstream lines(r.out + r.err);
  // No debug level is set here, so a line that mentions the unit at all is taken as a complaint.
  for (std::string line; std::getline(lines, line);) EXPECT_EQ(line.find("acmewright-web"), std::string::npos) << line;
}

TEST(UnitReadWritePaths, AreRefusedUnlessAbsoluteDirectories) {
  Sandbox sb;
  storeJob(sb, httpJob("web"));
  // The root directory is absolute and still refused, with a message of its own. The line feed is
  // shown escaped, so the error stays on one line.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {"etc/ssl", "job web: unit read-write path: \"etc/ssl\" is not an absolute directory"},
      {"", "job web: unit read-write path: \"\" is not an absolute directory"},
      {"/etc/a\nb", "job web: unit read-write path: \"/etc/a\\nb\" is not an absolute directory"},
      {"/", "job web: unit read-write path: \"/\" would make every directory writable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    expectError(sb.run({"jobs", "update", "web", "--unit-read-write-path", c.path}), c.error);
  }
  // None of the refused updates may leave a trace: a job that was never given such paths shows
  // null.
  EXPECT_TRUE(aw::json::parse(sb.run({"jobs", "show", "web", "--json"}).out)["unit_read_write_paths"].is_null());

  // A bad setting is caught when the configuration is loaded: `jobs list` writes no units and
  // fails all the same.
  sb.global["unit_read_write_paths"] = aw::ojson::array({"relative/dir"});
  sb.writeConfig();
  auto r = sb.run({"jobs", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("unit_read_write_paths: \"relative/dir\" is not an absolute directory"), std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace awtest
