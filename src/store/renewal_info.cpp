/*
 * Maps renewal information records to rows of `renewal_info` and back. Both readers select the
 * same column list and decode it with one scan function, and the writer binds its values in that
 * same order. Reads go through `existing()` and treat a null database as no records; the write
 * uses `conn()`. Absent times travel as SQL NULL in both directions.
 */
#include "store/renewal_info.hpp"

#include "store/sqlite.hpp"

namespace aw {

namespace {

// The order is a contract: `scanRenewalInfo` reads these by index 0 to 10, and `saveRenewalInfo`
// binds eleven values in the same order. A new column needs all three changed, and one more
// placeholder.
constexpr std::string_view kColumns =
    "job_id, sha256, cert_id, offered, window_start, window_end, chosen_at, explanation_url, fetched_at, "
    "next_fetch_at, error";

std::optional<std::string> timeText(const std::optional<SysTime>& t) {
  if (!t) return std::nullopt;
  return formatTime(*t);
}

// NULL gives an empty optional, but text that does not parse is an error, not a missing time.
Result<std::optional<SysTime>> readTime(const Scanner& row, int col) {
  if (row.isNull(col)) return std::optional<SysTime>{};
  TRY_ASSIGN(SysTime t, parseStoredTime(row.text(col)));
  return std::optional<SysTime>(t);
}

Result<RenewalInfoRecord> scanRenewalInfo(const Scanner& row) {
  RenewalInfoRecord r;
  r.jobId = row.i64(0);
  r.sha256 = row.text(1);
  r.certId = row.text(2);
  r.offered = row.i64(3) == 1;
  TRY_ASSIGN(auto start, readTime(row, 4));
  TRY_ASSIGN(auto end, readTime(row, 5));
  // A window needs both ends; a row with only one of them reads as having no window.
  if (start && end) r.window = RenewalWindow{*start, *end};
  TRY_ASSIGN(r.chosenAt, readTime(row, 6));
  r.explanationUrl = row.text(7);
  TRY_ASSIGN(r.fetchedAt, readTime(row, 8));
  TRY_ASSIGN(r.nextFetchAt, readTime(row, 9));
  r.error = row.text(10);
  return r;
}

}  // namespace

Result<std::map<int64_t, RenewalInfoRecord>> readRenewalInfos(StateDb& state) {
  std::map<int64_t, RenewalInfoRecord> out;
  TRY_ASSIGN(const Database* db, state.existing());
  if (!db) return out;
  TRY_ASSIGN(auto st, prepare(*db, fmt::format("SELECT {} FROM renewal_info", kColumns)));
  TRY_ASSIGN(auto rows, queryRows(st, scanRenewalInfo));
  for (auto& r : rows) out.emplace(r.jobId, std::move(r));
  return out;
}

Result<std::optional<RenewalInfoRecord>> readRenewalInfo(StateDb& state, int64_t jobId) {
  TRY_ASSIGN(const Database* db, state.existing());
  if (!db) return std::optional<RenewalInfoRecord>{};
  TRY_ASSIGN(auto st, prepare(*db, fmt::format("SELECT {} FROM renewal_info WHERE job_id = ?", kColumns), jobId));
  TRY_ASSIGN(bool has, st.step());
  if (!has) return std::optional<RenewalInfoRecord>{};
  TRY_ASSIGN(RenewalInfoRecord r, scanRenewalInfo(Scanner(st, true)));
  return std::optional<RenewalInfoRecord>(std::move(r));
}

Result<void> saveRenewalInfo(StateDb& state, const RenewalInfoRecord& r) {
  TRY_ASSIGN(const Database* db, state.conn());
  // Without a window both stay empty, so both columns are written as NULL and read back as no
  // window.
  std::optional<SysTime> start, end;
  if (r.window) {
    start = r.window->start;
    end = r.window->end;
  }
  return execute(
      *db, fmt::format("INSERT OR REPLACE INTO renewal_info ({}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", kColumns),
      r.jobId, r.sha256, r.certId, r.offered, timeText(start), timeText(end), timeText(r.chosenAt), r.explanationUrl,
      timeText(r.fetchedAt), timeText(r.nextFetchAt), r.error);
}

}  // namespace aw
