/*
 * Runs the history and status commands in sandboxes whose runs were recorded directly, without
 * lego, and compares tables, JSON and error lines with exact expectations. Run IDs follow the
 * order of recording, so the numbers expected in the tests depend on the order in which the runs
 * are set up. Most tests share a fixture with a renamed job and an unfinished run; the others
 * build their own sandbox for a missing database and for limits after a job's deletion. The order
 * of commands matters where there is no database yet, because status creates one and history does
 * not.
 */
#include <gtest/gtest.h>

#include "cli/job_fixtures.hpp"
#include "support/one_shot_db.hpp"

namespace awtest {
namespace {

// Column widths follow the longest cell, so this exact text fits only a table without rows. One
// "success" below STATUS, a letter longer, already moves FINISHED to the right.
const std::string kHistoryHeader = "RUN_ID  JOB  ACTION  STATUS  FINISHED  DURATION  ERROR  OUTCOME\n";

TEST(History, WithoutADatabasePrintsNothingAndCreatesNothing) {
  Sandbox sb;
  expectOK(sb.run({"history"}), kHistoryHeader);
  // null stands for no database at all, while the [] further down stands for a database without
  // runs.
  expectOK(sb.run({"history", "--json"}), "null\n");
  expectError(sb.run({"history", "show", "1"}), "run 1 not found");
  EXPECT_EQ(fileMode(sb.path("state")), -1);

  // status opens the database, and then the history is present but empty.
  expectOK(sb.run({"status"}), "ID  NAME  ENABLED  PROVIDER  SCHEDULE  LAST_STATUS  LAST_FINISHED  DOMAINS\n");
  EXPECT_EQ(fileMode(sb.statePath()), 0600);
  expectOK(sb.run({"history", "--json"}), "[]\n");
}

// Job 1 was named www for its first two runs and is now web; its latest
// run is still reserved (in progress, or its process died).
class HistoryOfARenamedJob : public ::testing::Test {
protected:
  // This is SetUp and not a constructor because ASSERT_TRUE returns from the function, which a
  // constructor does not allow. The steps give run IDs 1 and 2 to www, 3 to web and 4 to other, so
  // the rename has to stay between the second and the third.
  void SetUp() override {
    int64_t id = storeJob(sb, httpJob("www"));
    recordRun(sb, "www", may1(10, 0, 0), true, 42);
    recordRun(sb, "www", may1(11, 0, 0), false);
    renameJob(sb, id, "web");
    aw::JobState reserved;
    reserved.jobName = "web";
    reserved.action = aw::LegoAction::Run;
    reserved.provider = aw::Provider::Http;
    // The half second is there to be seen: JSON output prints 12:00:00.5Z, while the tables cut it
    // to 12:00:00Z.
    reserved.startedAt = aw::ZonedTime{may1(12, 0, 0).utc + std::chrono::milliseconds(500), 0};
    auto r = aw::startJobRun(awtest::OneShotDb(sb.statePath()), reserved);
    ASSERT_TRUE(r) << r.error().text();
    recordRun(sb, "other", may1(13, 0, 0), true);
  }

  Sandbox sb;
};

TEST_F(HistoryOfARenamedJob, ListsEveryRunUnderTheJobsNames) {
  // Newest run first, each under the name the job had at the time. The reserved run has no end of
  // its own, so it shows its start as the finish, 0s and the status failed. An empty OUTCOME still
  // leaves the padding of ERROR at the line's end.
  const std::string table =
      "RUN_ID  JOB  ACTION  STATUS   FINISHED              DURATION  ERROR            OUTCOME\n"
      "3       web  run     failed   2024-05-01T12:00:00Z  0s        run in progress  \n"
      "2       www  renew   failed   2024-05-01T11:00:00Z  5s        lego failed      \n"
      "1       www  renew   success  2024-05-01T10:00:00Z  42s                        \n";
  // The present name, the former name and the job's ID all select the same three runs.
  expectOK(sb.run({"history", "web"}), table);
  expectOK(sb.run({"history", "www"}), table);
  expectOK(sb.run({"history", "1"}), table);
  expectOK(sb.run({"history", "web", "--limit", "1"}),
           "RUN_ID  JOB  ACTION  STATUS  FINISHED              DURATION  ERROR            OUTCOME\n"
           "3       web  run     failed  2024-05-01T12:00:00Z  0s        run in progress  \n");
  auto all = sb.run({"history", "--json"});
  ASSERT_EQ(all.status, 0) << all.err;
  auto runs = aw::json::parse(all.out);
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0]["job_name"], "other");
  EXPECT_EQ(runs[0].contains("job_id"), false) << "no stored job has that name";
}

TEST_F(HistoryOfARenamedJob, StatusShowsTheReservedRunAsFailed) {
  expectOK(sb.run({"status", "www"}),
           "ID  NAME  ENABLED  PROVIDER  SCHEDULE  LAST_STATUS  LAST_FINISHED         DOMAINS\n"
           "1   web   true     http      -         failed       2024-05-01T12:00:00Z  www.example.org\n");
}

