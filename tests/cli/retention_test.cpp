/*
 * Seeds a sandbox's state database with runs and events of chosen ages, runs one command on it and
 * compares the IDs that are left. The rows are inserted by SQL, since a run or delivery made
 * through the program would carry today's time. Each case gets a sandbox of its own because the
 * commands delete what they are tested on. Settings have to be written to the config before the
 * command starts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/timetext.hpp"
#include "cli/sandbox.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"

// Retention from the command line: `history prune`, and the share of old
// rows the flush and check services remove at each start.

namespace awtest {
namespace {

// The time is cut to the resolution of aw::SysTime and written by the program's own formatter, so
// that the seeded rows hold times in the program's text form.
std::string daysAgo(int days) {
  return aw::formatTime(std::chrono::time_point_cast<aw::SysTime::duration>(std::chrono::system_clock::now()) -
                        std::chrono::days(days));
}

// Runs of job 1 "web" that ended the given numbers of days ago, all failed but the first.
void addRuns(const Sandbox& sb, const std::vector<int>& ages) {
  // Run IDs follow the order of insertion, starting at 1. Callers list the ages from oldest to
  // newest, so the highest ID is also the latest run, and run 1 is the only success.
  auto db = aw::openStateDb(sb.statePath());
  ASSERT_TRUE(db) << db.error().text();
  bool first = true;
  for (int age : ages) {
    std::string at = daysAgo(age);
    ASSERT_TRUE(
        aw::execute(*db,
                    "INSERT INTO job_runs (job_id, job_name, action, provider, domains_json, started_at, "
                    "finished_at, duration_seconds, success) VALUES (1, 'web', 'renew', 'http', '[]', ?, ?, 1, ?)",
                    at, at, first));
    first = false;
  }
}

// Gives the first column of each row as text, so numeric run IDs can be compared with strings.
// EXPECT is used because ASSERT needs a function that returns nothing.
std::vector<std::string> column(const Sandbox& sb, const std::string& sql) {
  std::vector<std::string> out;
  auto db = aw::openStateDb(sb.statePath());
  EXPECT_TRUE(db) << db.error().text();
  auto st = aw::prepare(*db, sql);
  EXPECT_TRUE(st) << st.error().text();
  for (;;) {
    // The end of the rows and an error both end the loop.
    auto has = st->step();
    if (!has || !*has) break;
    out.push_back(st->columnText(0));
  }
  return out;
}

// Events "old" (delivered 40 days ago), "new" (delivered 20 days ago) and
// "owed" (pending), all created 400 days ago.
void addEvents(const Sandbox& sb) {
  // All three share one creation time far past any limit used here, so only the delivery time can
  // tell "old" from "new". If age were counted from creation, a limit of 30 days would take "new"
  // as well.
  auto db = aw::openStateDb(sb.statePath());
  ASSERT_TRUE(db) << db.error().text();
  for (const auto& [id, status, delivered] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"old", "delivered", daysAgo(40)}, {"new", "delivered", daysAgo(20)}, {"owed", "pending", ""}})
    ASSERT_TRUE(aw::execute(*db,
                            "INSERT INTO events (event_id, job_name, run_id, event_type, status, severity, "
                            "fingerprint, message, payload_json, delivery_status, created_at, delivered_at) "
                            "VALUES (?, 'web', 1, 't', 's', 'info', 'f', 'm', '{}', ?, ?, ?)",
                            id, status, daysAgo(400), delivered));
}

// With 30 days the event delivered 40 days ago goes and the one delivered 20 days ago stays; with
// 10 both go; with 50 neither does. The pending event survives each case although it is 400 days
// old.
TEST(EventsPurge, OlderThanRemovesOnlyDeliveredEventsPastThatAge) {
  struct Case {
    std::vector<std::string> args;  // after "events purge"
    std::string out;                // empty: fails with `err`
    std::string err;
    std::vector<std::string> kept;
  } cases[] = {
      {{"--older-than", "30", "--yes"}, "deleted 1 event(s)\n", "", {"new", "owed"}},
      {{"--older-than", "10", "--delivered", "--yes"}, "deleted 2 event(s)\n", "", {"owed"}},
      {{"--older-than", "50", "--yes"}, "deleted 0 event(s)\n", "", {"new", "old", "owed"}},
      {{"--older-than", "30"}, "", "refusing to purge without --yes", {"new", "old", "owed"}},
      {{"--older-than", "-2", "--yes"}, "", "invalid --older-than -2: must be non-negative", {"new", "old", "owed"}},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    addEvents(sb);
    std::vector<std::string> args = {"events", "purge"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = sb.run(args);
    // An empty expected output can stand for failure because a purge that finds nothing still
    // prints a line, "deleted 0 event(s)".
    if (c.out.empty()) {
      EXPECT_EQ(r.status, 1) << args.back();
      EXPECT_EQ(r.err, c.err + "\n");
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.out);
    }
    // Checked after refusals too: a command that fails must not have deleted anything. The kept
    // IDs are listed in alphabetical order to match the query.
    EXPECT_EQ(column(sb, "SELECT event_id FROM events ORDER BY event_id"), c.kept) << c.out << c.err;
  }
}

// At 400 days runs 1, 2 and 3 are too old, but run 1 is the latest success, so two are deleted. At
// 0 days all five are past the limit, and run 5 stays as the latest run, which leaves three to
// delete. At 600 days only run 2 goes, as run 3 is 500 days old.
TEST(HistoryPrune, DeletesOldRunsButKeepsTheLatestAndTheLatestSuccess) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // after "history prune"
    std::string retention;          // history_retention_days; empty: the default (400)
    std::string out;                // "" with err set: the command fails
    std::string err;
    std::vector<std::string> kept;  // run IDs left
  } cases[] = {
      // Runs 1 (success, 900 days), 2 (700), 3 (500), 4 (30), 5 (latest, 20).
      {"the default of 400 days", {"--yes"}, "", "deleted 2 run(s)\n", "", {"1", "4", "5"}},
      {"--older-than", {"--older-than", "25", "--yes"}, "", "deleted 3 run(s)\n", "", {"1", "5"}},
      {"--older-than 0 leaves the two kept", {"--older-than", "0", "--yes"}, "", "deleted 3 run(s)\n", "", {"1", "5"}},
      {"the setting", {"--yes"}, "600", "deleted 1 run(s)\n", "", {"1", "3", "4", "5"}},
      {"a setting of 0 keeps every run",
       {"--yes"},
       "0",
       "history_retention_days is 0: every run is kept\n",
       "",
       {"1", "2", "3", "4", "5"}},
      {"no --yes", {}, "", "", "refusing to prune without --yes", {"1", "2", "3", "4", "5"}},
      {"a negative age",
       {"--older-than", "-1", "--yes"},
       "",
       "",
       "invalid --older-than -1: must be non-negative",
       {"1", "2", "3", "4", "5"}},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    // The setting is written as a number, and left out altogether when empty so that the default
    // applies. A setting of 0 turns pruning off, whereas --older-than 0 prunes all but the two
    // protected runs.
    if (!c.retention.empty()) sb.global["history_retention_days"] = std::stoll(c.retention);
    sb.writeConfig();
    addRuns(sb, {900, 700, 500, 30, 20});
    std::vector<std::string> args = {"history", "prune"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = sb.run(args);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
      EXPECT_EQ(r.out, c.out) << c.name;
    } else {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(r.err, c.err + "\n") << c.name;
    }
    EXPECT_EQ(column(sb, "SELECT run_id FROM job_runs ORDER BY run_id"), c.kept) << c.name;
  }
}

// A delivered event past events_retention_days leaves at the next start of
// either service, a run past history_retention_days at the next check;
// pending events stay, however old.
TEST(ServiceRetention, FlushAndCheckPruneWhatTheSettingsNoLongerKeep) {
  // Both services get the same rows and settings, so any difference in what is left comes from the
  // service itself.
  for (const std::vector<std::string>& service :
       {std::vector<std::string>{"events", "flush"}, std::vector<std::string>{"check"}}) {
    const bool check = service.front() == "check";
    Sandbox sb;
    sb.global["events_retention_days"] = 30;
    // Runs 1 and 2, 100 and 90 days old, are past this limit, and run 3 is within it. Only run 2
    // can go, because run 1 is protected as the latest success.
    sb.global["history_retention_days"] = 60;
    sb.writeConfig();
    addRuns(sb, {100, 90, 10});
    addEvents(sb);
    (void)sb.run(service);
    // The limit of 30 days lies between the two deliveries, 40 and 20 days ago, so exactly one
    // event is due. The command's own exit status is left aside, as only the remaining rows matter
    // here.
    EXPECT_EQ(column(sb, "SELECT event_id FROM events ORDER BY event_id"), (std::vector<std::string>{"new", "owed"}))
        << service.front();
    // Run 1 is the latest success, run 3 the latest run.
    const std::vector<std::string> runsLeft =
        check ? std::vector<std::string>{"1", "3"} : std::vector<std::string>{"1", "2", "3"};
    EXPECT_EQ(column(sb, "SELECT run_id FROM job_runs ORDER BY run_id"), runsLeft) << service.front();
  }
}

}  // namespace
}  // namespace awtest
