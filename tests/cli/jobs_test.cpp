/*
 * Tests the `jobs list`, `jobs show`, `jobs add`, `jobs update` and `status` commands by running
 * them in a sandbox and comparing their exact output and the stored records. Jobs are put into the
 * store through fixture helpers, and rows that the commands would refuse are made by editing the
 * database directly. The views are tested on three prepared jobs, references on jobs whose names
 * look like IDs or have changed, and the writing commands on what they normalise, what they refuse
 * and in which order. Expected IDs are literals and depend on the order in which a test stores its
 * jobs.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/job_fixtures.hpp"
#include "domain/job_rules.hpp"
#include "support/one_shot_db.hpp"

namespace awtest {
namespace {

using Args = std::vector<std::string>;

// The column widths follow the content, so with no rows the header is spaced by its own words. The
// JSON form of an empty store is an empty array, not null, which lets a reader loop over it
// unchecked.
TEST(JobsList, EmptyStorePrintsTheHeaderAloneOrAnEmptyArray) {
  Sandbox sb;
  expectOK(sb.run({"jobs", "list"}), "ID  NAME  ENABLED  PROVIDER  SCHEDULE  LAST_STATUS  LAST_FINISHED  DOMAINS\n");
  expectOK(sb.run({"jobs", "list", "--json"}), "[]\n");
  expectOK(sb.run({"status", "--json"}), "[]\n");
}

// Three stored jobs: web with runs and an on-calendar expression, dns
// disabled and never run, api stored with an alias provider and a quoted
// upper-case domain, whose latest run failed.
class JobViews : public ::testing::Test {
protected:
  // The order of the calls fixes the numbers the tests expect: web, dns and api become jobs 1, 2
  // and 3, and the runs are numbered across jobs, so web has runs 1 and 2 and api has run 3.
  void SetUp() override {
    aw::JobConfig web = httpJob("web", {.schedule = "03:15"});
    // web has both a schedule and an on-calendar expression, so the views must choose; the
    // listings show the expression, with its blanks trimmed.
    web.onCalendar = " Mon *-*-* 04:00:00 ";
    storeJob(sb, web);
    aw::JobConfig dns = dnsJob(
        "dns",
        {.provider = aw::Provider::LiquidWeb, .domains = std::vector<std::string>{"a.b", "*.a.b"}, .enabled = false});
    dns.httpWebroot = "/var/www/dns";  // kept, though DNS-01 has no use for it
    storeJob(sb, dns);
    // Quotes and capitals go into the store as they are here. The table shows api.example.org,
    // while `jobs show --json` gives back the stored text.
    aw::JobConfig api = dnsJob("api", {.domains = std::vector<std::string>{"'API.example.org'"}});
    api.httpWebroot = "/var/www/api";
    storeJob(sb, api);
    // Written straight into the row, because a JobConfig holds a provider value and not its
    // spelling. Reading the row must turn GD into godaddy.
    writeJobColumn(sb, "api", "provider", "GD");
    recordRun(sb, "web", may1(8, 0, 0), false);
    // The later run succeeds after an earlier failure, so a view that picked the wrong run would
    // show failed. The extra 750 ms tell the formats apart: the table prints 10:20:30Z and the
    // JSON 10:20:30.75Z.
    webRun = recordRun(sb, "web", aw::ZonedTime{may1(10, 20, 30).utc + std::chrono::milliseconds(750), 0}, true);
    recordRun(sb, "api", may1(9, 0, 0), false, 7, "dns propagation timed out");
  }

  Sandbox sb;
  // ID of web's latest run, used to build expected output and to edit that run's row.
  int64_t webRun = 0;
};

TEST_F(JobViews, TableShowsLatestResultsNormalisedFieldsAndSchedules) {
  // The rows stand in name order, the reverse here of the order in which the jobs were stored. A
  // column is as wide as its widest cell, so liquidweb pushes everything after PROVIDER one place
  // to the right compared with the bare header.
  const std::string table =
      "ID  NAME  ENABLED  PROVIDER   SCHEDULE            LAST_STATUS  LAST_FINISHED         DOMAINS\n"
      "3   api   true     godaddy    -                   failed       2024-05-01T09:00:00Z  api.example.org\n"
      "2   dns   false    liquidweb  -                   never-run    -                     a.b,*.a.b\n"
      "1   web   true     http       Mon *-*-* 04:00:00  success      2024-05-01T10:20:30Z  web.example.org\n";
  expectOK(sb.run({"jobs", "list"}), table);
  expectOK(sb.run({"status"}), table);
}

// `jobs show` prints every field of the job, then its latest run.
TEST_F(JobViews, ShowPrintsEveryFieldAndTheLatestRun) {
  // dns has hardly any field set and no run, so this pins how an unset field prints: a dash, for
  // some fields followed by a note in brackets. Zero days count as unset too.
  expectOK(sb.run({"jobs", "show", "dns"}),
           "id:                     2\n"
           "name:                   dns\n"
           "enabled:                false\n"
           "provider:               liquidweb\n"
           "domains:                a.b, *.a.b\n"
           "email:                  -\n"
           "http_webroot:           /var/www/dns\n"
           "http_listen:            -\n"
           "tls_listen:             -\n"
           "dns_resolvers:          -\n"
           "days:                   - (renew_days)\n"
           "renew_window:           - (renew_window)\n"
           "schedule:               -\n"
           "on_calendar:            -\n"
           "post_hook_on:           - (post_hook_on)\n"
           "verify:                 -\n"
           "extra_args:             -\n"
           "pre_hook:               -\n"
           "post_hook:              - (post_hook)\n"
           "unit_read_write_paths:  -\n"
           "installs:               -\n"
           "install_owner:          -\n"
           "install_mode:           - (0640 key, bundle; 0644 others)\n"
           "server:                 -\n"
           "eab_kid:                -\n"
           "key_type:               -\n"
           "profile:                -\n"
           "preferred_chain:        -\n"
           "reuse_key:              false\n"
           "command_args:           -\n"
           "last_run:               never\n");
  auto api = sb.run({"jobs", "show", "api"});
  ASSERT_EQ(api.status, 0) << api.err;
  // The leading newline ties the match to the start of a line. A failed run carries its error text
  // after the time.
  EXPECT_NE(api.out.find(
                "\nlast_run:               run 3 (renew) failed at 2024-05-01T09:00:00Z: dns propagation timed out\n"),
            std::string::npos)
      << api.out;

  // Every field a job can hold, each as stored.
  expectStored(sb.run({"jobs", "update", "web", "--email", "ops@example.org", "--dns-resolver", "192.0.2.1:53",
                       "--days", "20", "--extra-arg", "--key-type=ec384", "--extra-arg", "a, b", "--post-hook-on",
                       "changed", "--renew-window", "lifetime", "--verify", "127.0.0.1:8443"}));
  // Asks by ID this time; the name was used for dns and api above.
  auto web = sb.run({"jobs", "show", "1"});
  ASSERT_EQ(web.status, 0) << web.err;
  EXPECT_EQ(web.out,
            "id:                     1\n"
            "name:                   web\n"
            "enabled:                true\n"
            "provider:               http\n"
            "domains:                web.example.org\n"
            "email:                  ops@example.org\n"
            "http_webroot:           /var/www/web\n"
            "http_listen:            -\n"
            "tls_listen:             -\n"
            "dns_resolvers:          192.0.2.1:53\n"
            "days:                   20\n"
            "renew_window:           lifetime\n"
            "schedule:               03:15\n"
            "on_calendar:            Mon *-*-* 04:00:00\n"
            "post_hook_on:           changed\n"
            "verify:                 127.0.0.1:8443\n"
            "extra_args:             --key-type=ec384, a, b\n"
            "pre_hook:               -\n"
            "post_hook:              - (post_hook)\n"
            "unit_read_write_paths:  -\n"
            "installs:               -\n"
            "install_owner:          -\n"
            "install_mode:           - (0640 key, bundle; 0644 others)\n"
            "server:                 -\n"
            "eab_kid:                -\n"
            "key_type:               -\n"
            "profile:                -\n"
            "preferred_chain:        -\n"
            "reuse_key:              false\n"
            "command_args:           -\n"
            "last_run:               run " +
                std::to_string(webRun) + " (renew) succeeded at 2024-05-01T10:20:30Z\n");
}

// A listing is printed whole or not at all: a job edited by hand into an
// invalid one, listed after others, leaves standard output empty.
TEST_F(JobViews, AnUnreadableJobPrintsNoPartOfAListing) {
  // web comes last in the listing, after api and dns, so output printed row by row would already
  // show two jobs before the error. The row is edited with the sqlite3 program because the
  // commands refuse such a domain.
  auto edit =
      runProgram({"sqlite3", sb.statePath(), "UPDATE jobs SET domains_json = '[\"bad domain\"]' WHERE name = 'web'"},
                 {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(edit.status, 0) << edit.err;
  // The message names the command that failed and then the job, and it is the same with and
  // without --json.
  expectError(sb.run({"jobs", "list"}), "list failed: job web: invalid domain bad domain");
  expectError(sb.run({"jobs", "list", "--json"}), "list failed: job web: invalid domain bad domain");
  expectError(sb.run({"status"}), "status failed: job web: invalid domain bad domain");
  expectError(sb.run({"status", "--json"}), "status failed: job web: invalid domain bad domain");
}

// A run whose stored time was edited by hand into text that is no time: the
// listings name the job whose latest run it is, and print nothing.
TEST_F(JobViews, AnUnreadableRunTimeNamesItsJob) {
  auto edit = runProgram({"sqlite3", sb.statePath(),
                          "UPDATE job_runs SET finished_at = 'yesterday' WHERE run_id = " + std::to_string(webRun)},
                         {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(edit.status, 0) << edit.err;
  // The stored text is quoted in the message, so whoever edited the row can find it.
  const std::string why = "job web state: parsing time \"yesterday\" as RFC 3339: invalid format";
  // The empty string stands for a run without the flag; it must not be passed on, as it would be
  // an argument of its own.
  for (const char* json : {"", "--json"}) {
    Args list{"jobs", "list"}, status{"status"};
    if (*json != '\0') list.push_back(json), status.push_back(json);
    expectError(sb.run(list), "list failed: " + why);
    expectError(sb.run(status), "status failed: " + why);
  }
  // Asking for the one job fails as well. `jobs show` gives the bare reason, without the prefix
  // that the listings put before it.
  expectError(sb.run({"status", "web"}), "status failed: " + why);
  expectError(sb.run({"jobs", "show", "web"}), why);
  // Only the jobs asked for are read, so api can still be shown while web's run is unreadable. The
  // columns are narrower than in the full table because the long cells of the other jobs are gone.
  expectOK(sb.run({"status", "api"}),
           "ID  NAME  ENABLED  PROVIDER  SCHEDULE  LAST_STATUS  LAST_FINISHED         DOMAINS\n"
           "3   api   true     godaddy   -         failed       2024-05-01T09:00:00Z  api.example.org\n");
}

TEST_F(JobViews, JSONViewsCarryTheLastRunOnlyWhenThereIsOne) {
  auto r = sb.run({"jobs", "list", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Parsing into the ordered JSON type keeps the keys in printed order, so dump() below checks
  // their order as well as their values.
  auto views = aw::ojson::parse(r.out);
  ASSERT_EQ(views.size(), 3u);
  // dns has no run, and its view lacks the last_run key altogether instead of carrying a null.
  EXPECT_EQ(views[1].dump(),
            R"({"id":2,"name":"dns","enabled":false,"provider":"liquidweb","schedule":"","domains":["a.b","*.a.b"]})");
  // The doubled braces are literal braces for fmt; the single pair takes the run ID. The schedule
  // key holds the on-calendar expression although the job also has the schedule 03:15. The run
  // starts at 25.75 s and ends at 30.75 s, hence the duration of 5.
  EXPECT_EQ(aw::ojson::parse(r.out)[2].dump(),
            fmt::format(R"({{"id":1,"name":"web","enabled":true,"provider":"http","schedule":"Mon *-*-* 04:00:00",)"
                        R"("domains":["web.example.org"],"last_run":{{"run_id":{},"job_id":1,"job_name":"web",)"
                        R"("action":"renew","provider":"http","domains":["web.example.org"],)"
                        R"("started_at":"2024-05-01T10:20:25.75Z","finished_at":"2024-05-01T10:20:30.75Z",)"
                        R"("duration_seconds":5,"success":true,"outcome":null}}}})",
                        webRun));
  EXPECT_EQ(views[0]["last_run"]["error"], "dns propagation timed out");

  auto status = sb.run({"status", "web", "--json"});
  ASSERT_EQ(status.status, 0) << status.err;
  // `status` for a single job still prints an array, with the same view inside as in the full
  // listing.
  EXPECT_EQ(aw::ojson::parse(status.out).dump(), "[" + aw::ojson::parse(r.out)[2].dump() + "]");
}

TEST_F(JobViews, ShowJsonIsTheWholeStoredRecord) {
  // Unlike the listing, this keeps the domain in its stored form, quotes and capitals included,
  // and has no last_run although api has a run. Unset texts are empty strings, unset lists are
  // null and unset days are 0.
  expectOK(sb.run({"jobs", "show", "api", "--json"}),
           "{\n"
           "  \"id\": 3,\n"
           "  \"name\": \"api\",\n"
           "  \"email\": \"\",\n"
           "  \"provider\": \"godaddy\",\n"  // the row's alias, read as the provider it names
           "  \"domains\": [\n"
           "    \"'API.example.org'\"\n"
           "  ],\n"
           "  \"dns_resolvers\": null,\n"
           "  \"http_webroot\": \"/var/www/api\",\n"
           "  \"days\": 0,\n"
           "  \"extra_args\": null,\n"
           "  \"enabled\": true,\n"
           "  \"schedule\": \"\",\n"
           "  \"on_calendar\": \"\",\n"
           "  \"post_hook_on\": \"\",\n"
           "  \"renew_window\": \"\",\n"
           "  \"verify\": null,\n"
           "  \"server\": \"\",\n"
           "  \"eab_kid\": \"\",\n"
           "  \"key_type\": \"\",\n"
           "  \"profile\": \"\",\n"
           "  \"preferred_chain\": \"\",\n"
           "  \"reuse_key\": false,\n"
           "  \"command_args\": null,\n"
           "  \"http_listen\": \"\",\n"
           "  \"tls_listen\": \"\",\n"
           "  \"pre_hook\": \"\",\n"
           "  \"post_hook\": \"\",\n"
           "  \"unit_read_write_paths\": null,\n"
           "  \"installs\": null,\n"
           "  \"install_owner\": \"\",\n"
           "  \"install_mode\": \"\"\n"
           "}\n");
}

// One bad row fails the listing as a whole, even though the three other jobs could be shown.
TEST_F(JobViews, AStoredJobThatNoLongerNormalisesFailsTheListing) {
  storeJob(sb, httpJob("bad"));
  // route/53 is not a provider, so it cannot be set through a JobConfig and has to be written into
  // the column.
  writeJobColumn(sb, "bad", "provider", "route/53");
  expectError(sb.run({"jobs", "list"}), "list failed: job bad: unsupported provider \"route/53\"");
  expectError(sb.run({"status"}), "status failed: job bad: unsupported provider \"route/53\"");
  expectError(sb.run({"jobs", "show", "bad"}), "job bad: unsupported provider \"route/53\"");
}

TEST(JobRefs, APositiveNumberIsAnIdFirstThenAName) {
  Sandbox sb;
  storeJob(sb, httpJob("7"));  // ID 1
  // These five take IDs 2 to 6, so that the job named seventh gets ID 7 and competes with the job
  // named 7, which has ID 1.
  for (const char* n : {"b", "c", "d", "e", "f"}) storeJob(sb, httpJob(n));
  storeJob(sb, httpJob("seventh"));  // ID 7
  // Gives the name of the job the reference leads to, or the error text if the command fails, so
  // one comparison covers both outcomes.
  auto shown = [&](const std::string& ref) {
    auto r = sb.run({"jobs", "show", ref, "--json"});
    return r.status == 0 ? aw::json::parse(r.out)["name"].get<std::string>() : r.err;
  };
  EXPECT_EQ(shown("7"), "seventh");
  // The reference is read as a number, not compared as text: leading zeros, a plus sign and blanks
  // around it all still mean ID 7.
  EXPECT_EQ(shown("007"), "seventh");
  EXPECT_EQ(shown("+7"), "seventh");
  EXPECT_EQ(shown(" 7 "), "seventh");
  EXPECT_EQ(shown("1"), "7");
  EXPECT_EQ(shown("0"), "job 0 not found\n") << "zero is only ever a name";
  EXPECT_EQ(shown("-1"), "job -1 not found\n");
  // A number too large for an ID is looked up as a name and reported as not found, not as an
  // overflow.
  EXPECT_EQ(shown("99999999999999999999"), "job 99999999999999999999 not found\n");

  auto status = sb.run({"status", "7"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("\n7   seventh  "), std::string::npos) << status.out;

  // With ID 7 gone, the same reference falls through to the name and reaches job 1.
  ASSERT_TRUE(aw::deleteJob(awtest::OneShotDb(sb.statePath()), "seventh"));
  EXPECT_EQ(shown("7"), "7") << "without a job 7 the number is a name";
  ASSERT_TRUE(aw::deleteJob(awtest::OneShotDb(sb.statePath()), "7"));
  EXPECT_EQ(shown("7"), "job 7 not found\n");
  expectError(sb.run({"status", "7"}), "job 7 not found");
  // The update has a valid change to make, so the failed lookup is its one reason to stop.
  expectError(sb.run({"jobs", "update", "7", "--days", "3"}), "job 7 not found");
}

// A rename leaves the old name usable wherever a job is looked up: show, update and status all
// reach job 1 and print its current name. The old name also stays taken, so adding a new job
// called www is refused.
TEST(JobRefs, AFormerNameReachesTheRenamedJob) {
  Sandbox sb;
  int64_t id = storeJob(sb, httpJob("www"));
  renameJob(sb, id, "web");
  auto shown = sb.run({"jobs", "show", "www"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_TRUE(shown.out.starts_with("id:                     1\nname:                   web\n")) << shown.out;
  expectStored(sb.run({"jobs", "update", "www", "--days", "9"}));
  EXPECT_EQ(aw::json::parse(storedJob(sb, "web"))["days"], 9);
  auto status = sb.run({"status", "www"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("\n1   web "), std::string::npos) << status.out;
  expectError(sb.run({"jobs", "add", "www", "--provider", "http", "--domain", "a.b", "--http-webroot", "/w"}),
              "job www already exists");
}

TEST(JobsAdd, StoresTheNormalisedJob) {
  Sandbox sb;
  // The third domain equals the first once the capitals are lowered, so two remain, in the order
  // first given. Blanks are trimmed from the name, provider, webroot, email and both schedules,
  // the quotes around the wildcard go, and HTTP-01 is stored as http.
  expectStored(sb.run({"jobs",
                       "add",
                       "  web  ",
                       "--provider",
                       " HTTP-01 ",
                       "--domain",
                       "Example.com",
                       "--domain",
                       "'*.example.com'",
                       "--domain",
                       "example.com",
                       "--http-webroot",
                       " /var/www/html ",
                       "--email",
                       " admin@example.com ",
                       "--schedule",
                       " 03:15 ",
                       "--on-calendar",
                       " daily ",
                       "--days",
                       "20",
                       "--dns-resolver",
                       "192.0.2.1",
                       "--extra-arg",
                       "--key-type=ec384",
                       "--extra-arg",
                       "a,b"}));
  // The extra argument a,b is stored as one value, not split at the comma, and the resolver is
  // stored without a port being added.
  EXPECT_EQ(
      storeSnapshot(sb),
      R"({"id":1,"name":"web","email":"admin@example.com","provider":"http",)"
      R"("domains":["example.com","*.example.com"],"dns_resolvers":["192.0.2.1"],)"
      R"("http_webroot":"/var/www/html","days":20,"extra_args":["--key-type=ec384","a,b"],"enabled":true,)"
      R"("schedule":"03:15","on_calendar":"daily","post_hook_on":"","renew_window":"","verify":null,)"
      R"("server":"","eab_kid":"","key_type":"","profile":"","preferred_chain":"","reuse_key":false,"command_args":null,"http_listen":"","tls_listen":"","pre_hook":"","post_hook":"","unit_read_write_paths":null,"installs":null,"install_owner":"","install_mode":""})"
      "\n");
  // Apart from its name this job is valid, so the clash is the one thing that can fail. A repeated
  // add does not update the stored job.
  expectError(sb.run({"jobs", "add", "web", "--provider", "http", "--domain", "a.b", "--http-webroot", "/w"}),
              "job web already exists");
}

TEST(JobsAdd, EnabledFlagForms) {
  Sandbox sb;
  // The gd provider is accepted without a webroot, which keeps the command short.
  const Args base{"--provider", "gd", "--domain", "a.b"};
  // The case name is also the name of the job it stores, so the cases can share one store without
  // clashing.
  struct Case {
    const char* name;
    Args flags;
    bool enabled;
  } cases[] = {
      {"dflt", {}, true},
      {"bare", {"--enabled"}, true},
      {"true", {"--enabled=true"}, true},
      {"false", {"--enabled=false"}, false},
  };
  for (const auto& c : cases) {
    Args args{"jobs", "add", c.name};
    args.insert(args.end(), base.begin(), base.end());
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    expectStored(sb.run(args));
    EXPECT_EQ(aw::json::parse(storedJob(sb, c.name))["enabled"], c.enabled) << c.name;
  }
}

// Each case breaks one rule and every rule checked after it, so the message
// shows which check comes first; none of them stores anything.
TEST(JobsAdd, ChecksInOrderAndStoresNothingOnFailure) {
  Sandbox sb;
  storeJob(sb, httpJob("taken"));
  std::string before = storeSnapshot(sb);
  // Read from top to bottom, the cases give the order of the checks: taken name, presence of
  // --domain, any usable domain, presence of --provider, form of the name, known provider, each
  // domain, schedule, days, webroot, extra arguments. The first case shows the method: taken also
  // has an unknown provider and no domain, yet the clash is reported. A --clear-http-webroot beats
  // a --http-webroot in the same command. The --filename option is found with a value, without one
  // and behind a leading blank.
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"taken", "--provider", "nope"}, "job taken already exists"},
      {{"web", "--provider", "nope"}, "at least one --domain is required"},
      {{"web", "--provider", "http", "--domain", " ", "--domain", "''"}, "job web: no valid domains"},
      {{"web", "--domain", "bad domain", "--provider", " "}, "--provider is required"},
      {{"bad name", "--provider", "nope", "--domain", "bad domain", "--schedule", "24:00"},
       R"(invalid job name "bad name" (use [A-Za-z0-9._-]))"},
      {{std::string(128, 'n'), "--provider", "http", "--domain", "a.b"},
       "invalid job name \"" + std::string(128, 'n') + "\" (use [A-Za-z0-9._-])"},
      {{"web", "--provider", "route/53", "--domain", "bad domain", "--schedule", "24:00"},
       R"(unsupported provider "route/53")"},
      {{"web", "--provider", "http", "--domain", "a.b", "--domain", "bad domain", "--schedule", "24:00"},
       "job web: invalid domain bad domain"},
      {{"web", "--provider", "http", "--domain", "*.b", "--days", "-1"}, "job web: invalid wildcard domain *.b"},
      {{"web", "--provider", "http", "--domain", "a.b", "--schedule", "3:15", "--days", "-1"},
       R"(job web: invalid schedule "3:15")"},
      {{"web", "--provider", "http", "--domain", "a.b", "--days", "-5"}, "job web: days must be non-negative"},
      {{"web", "--provider", "http", "--domain", "a.b", "--extra-arg=--filename=x"}, "job web: missing http_webroot"},
      {{"web", "--provider", "http", "--domain", "a.b", "--http-webroot", "/w", "--clear-http-webroot"},
       "job web: missing http_webroot"},
      {{"web", "--provider", "gd", "--domain", "a.b", "--extra-arg", "--key-type=ec256",
        "--extra-arg=--filename=x.pem"},
       "job web: --filename is managed by acmewright and cannot be set in extra_args"},
      {{"web", "--provider", "gd", "--domain", "a.b", "--extra-arg", " --filename x"},
       "job web: --filename is managed by acmewright and cannot be set in extra_args"},
      {{"web", "--provider", "gd", "--domain", "a.b", "--extra-arg=--filename"},
       "job web: --filename is managed by acmewright and cannot be set in extra_args"},
  };
  for (const auto& c : cases) {
    Args args{"jobs", "add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.err);
    expectError(sb.run(args), c.err);
  }
  EXPECT_EQ(storeSnapshot(sb), before);
  // The refusal goes by the whole option name: --filenames merely starts with --filename and is
  // accepted. This runs after the snapshot comparison because it does store a job.
  expectStored(sb.run({"jobs", "add", "ok", "--provider", "gd", "--domain", "a.b", "--extra-arg", "--filenames"}));
}

// Fixture with one stored job, web, and its JSON record from before the test. update() runs the
// command and returns the new record; reset() writes the old one back, so that a table of cases
// can start from the same job again and again.
class JobsUpdate : public ::testing::Test {
protected:
  void SetUp() override {
    // The fields that the tests clear or replace all start with a value, so that a flag which does
    // nothing cannot pass for one that works.
    aw::JobConfig j = httpJob("web");
    j.email = "a@example.org";
    j.dnsResolvers = std::vector<std::string>{"192.0.2.1:53"};
    j.extraArgs = std::vector<std::string>{"--key-type=ec256"};
    j.days = 10;
    j.schedule = "01:00";
    j.onCalendar = "daily";
    j.domains = std::vector<std::string>{"web.example.org", "www.example.org"};
    storeJob(sb, j);
    // Taken from the store and not from j, so it has the ID and the form in which the store
    // returns the job.
    before = aw::json::parse(storedJob(sb, "web"));
  }

  // The stored job after `jobs update web <flags>`, which must succeed and
  // print the line "updated job web (id 1): `said`".
  aw::json update(const Args& flags, const std::string& said) {
    Args args{"jobs", "update", "web"};
    args.insert(args.end(), flags.begin(), flags.end());
    expectOK(sb.run(args), "updated job web (id 1): " + said + "\n");
    return aw::json::parse(storedJob(sb, "web"));
  }

  // Puts the stored job back as it was before the test.
  void reset() {
    // An ASSERT that fails leaves this function but not the test that called it. A reset that lost
    // something would still show, because the next case compares against the full record.
    auto d = aw::jobFromJson(before, "");
    ASSERT_TRUE(d) << d.error().text();
    auto j = aw::normalizeJobForStore(*d);
    ASSERT_TRUE(j) << j.error().text();
    auto r = aw::updateJob(awtest::OneShotDb(sb.statePath()), *j);
    ASSERT_TRUE(r) << r.error().text();
  }

  Sandbox sb;
  aw::json before;
};

TEST_F(JobsUpdate, AppliesOnlyTheFlagsGiven) {
  // Values given for a list replace the old list: one --domain leaves one domain where there were
  // two. A clear flag wins over values in the same command, while =false makes it do nothing. A
  // cleared list is stored as an empty array, not as the null of a list that was not set. A flag
  // that sets the value already stored, such as --enabled here, is reported as nothing changed.
  struct Case {
    Args flags;
    aw::json changes;  // keys that differ from the stored job afterwards
    std::string said;  // what the printed line names
  } cases[] = {
      {{}, aw::json::object(), "nothing changed"},
      {{"--days", "5"}, {{"days", 5}}, "days 5"},
      {{"--days", "0"}, {{"days", 0}}, "days - (renew_days)"},
      {{"--enabled=false"}, {{"enabled", false}}, "enabled false"},
      {{"--enabled"}, aw::json::object(), "nothing changed"},
      {{"--domain", "Other.example.org"},
       {{"domains", aw::json::array({"other.example.org"})}},
       "domains other.example.org"},
      {{"--schedule", " 03:15 "}, {{"schedule", "03:15"}}, "schedule 03:15"},
      {{"--schedule", ""}, {{"schedule", ""}}, "schedule -"},
      {{"--email", ""}, {{"email", ""}}, "email -"},
      {{"--dns-resolver", "198.51.100.1", "--dns-resolver", "2001:db8::1"},
       {{"dns_resolvers", aw::json::array({"198.51.100.1", "2001:db8::1"})}},
       "dns_resolvers 198.51.100.1, 2001:db8::1"},
      {{"--dns-resolver", "198.51.100.1", "--clear-dns-resolvers"},
       {{"dns_resolvers", aw::json::array()}},
       "dns_resolvers -"},
      {{"--extra-arg", "--x", "--clear-extra-args=true"}, {{"extra_args", aw::json::array()}}, "extra_args -"},
      {{"--clear-extra-args=false"}, aw::json::object(), "nothing changed"},
      {{"--provider", "godaddy", "--clear-http-webroot"},
       {{"provider", "godaddy"}, {"http_webroot", ""}},
       "provider godaddy, http_webroot -"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(aw::json(c.flags).dump());
    // The expectation is the whole old record with the listed keys replaced, so a change to a
    // field that no flag asked for fails the case.
    aw::json want = before;
    want.update(c.changes);
    EXPECT_EQ(update(c.flags, c.said), want);
    reset();
  }
}

TEST_F(JobsUpdate, FailuresLeaveTheJobAsItWas) {
  // The rules apply to the job as it would be afterwards: --clear-http-webroot alone fails here
  // because the provider is http, while the test above combines it with a change to godaddy and
  // passes. In the 03:60 case the valid --days 2 is dropped along with the bad schedule. The
  // domain literal is split after \x01 because a hex escape would otherwise take in the following
  // b as a digit.
  struct Case {
    Args flags;
    std::string err;
  } cases[] = {
      {{"--days", "-1"}, "job web: days must be non-negative"},
      {{"--days=-7"}, "job web: days must be non-negative"},
      {{"--schedule", "24:00"}, R"(job web: invalid schedule "24:00")"},
      {{"--schedule", "03:60", "--days", "2"}, R"(job web: invalid schedule "03:60")"},
      {{"--clear-http-webroot"}, "job web: missing http_webroot"},
      {{"--domain", " "}, "job web: no valid domains"},
      {{"--domain",
        "a\x01"
        "b.example.org"},
       "job web: invalid domain a\\x01b.example.org"},
      {{"--provider", "route 53"}, R"(unsupported provider "route 53")"},
      {{"--extra-arg", "--filename=x.pem"},
       "job web: --filename is managed by acmewright and cannot be set in extra_args"},
      {{"--days", "ten"}, ""},  // the parser's own message
  };
  std::string snapshot = storeSnapshot(sb);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    Args args{"jobs", "update", "web"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = sb.run(args);
    EXPECT_EQ(r.status, 1);
    // An empty err marks a message worded by the argument parser; it is checked for being a single
    // line and nothing more.
    if (c.err.empty()) EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    else EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(storeSnapshot(sb), snapshot);
  }
}

TEST_F(JobsUpdate, RepeatableFlagsKeepValuesWholeAndLeavePositionalWordsAlone) {
  // A repeatable flag takes exactly one word, even one that starts with dashes, so web after the
  // last value is still the job's name. The comma and the blank inside the values do not split
  // them.
  expectStored(sb.run({"jobs", "update", "--extra-arg", "--a=1,2", "--extra-arg", "--b c", "web"}));
  EXPECT_EQ(aw::json::parse(storedJob(sb, "web"))["extra_args"], aw::json::array({"--a=1,2", "--b c"}));
  expectStored(sb.run({"jobs", "update", "--domain", "x.example.org", "web"}));
  EXPECT_EQ(aw::json::parse(storedJob(sb, "web"))["domains"], aw::json::array({"x.example.org"}));
  // With the job name left out, the domain is not mistaken for it: the command reports that it
  // received no argument.
  expectError(sb.run({"jobs", "update", "--domain", "x.example.org"}), "accepts 1 arg(s), received 0");
}

}  // namespace
}  // namespace awtest
