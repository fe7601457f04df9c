/*
 * Tests `jobs import` from the outside: a test fills a sandboxed store, writes an import file,
 * runs the command and compares exit status, output and stored rows. Jobs stored beforehand come
 * from httpJob with a webroot under /var/www, while file entries come from entry() with one under
 * /srv, so a job's webroot tells which side won. To show that a failed import wrote nothing, tests
 * compare a snapshot of the store from before the run with one from after it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/job_fixtures.hpp"
#include "support/one_shot_db.hpp"

namespace awtest {
namespace {

using Args = std::vector<std::string>;

// An import file entry for an HTTP-01 job named `name`.
aw::ojson entry(const std::string& name) {
  // Name, provider, domains and webroot are enough for an http job to be accepted. Fields left out
  // here get their defaults, which the snapshot in OverwriteUpdatesInPlaceAndNormalises spells
  // out.
  return {{"name", name}, {"provider", "http"}, {"domains", {name + ".example.org"}}, {"http_webroot", "/srv/" + name}};
}

class JobsImport : public ::testing::Test {
protected:
  // Writes the import file with `jobs` and runs `jobs import` on it with `flags`.
  RunResult import(const aw::ojson& jobs, const Args& flags = {}) {
    // The global section points at a state database in another directory, so a run that obeyed the
    // file's settings would not touch the sandbox's own store. CountsImportedAndSkippedJobs checks
    // that directory afterwards.
    sb.write("import.json", aw::ojson{{"global", {{"state_db", sb.path("ignored/state.db")}}}, {"jobs", jobs}}.dump());
    return importText(flags);
  }
  // Runs the import on whatever import.json holds, so the file must be written first. Tests use it
  // directly for text that import() could not produce, such as YAML or a jobs value of the wrong
  // type.
  RunResult importText(const Args& flags = {}) {
    Args args{"jobs", "import", sb.path("import.json")};
    args.insert(args.end(), flags.begin(), flags.end());
    return sb.run(args);
  }
  // The value comes back as JSON text: a string keeps its quotes, as in "\"/srv/c\"", and a number
  // is compared as "3".
  std::string field(const std::string& job, const char* key) { return aw::json::parse(storedJob(sb, job))[key].dump(); }

  // GoogleTest builds a new fixture object for each test, so job IDs start again at 1 and a test
  // can state them as literals.
  Sandbox sb;
};

// Without a flag, an entry whose name is stored is left out, and that is no error: the status
// stays 0. The skipped a and b hold IDs 1 and 2 and use up no further ones, so c gets 3.
TEST_F(JobsImport, CountsImportedAndSkippedJobs) {
  storeJob(sb, httpJob("a"));
  storeJob(sb, httpJob("b"));
  auto r = import(aw::ojson::array({entry("a"), entry("b"), entry("c")}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "imported 1 job(s), skipped 2 existing job(s)\n");
  EXPECT_EQ(field("a", "http_webroot"), "\"/var/www/a\"") << "skipped jobs stay as stored";
  EXPECT_EQ(field("c", "http_webroot"), "\"/srv/c\"");
  EXPECT_EQ(field("c", "id"), "3");
  EXPECT_EQ(fileMode(sb.path("ignored")), -1) << "the import file's settings are ignored";
}

// Shows both halves of --overwrite: a is stored and is updated, b is not and is added, and both
// count as imported. The id 99 in the file has no effect, as a keeps ID 1. WEBROOT is read as
// http, the quoted upper-case domain and its plain twin collapse into one, and the blanks around
// the schedule and around the name b are trimmed.
TEST_F(JobsImport, OverwriteUpdatesInPlaceAndNormalises) {
  storeJob(sb, httpJob("a"));
  aw::ojson a = entry("a");
  a["id"] = 99;
  a["provider"] = "WEBROOT";
  a["domains"] = {"'A.example.org'", "a.example.org"};
  a["schedule"] = " 04:20 ";
  a["enabled"] = false;
  aw::ojson b = entry("b");
  b["name"] = " b\t";
  auto r = import(aw::ojson::array({a, b}), {"--overwrite"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "imported 2 job(s), skipped 0 existing job(s)\n");
  EXPECT_EQ(
      storeSnapshot(sb),
      R"({"id":1,"name":"a","email":"","provider":"http","domains":["a.example.org"],"dns_resolvers":null,)"
      R"("http_webroot":"/srv/a","days":0,"extra_args":null,"enabled":false,"schedule":"04:20","on_calendar":"","post_hook_on":"","renew_window":"","verify":null,)"
      R"("server":"","eab_kid":"","key_type":"","profile":"","preferred_chain":"","reuse_key":false,"command_args":null,"http_listen":"","tls_listen":"","pre_hook":"","post_hook":"","unit_read_write_paths":null,"installs":null,"install_owner":"","install_mode":""})"
      "\n"
      R"({"id":2,"name":"b","email":"","provider":"http","domains":["b.example.org"],"dns_resolvers":null,)"
      R"("http_webroot":"/srv/b","days":0,"extra_args":null,"enabled":true,"schedule":"","on_calendar":"","post_hook_on":"","renew_window":"","verify":null,)"
      R"("server":"","eab_kid":"","key_type":"","profile":"","preferred_chain":"","reuse_key":false,"command_args":null,"http_listen":"","tls_listen":"","pre_hook":"","post_hook":"","unit_read_write_paths":null,"installs":null,"install_owner":"","install_mode":""})"
      "\n");
}

TEST_F(JobsImport, ReplaceKeepsTheStoredNamesDropsTheRestAndADuplicateUpdatesItsFirstOccurrence) {
  storeJob(sb, httpJob("a"));
  int64_t x = storeJob(sb, httpJob("x"));
  // The rename leaves x behind as an alias of y, so the last check of this test has an alias to
  // miss.
  renameJob(sb, x, "y");
  aw::ojson second = entry("a");
  second["days"] = 12;
  auto r = import(aw::ojson::array({entry("a"), entry("c"), second}), {"--replace"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The count is of entries, not of jobs: a, c and the second a make 3, though two jobs remain.
  EXPECT_EQ(r.out, "imported 3 job(s), skipped 0 existing job(s)\n");
  auto jobs = aw::listJobs(awtest::OneShotDb(sb.statePath()));
  ASSERT_TRUE(jobs);
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[0].name, "a");
  EXPECT_EQ((*jobs)[0].id, 1) << "a job whose name was stored keeps its ID";
  // The second entry for a carries days 12 and the first none, so 12 shows that the later entry is
  // applied over the earlier one.
  EXPECT_EQ((*jobs)[0].days, 12);
  EXPECT_EQ((*jobs)[1].name, "c");
  EXPECT_EQ((*jobs)[1].id, 3) << "IDs are not reused after the deletion";
  EXPECT_EQ(storeSnapshot(sb).find("alias"), std::string::npos) << "aliases go with --replace";
}

TEST_F(JobsImport, AFormerNameIsSkippedOrRefusedButNeverHalfWritten) {
  int64_t id = storeJob(sb, httpJob("www"));
  renameJob(sb, id, "web");
  std::string before = storeSnapshot(sb);

  // www now exists only as an alias, yet it counts as an existing job and is skipped. Importing it
  // as a new job would leave one name pointing at two jobs.
  auto skipped = import(aw::ojson::array({entry("www"), entry("new")}));
  EXPECT_EQ(skipped.status, 0) << skipped.err;
  EXPECT_EQ(skipped.out, "imported 1 job(s), skipped 1 existing job(s)\n");
  // Takes the freshly imported job away again, so that the snapshot from before the import can be
  // compared whole.
  ASSERT_TRUE(aw::deleteJob(awtest::OneShotDb(sb.statePath()), "new"));
  EXPECT_EQ(storeSnapshot(sb), before);

  // The good entry stands first on purpose: a write made before the alias is noticed would leave
  // new in the snapshot.
  auto refused = import(aw::ojson::array({entry("new"), entry("www")}), {"--overwrite"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "job www is an alias of job web; import it under its current name\n");
  EXPECT_EQ(storeSnapshot(sb), before) << "refused before the first write";

  auto current = import(aw::ojson::array({entry("web")}), {"--overwrite"});
  EXPECT_EQ(current.status, 0) << current.err;
  EXPECT_EQ(field("web", "http_webroot"), "\"/srv/web\"");
  // Looking up www still finds job 1, so overwriting the job under its current name keeps its
  // alias.
  EXPECT_EQ(field("www", "id"), "1");
}

// A null counts the same as a missing key; an explicit false is what turns a job off.
TEST_F(JobsImport, EnabledDefaultsToTrue) {
  aw::ojson off = entry("off");
  off["enabled"] = false;
  aw::ojson unset = entry("unset");
  unset["enabled"] = nullptr;
  auto r = import(aw::ojson::array({off, unset, entry("absent")}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(field("off", "enabled"), "false");
  EXPECT_EQ(field("unset", "enabled"), "true");
  EXPECT_EQ(field("absent", "enabled"), "true");
}

// A file that cannot be imported changes nothing, with --replace too.
TEST_F(JobsImport, BadFilesChangeNothing) {
  storeJob(sb, httpJob("keep"));
  const std::string before = storeSnapshot(sb);
  aw::ojson noDomains = entry("late");
  noDomains.erase("domains");
  aw::ojson controlChars = entry("ctl");
  // The control character is escaped in the message, as \x07, while the non-ASCII letter in the
  // next case is printed as it is.
  controlChars["domains"] = {"ok.example.org", "bad\u0007.example.org"};
  aw::ojson nonASCII = entry("idn");
  nonASCII["domains"] = {"b\u00fccher.example"};
  aw::ojson negativeDays = entry("neg");
  negativeDays["days"] = -3;
  // Where a case holds two entries, the bad one comes after a good one, so an import that wrote
  // entry by entry would leave first behind. In untrimmed_schedule the blanks are not the fault,
  // since " 04:20 " is accepted elsewhere; the one-digit hour is, and the message quotes the text
  // as the file has it.
  struct Case {
    const char* name;
    std::string file;
    std::string err;
  } cases[] = {
      {"missing_jobs", R"({"global":{}})", "import file contains no jobs"},
      {"empty_jobs", R"({"jobs":[]})", "import file contains no jobs"},
      {"null_jobs", R"({"jobs":null})", "import file contains no jobs"},
      {"jobs_object", R"({"jobs":{"name":"a"}})", "parse config: jobs: expected an array, got object"},
      {"jobs_string", R"({"jobs":"a"})", "parse config: jobs: expected an array, got string"},
      {"job_number", R"({"jobs":[1]})", "parse config: jobs[0]: expected an object, got number"},
      {"domains_text", R"({"jobs":[{"name":"a","domains":"a.b"}]})",
       "parse config: jobs[0].domains: expected an array of strings, got string"},
      {"days_text", R"({"jobs":[{"name":"a","domains":["a.b"],"days":"3"}]})",
       "parse config: jobs[0].days: expected an integer, got string"},
      {"long_name", aw::ojson{{"jobs", {entry(std::string(10000, 'n'))}}}.dump(),
       "invalid job name \"" + std::string(10000, 'n') + "\" (use [A-Za-z0-9._-])"},
      {"no_domains_last", aw::ojson{{"jobs", {entry("first"), noDomains}}}.dump(), "job late has no domains"},
      {"control_chars", aw::ojson{{"jobs", {entry("first"), controlChars}}}.dump(),
       "job ctl: invalid domain bad\\x07.example.org"},
      {"non_ascii", aw::ojson{{"jobs", {entry("first"), nonASCII}}}.dump(),
       "job idn: invalid domain b\u00fccher.example"},
      {"negative_days", aw::ojson{{"jobs", {entry("first"), negativeDays}}}.dump(),
       "job neg: days must be non-negative"},
      {"untrimmed_schedule", R"({"jobs":[{"name":"s","provider":"gd","domains":["a.b"],"schedule":" 3:15 "}]})",
       R"(job s: invalid schedule " 3:15 ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sb.write("import.json", c.file);
    // Nothing is written in any round, so the rounds can share one store and one snapshot.
    for (const Args& flags : {Args{}, Args{"--replace"}, Args{"--overwrite"}}) {
      auto r = importText(flags);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err + "\n");
      EXPECT_EQ(storeSnapshot(sb), before);
    }
  }
}

// The deletion of --replace and every write are one transaction: an import
// that fails (here: the database refuses the third job) or is killed part-way
// leaves the stored jobs as they were.
TEST_F(JobsImport, AnImportThatStopsPartWayLeavesTheStoredJobsAsTheyWere) {
  storeJob(sb, httpJob("a"));
  int64_t x = storeJob(sb, httpJob("x"));
  renameJob(sb, x, "y");
  // RAISE(ABORT) undoes just the statement that fired the trigger and leaves the transaction open,
  // so earlier writes vanish only if the import itself rolls back. Its text becomes the error
  // message expected below.
  auto trigger = runProgram({"sqlite3", sb.statePath(),
                             "CREATE TRIGGER refuse_c BEFORE INSERT ON jobs WHEN NEW.name = 'c' "
                             "BEGIN SELECT RAISE(ABORT, 'insert refused'); END;"},
                            {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(trigger.status, 0) << trigger.err;
  const std::string before = storeSnapshot(sb);
  aw::ojson changed = entry("a");
  changed["days"] = 9;
  // What has to be undone differs by mode: the removal of y with --replace, the update of a with
  // --replace and --overwrite, and the insertion of b in all three, as a is merely skipped without
  // a flag.
  for (const Args& flags : {Args{"--replace"}, Args{"--overwrite"}, Args{}}) {
    SCOPED_TRACE(::testing::PrintToString(flags));
    auto r = import(aw::ojson::array({changed, entry("b"), entry("c"), entry("d")}), flags);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "insert refused\n");
    EXPECT_EQ(storeSnapshot(sb), before);
  }
}

// A job whose name was stored keeps its ID through --replace, and with it
// the run history that status and history find by ID.
TEST_F(JobsImport, ReplaceKeepsTheHistoryOfJobsThatStay) {
  int64_t web = storeJob(sb, httpJob("web"));
  recordRun(sb, "web", may1(10, 0, 0), true);
  auto r = import(aw::ojson::array({entry("web"), entry("new")}), {"--replace"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(field("web", "id"), std::to_string(web));
  // Deleting the job and adding it anew would give it another ID, and status would then show
  // never-run in place of success.
  auto status = sb.run({"status", "web"});
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find(" success "), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("never-run"), std::string::npos) << status.out;
}

TEST_F(JobsImport, UnreadableFiles) {
  sb.write("import.json", "jobs:\n  - web\n");
  auto r = importText({"--replace"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("parse config: parse error at line 1, column 1: syntax error")) << r.err;
  // The parser's wording is checked just at its start, but the message as a whole must stay on one
  // line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);

  r = sb.run({"jobs", "import", sb.path("missing.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "read config: open " + sb.path("missing.json") + ": no such file or directory\n");
}

}  // namespace
}  // namespace awtest
