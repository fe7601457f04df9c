#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/sandbox.hpp"
#include "domain/job.hpp"
#include "domain/job_state.hpp"
#include "store/jobs.hpp"
#include "store/runs.hpp"
#include "store/state_db.hpp"

namespace awtest {

// Fixtures for the job commands, written straight into a sandbox's state
// database through the store so each test states only what it needs.

// A valid HTTP-01 job named `name`.
inline aw::JobConfig httpJob(const std::string& name) {
  aw::JobConfig j;
  j.Name = name;
  j.Provider = "http";
  j.Domains = std::vector<std::string>{name + ".example.org"};
  j.HttpWebroot = "/var/www/" + name;
  return j;
}

// Stores `job` in the sandbox and returns its ID.
inline int64_t storeJob(const Sandbox& sb, const aw::JobConfig& job) {
  auto r = aw::InsertJob(sb.statePath(), job);
  EXPECT_TRUE(r) << r.error().text();
  auto got = aw::GetJob(sb.statePath(), job.Name);
  EXPECT_TRUE(got) << job.Name;
  return got ? got->ID : 0;
}

// Renames job `id` in the sandbox, making its former name an alias.
inline void renameJob(const Sandbox& sb, int64_t id, const std::string& newName) {
  auto r = aw::RenameJob(sb.statePath(), id, newName);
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
  r.JobName = name;
  r.Action = "renew";
  r.Provider = "http";
  r.Domains = std::vector<std::string>{name + ".example.org"};
  r.StartedAt = aw::utcTime(finished.utc - std::chrono::seconds(seconds));
  r.FinishedAt = finished;
  r.DurationSeconds = seconds;
  r.Success = success;
  r.Error = success ? "" : (error.empty() ? "lego failed" : error);
  auto id = aw::WriteJobState(sb.statePath(), r);
  EXPECT_TRUE(id) << id.error().text();
  return id ? *id : 0;
}

// The stored jobs and aliases as one text, to show that a command changed nothing.
inline std::string storeSnapshot(const Sandbox& sb) {
  auto jobs = aw::ListJobs(sb.statePath());
  if (!jobs) return "error: " + jobs.error().text();
  std::string out;
  for (const auto& j : *jobs) out += aw::compactJSON(aw::jobToJSON(j)) + "\n";
  auto db = aw::OpenStateDB(sb.statePath());
  if (!db) return "error: " + db.error().text();
  auto st = aw::prepare(*db, "SELECT alias_name, job_id FROM job_aliases ORDER BY alias_name");
  while (st && *st->step()) out += "alias " + st->columnText(0) + " -> " + std::to_string(st->columnInt(1)) + "\n";
  return out;
}

// The stored job `name` in its JSON form, or the error text.
inline std::string storedJob(const Sandbox& sb, const std::string& name) {
  auto j = aw::GetJob(sb.statePath(), name);
  return j ? aw::compactJSON(aw::jobToJSON(*j)) : "error: " + j.error().text();
}

}  // namespace awtest
