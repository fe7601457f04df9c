/*
 * Keeps what a lego program said of itself in the `lego_answers` table, with one statement per
 * call. A lookup that finds no row is a normal result, nullopt, while database failures come back
 * as errors.
 */
#include "store/lego_answers.hpp"

namespace aw {

Result<std::optional<StoredLegoAnswer>> findLegoAnswer(StateDb& state, const LegoFileKey& key) {
  TRY_ASSIGN(const Database* conn, state.conn());
  // All five key columns must match: a file rewritten at the same path with only another mtime_ns
  // already misses.
  TRY_ASSIGN(auto st, prepare(*conn,
                              "SELECT version, version_error, family, source, help_error FROM lego_answers "
                              "WHERE path = ? AND device = ? AND inode = ? AND size = ? AND mtime_ns = ?",
                              key.path, key.device, key.inode, key.size, key.mtimeNs));
  TRY_ASSIGN(bool has, st.step());
  if (!has) return std::optional<StoredLegoAnswer>{};
  // Filled by position, so the SELECT list must keep the order of the struct's members.
  return std::optional<StoredLegoAnswer>(
      StoredLegoAnswer{st.columnText(0), st.columnText(1), st.columnText(2), st.columnText(3), st.columnText(4)});
}

Result<void> rememberLegoAnswer(StateDb& state, const LegoFileKey& key, const StoredLegoAnswer& answer) {
  TRY_ASSIGN(const Database* conn, state.conn());
  // Ten values are bound for eleven columns; SQLite itself supplies asked_at, in UTC.
  return execute(*conn,
                 "INSERT OR REPLACE INTO lego_answers (path, device, inode, size, mtime_ns, version, version_error, "
                 "family, source, help_error, asked_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                 "strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))",
                 key.path, key.device, key.inode, key.size, key.mtimeNs, answer.version, answer.versionError,
                 answer.family, answer.source, answer.helpError);
}

}  // namespace aw
