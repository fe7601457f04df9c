#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "base/error.hpp"
#include "store/errors.hpp"

namespace aw {

// A blob value to bind.
struct Blob {
  std::span<const unsigned char> bytes;
};

class Statement;

// One open SQLite connection; closed by the destructor. Move-only. It keeps
// the statements it prepares (up to a few dozen distinct texts), so that a
// command that runs the same statement many times, an import, parses it once.
// The handle and that cache live apart from the `Database` itself, so that a
// statement or transaction taken from it stays valid when the `Database` is
// moved (a `StateDb` moves into the session or the run that uses it); neither
// may outlive the connection.
class Database {
public:
  Database() = default;
  // Takes ownership of the handle `db` (nullptr for none).
  explicit Database(sqlite3* db);
  Database(Database&&) noexcept = default;
  Database& operator=(Database&&) noexcept = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database() = default;

  [[nodiscard]] sqlite3* get() const { return m_conn ? m_conn->db : nullptr; }
  // The connection's last error as an `Error`.
  [[nodiscard]] Error lastError() const;
  // Rows changed by the last statement.
  [[nodiscard]] int64_t changes() const { return sqlite3_changes64(get()); }
  // Row ID of the last insert.
  [[nodiscard]] int64_t lastInsertRowId() const { return sqlite3_last_insert_rowid(get()); }

private:
  friend Result<Statement> prepareStatement(const Database& db, std::string_view sql);
  struct CachedStatement {
    sqlite3_stmt* st;
    bool inUse;
  };
  // The handle with the statements it keeps, finalized and closed together.
  struct Connection {
    explicit Connection(sqlite3* handle) : db(handle) {}
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    sqlite3* db;
    // Node-based, so that a statement's `inUse` stays where it is as the map grows.
    std::unordered_map<std::string, CachedStatement> cache;
  };

