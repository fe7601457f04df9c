#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/sandbox.hpp"
#include "domain/job.hpp"
#include "domain/job_state.hpp"
#include "store/jobs.hpp"
#include "store/runs.hpp"
#include "store/state_db.hpp"
#include "support/words.hpp"
#include "support/builders.hpp"
#include "support/one_shot_db.hpp"

namespace awtest {

// Fixtures for the job commands, written straight into a sandbox's state
// database through the store so each test states only what it needs; the
// jobs themselves come from support/builders.hpp.

// The names of the entries of `dir`, sorted; none when it cannot be read.
inline std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The HTTP job `name` (`httpJob`) on a daily schedule at 03:15, so that generation writes its units.
inline aw::JobConfig scheduled(const std::string& name) { return httpJob(name, {.schedule = "03:15"}); }

// Stores `job` in the sandbox and returns its ID.
inline int64_t storeJob(const Sandbox& sb, const aw::JobConfig& job) {
  auto r = aw::insertJob(awtest::OneShotDb(sb.statePath()), job);
  EXPECT_TRUE(r) << r.error().text();
  auto got = aw::getJob(awtest::OneShotDb(sb.statePath()), job.name);
  EXPECT_TRUE(got) << job.name;
  return got ? got->id : 0;
}

// Stores `job` straight into the jobs table, past the store's checks, as a
// store made before names whose units collide were refused can hold it
// (`Web` beside `web`); returns its ID.
inline int64_t storeLegacyJob(const Sandbox& sb, const aw::JobConfig& job) {
  auto db = aw::openStateDb(sb.statePath());
  EXPECT_TRUE(db) << db.error().text();
  auto lists = aw::marshalJobLists(job);
  if (!db || !lists) return 0;
  auto& [domains, resolvers, extra] = *lists;
  auto r =
      aw::execute(*db,
                  "INSERT INTO jobs (name, email, provider, domains_json, dns_resolvers_json, http_webroot, days, "
                  "keep_going, extra_args_json, enabled, schedule, on_calendar) "
                  "VALUES (?, ?, ?, ?, ?, ?, ?, 0, ?, ?, ?, ?)",
                  job.name, job.email, std::string(aw::providerName(job.provider)), domains, resolvers, job.httpWebroot,
                  job.days, extra, int64_t{job.isEnabled() ? 1 : 0}, job.schedule, job.onCalendar);
  EXPECT_TRUE(r) << r.error().text();
  return r ? db->lastInsertRowId() : 0;
}

// Writes `text` into the column `column` of the stored job `name`, past the
// store's checks, as an older program or a hand edit may have left it (a
// provider written as an alias, a word the program never writes).
inline void writeJobColumn(const Sandbox& sb, const std::string& name, const std::string& column,
                           const std::string& text) {
  auto db = aw::openStateDb(sb.statePath());
  ASSERT_TRUE(db) << db.error().text();
  auto r = aw::execute(*db, "UPDATE jobs SET " + column + " = ? WHERE name = ?", text, name);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(db->changes(), 1);
}

// Renames job `id` in the sandbox, making its former name an alias.
inline void renameJob(const Sandbox& sb, int64_t id, const std::string& newName) {
  auto r = aw::renameJob(awtest::OneShotDb(sb.statePath()), id, newName);
  ASSERT_TRUE(r) << r.error().text();
}

// A UTC time on 2024-05-01.
inline aw::ZonedTime may1(int h, int mi, int s) {
  using namespace std::chrono;
  return aw::utcTime(aw::SysTime(sys_days(year_month_day{year{2024}, month{5}, day{1}})) + hours(h) + minutes(mi) +
                     seconds(s));
}

// Records a finished run of `name` ending at `finished` that took `seconds`; returns its run ID.
inline int64_t recordRun(const Sandbox& sb, const std::string& name, aw::ZonedTime finished, bool success,
                         int64_t seconds = 5, const std::string& error = "") {
  aw::JobState r;
  r.jobName = name;
  r.action = aw::LegoAction::Renew;
  r.provider = aw::Provider::Http;
  r.domains = std::vector<std::string>{name + ".example.org"};
  r.startedAt = aw::utcTime(finished.utc - std::chrono::seconds(seconds));
  r.finishedAt = finished;
  r.durationSeconds = seconds;
  r.success = success;
  r.error = success ? "" : (error.empty() ? "lego failed" : error);
  auto id = aw::writeJobState(awtest::OneShotDb(sb.statePath()), r);
  EXPECT_TRUE(id) << id.error().text();
  return id ? *id : 0;
}

// The stored jobs and aliases as one text, to show that a command changed nothing.
inline std::string storeSnapshot(const Sandbox& sb) {
  auto jobs = aw::listJobs(awtest::OneShotDb(sb.statePath()));
  if (!jobs) return "error: " + jobs.error().text();
  std::string out;
  for (const auto& j : *jobs) out += aw::compactJson(aw::jobToJson(j)) + "\n";
  auto db = aw::openStateDb(sb.statePath());
  if (!db) return "error: " + db.error().text();
  auto st = aw::prepare(*db, "SELECT alias_name, job_id FROM job_aliases ORDER BY alias_name");
  while (st && *st->step()) out += "alias " + st->columnText(0) + " -> " + std::to_string(st->columnInt(1)) + "\n";
  return out;
}

// The stored job `name` in its JSON form, or the error text.
inline std::string storedJob(const Sandbox& sb, const std::string& name) {
  auto j = aw::getJob(awtest::OneShotDb(sb.statePath()), name);
  return j ? aw::compactJson(aw::jobToJson(*j)) : "error: " + j.error().text();
}

}  // namespace awtest
