#include <gtest/gtest.h>

#include <ctime>

#include "base/json.hpp"
#include "base/table.hpp"
#include "cli/job_fixtures.hpp"
#include "cli/sandbox.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"
#include "support/test_certs.hpp"

namespace awtest {
namespace {

// Replaces every UPDATED time (the last cell of a target row) by "T".
std::string maskLastCells(const std::string& table) {
  std::string out;
  size_t pos = 0;
  while (pos < table.size()) {
    size_t nl = table.find('\n', pos);
    std::string line = table.substr(pos, nl - pos);
    pos = nl + 1;
    size_t last = line.rfind("  ");
    out += (line.starts_with("NAME") || last == std::string::npos ? line : line.substr(0, last + 2) + "T") + "\n";
  }
  return out;
}

// A value with a line break cannot be saved: it would forge a row of the listing.
TEST(ListingEscapes, TargetValuesWithControlCharactersAreRefused) {
  Sandbox sb;
  const std::string forged = "/x\nFAKE  true  http://evil/";
  struct Case {
    std::string flag, value, err;
  } cases[] = {
      {"--secret-file", forged, "invalid secret file \"/x\\nFAKE  true  http://evil/\""},
      {"--url", "http://127.0.0.1:9/\r\nX: y", "--url must be an absolute URL"},
      {"--url",
       "http://127.0.0.1:9/\xc2\x9b"
       "2J",
       "invalid URL \"http://127.0.0.1:9/\\u009b2J\""},
      {"--producer-id", "p\x1b[2J", "invalid producer ID \"p\\x1b[2J\""},
      {"--producer-id",
       "p\xc2\x9b"
       "2J",
       "invalid producer ID \"p\\u009b2J\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    std::vector<std::string> args{"events",        "targets",
                                  "add",           "t",
                                  "--url",         "http://127.0.0.1:9/hook",
                                  "--producer-id", "p",
                                  "--secret-file", "/etc/acmewright/t.secret"};
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == c.flag) args[i + 1] = c.value;
    expectError(sb.run(args), c.err);
    expectError(sb.run({"events", "targets", "update", "t", c.flag, c.value}), "event target t not found");
  }
  expectOK(sb.run({"events", "targets", "list", "--json"}), "[]\n");
}

// Values stored before the rule (written here by hand) are escaped in every
// cell of the table, one row per target; a URL's user information and the
// values of its query show as ***. The JSON form keeps every value as stored.
TEST(ListingEscapes, StoredTargetValuesAreEscapedInTheTableOnly) {
  Sandbox sb;
  const std::string secretFile = "/x\nFAKE\ttrue\thttp://evil/";
  const std::string producer =
      "p\x1b]0;title\x07\xc2\x9b"
      "31m\xe2\x80\xae"
      "evil\x7f\xff";
  {
    aw::StateDb db(sb.statePath());
    auto conn = db.conn();
    ASSERT_TRUE(conn);
    auto st = aw::prepare(**conn, "INSERT INTO event_targets (name, url, producer_id, secret_file) VALUES (?, ?, ?, ?)",
                          std::string("hook"), std::string("https://ops:hunter2@hooks.example/in?x=a@b"), producer,
                          secretFile);
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->step());
  }
  const std::string want = aw::formatTable(
      "NAME\tENABLED\tURL\tPRODUCER\tSECRET_FILE\tUPDATED\n"
      "hook\ttrue\thttps://***@hooks.example/in?x=***\tp\\x1b]0;title\\x07\\u009b31m\\u202eevil\\x7f\\xff\t"
      "/x\\x0aFAKE\\x09true\\x09http://evil/\tT\n");
  EXPECT_EQ(maskLastCells(sb.run({"events", "targets", "list"}).out), want);
  EXPECT_EQ(maskLastCells(sb.run({"events", "targets", "show", "hook"}).out), want);

  auto json = sb.run({"events", "targets", "list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = aw::json::parse(json.out);
  EXPECT_EQ(doc[0]["url"], "https://ops:hunter2@hooks.example/in?x=a@b");
  EXPECT_EQ(doc[0]["secret_file"], secretFile);
}

// A certificate's names reach the table escaped, and the JSON unchanged.
TEST(ListingEscapes, CertificateNamesAreEscapedInTheTable) {
  Sandbox sb;
  const std::string san =
      "www.example.org\xe2\x80\xae"
      "gro.elpmaxe";
  const std::string issuer =
      "R3\x1b[2J\xc2\x9b"
      "1m";
  CertSpec s;
  s.subject = {{"CN", san}};
  s.issuer = {{"CN", issuer}};
  s.dnsNames = {san};
  s.notAfter = static_cast<int64_t>(std::time(nullptr)) + 60 * 24 * 3600 + 12 * 3600;
  s.notBefore = s.notAfter - 90 * 24 * 3600;
  sb.write("lego/certificates/web.crt", makeCertificatePem(s));

  auto table = sb.run({"certificates", "list"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("www.example.org\\u202egro.elpmaxe  -"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("R3\\1B[2J\\u009b1m"), std::string::npos) << table.out;
  EXPECT_EQ(table.out.find("\xe2\x80\xae"), std::string::npos);
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos);

  auto json = sb.run({"certificates", "list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  auto doc = aw::json::parse(json.out);
  EXPECT_EQ(doc["certificates"][0]["domains"][0], san);
}

// Other listings escape through the same helper: a job's recorded error, a history row.
TEST(ListingEscapes, RecordedRunErrorsAreEscapedInTheHistory) {
  Sandbox sb;
  storeJob(sb, httpJob("web"));
  recordRun(sb, "web", may1(10, 0, 0), false, 5, "lego said\nRUN_ID 99 forged\xe2\x80\xae");
  auto r = sb.run({"history"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("lego said\\x0aRUN_ID 99 forged\\u202e  \n"), std::string::npos) << r.out;
  auto json = sb.run({"history", "--json"});
  EXPECT_EQ(aw::json::parse(json.out)[0]["error"], "lego said\nRUN_ID 99 forged\xe2\x80\xae");
}

}  // namespace
}  // namespace awtest