  std::unique_ptr<Connection> m_conn;
};

// A prepared statement; finalized by the destructor, or reset and handed back
// to its connection's cache when it came from there. Move-only.
class Statement {
public:
  // The statement `st` of `db`; `cachedInUse` is the cache's mark when `st` belongs to the cache.
  Statement(const Database& db, sqlite3_stmt* st, bool* cachedInUse = nullptr)
      : m_db(db.get()), m_st(st), m_cachedInUse(cachedInUse) {}
  Statement(Statement&& o) noexcept
      : m_db(o.m_db), m_st(std::exchange(o.m_st, nullptr)), m_cachedInUse(std::exchange(o.m_cachedInUse, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds one value to parameter `i` (1-based).
  [[nodiscard]] Result<void> bind(int i, int64_t v);
  [[nodiscard]] Result<void> bind(int i, int v) { return bind(i, static_cast<int64_t>(v)); }
  [[nodiscard]] Result<void> bind(int i, bool v) { return bind(i, static_cast<int64_t>(v ? 1 : 0)); }
  [[nodiscard]] Result<void> bind(int i, std::string_view v);
  [[nodiscard]] Result<void> bind(int i, const std::string& v) { return bind(i, std::string_view(v)); }
  [[nodiscard]] Result<void> bind(int i, const char* v) { return bind(i, std::string_view(v)); }
  [[nodiscard]] Result<void> bind(int i, Blob v);
  [[nodiscard]] Result<void> bind(int i, std::nullopt_t);
  template <class T>
  [[nodiscard]] Result<void> bind(int i, const std::optional<T>& v) {
    if (!v) return bind(i, std::nullopt);
    return bind(i, *v);
  }

  // Advances to the next row: true when a row is ready, false when done.
  [[nodiscard]] Result<bool> step();
  // Runs a statement that returns no rows to completion.
  [[nodiscard]] Result<void> exec();

  [[nodiscard]] int64_t columnInt(int col) const { return sqlite3_column_int64(m_st, col); }
  [[nodiscard]] std::string columnText(int col) const;
  // The text of `col` in SQLite's own buffer, valid until the next step or reset.
  [[nodiscard]] std::string_view columnView(int col) const;
  [[nodiscard]] std::vector<unsigned char> columnBlob(int col) const;
  [[nodiscard]] bool columnIsNull(int col) const { return sqlite3_column_type(m_st, col) == SQLITE_NULL; }

private:
  sqlite3* m_db;  // the connection's handle, for its error texts; it stays put when the `Database` moves
  sqlite3_stmt* m_st;
  bool* m_cachedInUse;  // the cache's mark, when the statement belongs to the cache
};

// Prepares `sql` on `db`; a failure names the statement by its first words:
// "prepare "SELECT run_id, job_id, …": no such column: x".
[[nodiscard]] Result<Statement> prepareStatement(const Database& db, std::string_view sql);

// Prepares `sql` on `db` and binds `args` in order.
template <class... Args>
[[nodiscard]] Result<Statement> prepare(const Database& db, std::string_view sql, const Args&... args) {
  TRY_ASSIGN(Statement st, prepareStatement(db, sql));
  int i = 0;
  Result<void> r;
  ((r = r ? st.bind(++i, args) : r), ...);
  if (!r) return fail(std::move(r).error());
  return st;
}

// Runs `sql` with `args` bound, expecting no rows.
template <class... Args>
[[nodiscard]] Result<void> execute(const Database& db, std::string_view sql, const Args&... args) {
  TRY_ASSIGN(Statement st, prepare(db, sql, args...));
  return st.exec();
}

// Runs a script of several statements without parameters.
[[nodiscard]] Result<void> execScript(const Database& db, const char* sql);

// The row-reader view of a statement: the current row of a cursor, or the
// result of a single-row lookup, which reports `ErrNoRows` when nothing matched.
class Scanner {
public:
  // View of `st`; `hasRow` says whether a row is current.
  Scanner(const Statement& st, bool hasRow) : m_st(st), m_hasRow(hasRow) {}
  // Fails with `ErrNoRows` when there is no current row.
  [[nodiscard]] Result<void> ready() const;
  [[nodiscard]] int64_t i64(int col) const { return m_st.columnInt(col); }
  [[nodiscard]] std::string text(int col) const { return m_st.columnText(col); }
  // The text of `col` in SQLite's own buffer, valid until the next step or reset.
  [[nodiscard]] std::string_view view(int col) const { return m_st.columnView(col); }
  [[nodiscard]] std::vector<unsigned char> blob(int col) const { return m_st.columnBlob(col); }
  [[nodiscard]] bool isNull(int col) const { return m_st.columnIsNull(col); }

private:
  const Statement& m_st;
  bool m_hasRow;
};

// Steps `st` once and reads the row with `read` (a single-row lookup).
template <class F>
[[nodiscard]] auto queryRow(Statement& st, F read) -> decltype(read(std::declval<const Scanner&>())) {
  TRY_ASSIGN(bool has, st.step());
  return read(Scanner(st, has));
}

// `queryRow`, with "no row" reported as `notFound(sentinel)`.
template <class F>
[[nodiscard]] auto queryOne(Statement& st, F read, const Sentinel& sentinel)
    -> decltype(read(std::declval<const Scanner&>())) {
  auto v = queryRow(st, read);
  if (!v && v.error().is(ErrNoRows)) return fail(notFound(sentinel));
  return v;
}

// Reads every row of `st` with `read` into a list; the first failure ends it.
template <class F>
[[nodiscard]] auto queryRows(Statement& st, F read)
    -> Result<std::vector<typename decltype(read(std::declval<const Scanner&>()))::value_type>> {
  std::vector<typename decltype(read(std::declval<const Scanner&>()))::value_type> out;
  for (;;) {
    TRY_ASSIGN(bool has, st.step());
    if (!has) break;
    TRY_ASSIGN(auto v, read(Scanner(st, true)));
    out.push_back(std::move(v));
  }
  return out;
}

// A transaction that rolls back unless `commit` succeeds. Move-only.
class Transaction {
public:
  // Begins an immediate transaction on `db`, or a savepoint inside the one already open.
  [[nodiscard]] static Result<Transaction> begin(const Database& db);
  Transaction(Transaction&& o) noexcept : m_db(std::exchange(o.m_db, nullptr)), m_nested(o.m_nested) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  // Commits; after a failure the destructor rolls back.
  [[nodiscard]] Result<void> commit();

private:
  Transaction(sqlite3* db, bool nested) : m_db(db), m_nested(nested) {}
  sqlite3* m_db;  // the connection's handle; nullptr once finished
  bool m_nested;
};

}  // namespace aw
