#pragma once

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "base/timetext.hpp"
#include "store/state_db.hpp"

namespace aw {

// Retention of the spool and the run history: delivered events and old runs
// leave the state database in bounded batches, each batch one transaction,
// and the pages they held go back to the file system (incremental vacuum).

// How much one pass may remove: `batches` transactions of at most `batchRows`
// rows each (both at least 1); a pass with rows left over leaves them to the next.
struct PruneBudget {
  int64_t batchRows = 2000;
  int64_t batches = 5;
};

// What the flush and check services remove per start: a small share, so that a
// large backlog is worked off over a few starts without holding the database long.
inline constexpr PruneBudget kServicePruneBudget{2000, 5};
// What a command asked to prune removes: everything, batch by batch. The
// indexes by event ID and by job are in another order than the rows leave,
// so every batch rewrites most of their pages whatever its size: large
// batches (a second or two of the database each on a busy host) write them
// a few times rather than hundreds.
inline constexpr int64_t kWholePruneBatchRows = 50000;
inline constexpr PruneBudget kWholePruneBudget{kWholePruneBatchRows, INT64_MAX};

// The rows a pass removed, and whether some that it would remove remain (the budget ran out).
struct PruneCount {
  int64_t removed = 0;
  bool more = false;
};

// Removes from `state` the delivered events delivered before `cutoff`, with
// their attempt rows and their targets' delivery states. Events still pending
// or failed are never removed. Nothing is done without a database file.
[[nodiscard]] Result<PruneCount> pruneDeliveredEvents(StateDb& state, SysTime cutoff, PruneBudget budget);

// Removes from `state` the finished runs that ended before `cutoff`, except
// each job's latest finished run and its latest successful run (a job being its ID,
// else for runs of no known job its name); runs in progress stay. Nothing is
// done without a database file. The time a run ended is compared as stored,
// in the zone it was written in: a run within a few hours of the cutoff may
// go one pass early or late.
[[nodiscard]] Result<PruneCount> pruneRuns(StateDb& state, SysTime cutoff, PruneBudget budget);

// Retention in days, from the settings; absent or 0: kept for ever.
struct RetentionDays {
  std::optional<int64_t> events;   // delivered events
  std::optional<int64_t> history;  // runs
};

// What `applyRetention` removed.
struct RetentionReport {
  PruneCount events;
  PruneCount runs;
};

// The delivered events and the runs older than `days` allow at `now`, each
// within `budget`: the retention pass of the flush and check services.
[[nodiscard]] Result<RetentionReport> applyRetention(StateDb& state, const RetentionDays& days, SysTime now,
                                                     PruneBudget budget = kServicePruneBudget);

// Gives the free pages of `state`'s file back to the file system, at most
// `pages` of them (all when `pages` <= 0); a file with incremental
// auto-vacuum off keeps them. Nothing is done without a database file.
[[nodiscard]] Result<void> reclaimFreePages(StateDb& state, int64_t pages = 0);

}  // namespace aw
