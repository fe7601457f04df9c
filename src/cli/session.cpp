/*
 * Builds sessions on top of loadSession: one loader also reads the job list, the other just opens
 * the database.
 */
#include "cli/session.hpp"

#include "store/jobs.hpp"

namespace aw {

Result<Session> loadSession(const std::string& path) {
  TRY_ASSIGN(AppConfig cfg, loadConfigWithDefaults(path));
  // Must come before cfg is moved into the session, since the path is read from it.
  StateDb db(cfg.global.stateDb);
  return Session{std::move(cfg), std::move(db), {}};
}

Result<Session> loadConfigWithJobs(const std::string& path) {
  TRY_ASSIGN(Session s, loadSession(path));
  auto jobs = listJobs(s.db);
  if (!jobs) return failWrap(std::move(jobs).error(), "load jobs");
  s.jobs = std::move(*jobs);
  return s;
}

Result<Session> loadSessionWithJobStore(const std::string& path) {
  TRY_ASSIGN(Session s, loadSession(path));
  if (auto db = s.db.conn(); !db) return failWrap(std::move(db).error(), "load jobs");
  return s;
}

}  // namespace aw
