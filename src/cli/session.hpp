#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"
#include "domain/job.hpp"
#include "store/state_db.hpp"

namespace aw {

// What a command works with: the configuration with its defaults, the state
// database it names, opened on first use and shared by every store operation
// of the command, and the stored jobs where the command loaded them.
struct Session {
  AppConfig cfg;
  StateDb db;
  std::vector<JobConfig> jobs;
};

// The configuration at `path` with its defaults, and its state database (not opened yet).
[[nodiscard]] Result<Session> loadSession(const std::string& path);

// `loadSession` with the stored jobs ("load jobs: ..." when they cannot be read).
[[nodiscard]] Result<Session> loadConfigWithJobs(const std::string& path);

// `loadSession` with the state database opened (created when missing) for a
// command that reads the stored jobs itself; an open failure reads as in
// `loadConfigWithJobs`.
[[nodiscard]] Result<Session> loadSessionWithJobStore(const std::string& path);

}  // namespace aw
