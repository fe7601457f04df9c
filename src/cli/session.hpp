#pragma once

#include <string>

#include "base/error.hpp"
#include "config/config.hpp"
#include "store/state_db.hpp"

namespace aw {

// What a command works with: the configuration with its defaults, and the
// state database it names, opened on first use and shared by every store
// operation of the command.
struct Session {
  AppConfig cfg;
  StateDb db;
};

// The configuration at `path` with its defaults, and its state database (not opened yet).
[[nodiscard]] Result<Session> loadSession(const std::string& path);

// `loadSession` with the jobs of the configuration replaced by the stored jobs
// ("load jobs: ..." when they cannot be read).
[[nodiscard]] Result<Session> loadConfigWithJobs(const std::string& path);

// `loadSession` with the state database opened (created when missing) for a
// command that reads the stored jobs itself; an open failure reads as in
// `loadConfigWithJobs`.
[[nodiscard]] Result<Session> loadSessionWithJobStore(const std::string& path);

}  // namespace aw
