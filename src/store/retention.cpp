#include "store/retention.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>

#include <fmt/format.h>

namespace aw {

namespace {

// The delivered events a batch removes: delivered before the cutoff (first
// parameter), the oldest first, at most the second parameter of them. An
// event an older program marked delivered without a time counts from its creation.
// Through the partial index of delivered events by delivery time, so that a
// pass reads only what it removes, however many events are kept.
constexpr std::string_view kExpiredEvents =
    "SELECT event_id FROM events INDEXED BY idx_events_delivered_at "
    "WHERE delivery_status = 'delivered' AND delivered_at < ?1 "
    "AND (delivered_at <> '' OR created_at < ?1) ORDER BY delivered_at LIMIT ?2";

// The runs a batch removes: finished before the cutoff (first parameter),
// neither the latest finished run of their job (what monitoring reads while
// another is in progress) nor its latest success, at most the second
// parameter of them. A job's latest run is the one recorded last.
constexpr std::string_view kExpiredRuns =
    "SELECT r.run_id FROM job_runs r WHERE r.finished_at < ?1 AND r.in_progress = 0 "
    "AND r.run_id <> (SELECT max(x.run_id) FROM job_runs x WHERE x.job_id = r.job_id "
    "AND (r.job_id <> 0 OR x.job_name = r.job_name) AND x.in_progress = 0) "
    "AND r.run_id IS NOT (SELECT max(x.run_id) FROM job_runs x WHERE x.job_id = r.job_id "
    "AND (r.job_id <> 0 OR x.job_name = r.job_name) AND x.success = 1) "
    "ORDER BY r.finished_at LIMIT ?2";

// Runs `batch` (one transaction that removes at most `rows` rows and returns
// how many) up to `budget.batches` times, until a batch finds fewer rows than it may remove.
template <class Batch>
Result<PruneCount> inBatches(StateDb& state, PruneBudget budget, Batch batch) {
  PruneCount count;
  TRY_ASSIGN(const Database* db, state.existing());
  if (!db) return count;
  const int64_t rows = std::max<int64_t>(budget.batchRows, 1);
  for (int64_t i = 0; i < std::max<int64_t>(budget.batches, 1); ++i) {
    TRY_ASSIGN(auto tx, Transaction::begin(*db));
    TRY_ASSIGN(int64_t removed, batch(*db, rows));
    TRY(tx.commit());
    count.removed += removed;
    count.more = removed == rows;
    if (!count.more) break;
  }
  // The pages of the whole pass at once: giving them back after each batch
  // would move pages to the front of the file that the next batch frees.
  if (count.removed > 0) TRY(execScript(*db, "PRAGMA incremental_vacuum;"));
  return count;
}

}  // namespace

Result<PruneCount> pruneDeliveredEvents(StateDb& state, SysTime cutoff, PruneBudget budget) {
  TRY(checkTimeRange(cutoff));
  const std::string before = formatTime(cutoff);
  return inBatches(state, budget, [&](const Database& db, int64_t rows) -> Result<int64_t> {
    // The same set three times: the statements see the transaction's own state.
    for (std::string_view table : {"event_delivery_attempts", "event_target_deliveries"})
      TRY(execute(db, fmt::format("DELETE FROM {} WHERE event_id IN ({})", table, kExpiredEvents), before, rows));
    TRY(execute(db, fmt::format("DELETE FROM events WHERE event_id IN ({})", kExpiredEvents), before, rows));
    return db.changes();
  });
}

Result<PruneCount> pruneRuns(StateDb& state, SysTime cutoff, PruneBudget budget) {
  TRY(checkTimeRange(cutoff));
  const std::string before = formatTime(cutoff);
  return inBatches(state, budget, [&](const Database& db, int64_t rows) -> Result<int64_t> {
    TRY(execute(db, fmt::format("DELETE FROM job_runs WHERE run_id IN ({})", kExpiredRuns), before, rows));
    return db.changes();
  });
}

Result<RetentionReport> applyRetention(StateDb& state, const RetentionDays& days, SysTime now, PruneBudget budget) {
  RetentionReport report;
  auto cutoff = [now](int64_t d) { return now - std::chrono::days(d); };
  if (days.events && *days.events > 0) {
    TRY_ASSIGN(report.events, pruneDeliveredEvents(state, cutoff(*days.events), budget));
  }
  if (days.history && *days.history > 0) {
    TRY_ASSIGN(report.runs, pruneRuns(state, cutoff(*days.history), budget));
  }
  return report;
}

Result<void> reclaimFreePages(StateDb& state, int64_t pages) {
  TRY_ASSIGN(const Database* db, state.existing());
  if (!db) return {};
  if (pages <= 0) return execScript(*db, "PRAGMA incremental_vacuum;");
  return execScript(*db, fmt::format("PRAGMA incremental_vacuum({});", pages).c_str());
}

}  // namespace aw