// The history is printed whole or not at all: a run whose stored time was
// edited by hand into an impossible date, the oldest and so read last, leaves
// standard output empty.
TEST_F(HistoryOfARenamedJob, AnUnreadableRunPrintsNoPartOfTheHistory) {
  // The condition picks run 1 alone: run 2 is also www but failed, and runs 3 and 4 have other
  // names.
  auto edit = runProgram({"sqlite3", sb.statePath(),
                          "UPDATE job_runs SET finished_at = '1999-13-99T00:00:00Z' WHERE job_name = 'www' "
                          "AND success = 1"},
                         {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(edit.status, 0) << edit.err;
  // Runs 4, 3 and 2 are still readable, so a command that printed each row as it read it would
  // leave them on standard output before failing.
  for (bool json : {false, true}) {
    std::vector<std::string> args{"history"};
    if (json) args.push_back("--json");
    auto r = sb.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("history failed: parsing time \"1999-13-99T00:00:00Z\"")) << r.err;
  }
}

TEST_F(HistoryOfARenamedJob, ShowPrintsOneRun) {
  expectOK(sb.run({"history", "show", "1"}),
           "RUN_ID  JOB  ACTION  STATUS   FINISHED              DURATION  ERROR  OUTCOME\n"
           "1       www  renew   success  2024-05-01T10:00:00Z  42s              \n");
  // A leading plus sign is accepted in a run ID. The domains are null because the reserved run was
  // stored without any.
  expectOK(sb.run({"history", "show", "+3", "--json"}),
           "{\n"
           "  \"run_id\": 3,\n"
           "  \"job_id\": 1,\n"
           "  \"job_name\": \"web\",\n"
           "  \"action\": \"run\",\n"
           "  \"provider\": \"http\",\n"
           "  \"domains\": null,\n"
           "  \"started_at\": \"2024-05-01T12:00:00.5Z\",\n"
           "  \"finished_at\": \"2024-05-01T12:00:00.5Z\",\n"
           "  \"duration_seconds\": 0,\n"
           "  \"success\": false,\n"
           "  \"error\": \"run in progress\",\n"
           "  \"outcome\": null\n"
           "}\n");
  auto ok = sb.run({"history", "show", "1", "--json"});
  ASSERT_EQ(ok.status, 0) << ok.err;
  auto run = aw::json::parse(ok.out);
  EXPECT_TRUE(run.is_object());
  EXPECT_EQ(run["run_id"], 1);
  EXPECT_FALSE(run.contains("error")) << "left out for a successful run";
}

TEST_F(HistoryOfARenamedJob, ShowRefusals) {
  // Zero, signs, spaces on either side, fractions and the empty text are refused before any
  // lookup, and so is the last one, whose 20 digits exceed 64 bits. A well-formed ID without a run
  // gets a different error, as 999 shows.
  for (const char* bad : {"0", "-3", "abc", " 4", "4 ", "1.5", "", "99999999999999999999"})
    expectError(sb.run({"history", "show", bad}), "invalid run ID " + aw::quote(bad));
  expectError(sb.run({"history", "show", "999"}), "run 999 not found");
  expectError(sb.run({"history", "show"}), "accepts 1 arg(s), received 0");
  expectError(sb.run({"history", "show", "1", "2"}), "accepts 1 arg(s), received 2");
}

TEST(History, LimitsAndDeletedJobs) {
  Sandbox sb;
  storeJob(sb, httpJob("gone"));
  // 22 runs are two more than the default limit of 20, which makes the default, a limit of 21 and
  // a limit beyond the end give different counts.
  for (int i = 0; i < 22; ++i) recordRun(sb, "gone", may1(10, i, 0), true);
  ASSERT_TRUE(aw::deleteJob(awtest::OneShotDb(sb.statePath()), "gone"));
  // A failed command counts as 0 rather than having its output parsed, since parsing text that is
  // not JSON would throw.
  auto count = [&](const std::vector<std::string>& args) {
    auto r = sb.run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? aw::json::parse(r.out).size() : 0u;
  };
  EXPECT_EQ(count({"history", "--json"}), 20u);
  // Zero and negative limits fall back to the default of 20; they mean neither "no rows" nor "no
  // limit".
  EXPECT_EQ(count({"history", "--json", "--limit", "0"}), 20u);
  EXPECT_EQ(count({"history", "--json", "--limit", "-5"}), 20u);
  EXPECT_EQ(count({"history", "--json", "--limit=-5"}), 20u);
  EXPECT_EQ(count({"history", "--json", "--limit", "21"}), 21u);
  EXPECT_EQ(count({"history", "--json", "--limit", "50"}), 22u);
  auto newest = sb.run({"history", "--limit", "1"});
  // The line feed ties 22 to the start of a row, so the match is the run ID and not a number in
  // another column.
  EXPECT_NE(newest.out.find("\n22  "), std::string::npos) << newest.out;
  // The runs outlive their job in the full history, but its name no longer selects them.
  expectError(sb.run({"history", "gone"}), "job gone not found");
  expectError(sb.run({"status", "gone"}), "job gone not found");
  expectError(sb.run({"history", "a", "b"}), "accepts at most 1 arg(s), received 2");
  expectError(sb.run({"status", "a", "b"}), "accepts at most 1 arg(s), received 2");
}

}  // namespace
}  // namespace awtest
