#include "store/monitoring.hpp"

#include "base/timetext.hpp"
#include "store/event_spool.hpp"
#include "store/sqlite.hpp"

namespace aw {

namespace {

// Each job's latest finished run and latest successful one, each found
// through the index on job_id, so the query's cost grows with the jobs and
// their own runs, not with the whole history. Latest is the run recorded
// last, whatever the clock said then.
constexpr std::string_view kRunTimesSql = R"sql(
SELECT t.id, l.finished_at, l.success, COALESCE(l.error, ''), s.finished_at FROM (
  SELECT j.id AS id,
    (SELECT run_id FROM job_runs WHERE job_id = j.id AND in_progress = 0
      ORDER BY run_id DESC LIMIT 1) AS last_run,
    (SELECT run_id FROM job_runs WHERE job_id = j.id AND success = 1
      ORDER BY run_id DESC LIMIT 1) AS last_success
  FROM jobs j) t
LEFT JOIN job_runs l ON l.run_id = t.last_run
LEFT JOIN job_runs s ON s.run_id = t.last_success
WHERE t.last_run IS NOT NULL OR t.last_success IS NOT NULL
)sql";

}  // namespace

Result<std::map<int64_t, JobRunTimes>> readJobRunTimes(StateDb& state) {
  std::map<int64_t, JobRunTimes> out;
  TRY_ASSIGN(const Database* db, state.existing());
  if (!db) return out;
  TRY_ASSIGN(auto st, prepare(*db, kRunTimesSql));
  for (;;) {
    TRY_ASSIGN(bool has, st.step());
    if (!has) break;
    JobRunTimes times;
    if (!st.columnIsNull(1)) {
      TRY_ASSIGN(times.lastRunAt, parseZonedTime(st.columnView(1)));
      times.lastRunSuccess = st.columnInt(2) == 1;
      times.lastRunError = st.columnText(3);
    }
    if (!st.columnIsNull(4)) {
      TRY_ASSIGN(times.lastSuccessAt, parseZonedTime(st.columnView(4)));
    }
    out.emplace(st.columnInt(0), std::move(times));
  }
  return out;
}

Result<int64_t> countUndeliveredEvents(StateDb& state) {
  TRY_ASSIGN(const Database* db, state.existing());
  if (!db) return 0;
  // The undelivered states by name: the delivery index counts them without reading the delivered ones.
  TRY_ASSIGN(auto st, prepare(*db, "SELECT count(*) FROM events WHERE delivery_status IN (?, ?)",
                              deliveryStatusText(DeliveryStatus::Pending), deliveryStatusText(DeliveryStatus::Failed)));
  TRY_ASSIGN(bool has, st.step());
  return has ? st.columnInt(0) : 0;
}

Result<std::set<std::pair<std::string, std::string>>> readCertificateNotices(StateDb& state) {
  std::set<std::pair<std::string, std::string>> out;
  TRY_ASSIGN(const Database* db, state.existing());
  if (!db) return out;
  TRY_ASSIGN(auto st, prepare(*db, "SELECT sha256, threshold FROM certificate_notices"));
  for (;;) {
    TRY_ASSIGN(bool has, st.step());
    if (!has) break;
    out.emplace(st.columnText(0), st.columnText(1));
  }
  return out;
}

Result<std::vector<std::string>> recordCertificateNotices(StateDb& state,
                                                          const std::vector<CertificateNotice>& notices) {
  std::vector<std::string> spooled;
  if (notices.empty()) return spooled;
  TRY_ASSIGN(const Database* db, state.conn());
  TRY_ASSIGN(auto tx, Transaction::begin(*db));
  for (const auto& n : notices) {
    std::string eventId = n.event ? n.event->eventId : std::string();
    TRY(execute(*db,
                "INSERT OR IGNORE INTO certificate_notices (sha256, threshold, job_id, job_name, event_id, created_at) "
                "VALUES (?, ?, ?, ?, ?, ?)",
                n.sha256, n.threshold, n.jobId, n.jobName, eventId, nowString()));
    // Another check may have recorded it meanwhile: then it announced it too.
    if (db->changes() != 1 || !n.event) continue;
    TRY(insertEvent(state, *n.event));
    spooled.push_back(eventId);
  }
  TRY(tx.commit());
  return spooled;
}

}  // namespace aw
