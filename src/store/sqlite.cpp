#include "store/sqlite.hpp"

#include <cctype>
#include <cerrno>

#include "store/errors.hpp"

namespace aw {

namespace {

// The cause SQLite's "disk I/O error" leaves out, when the system told it:
// on a full disk the shared-memory file of WAL mode is what fails to grow
// first, before any write of the database itself.
std::string ioCause(sqlite3* db) {
  if (!db || (sqlite3_extended_errcode(db) & 0xff) != SQLITE_IOERR) return "";
  int code = sqlite3_extended_errcode(db), sys = sqlite3_system_errno(db);
  bool shm = code == SQLITE_IOERR_SHMOPEN || code == SQLITE_IOERR_SHMSIZE || code == SQLITE_IOERR_SHMMAP;
  if (sys != ENOSPC) return "";
  return shm ? " (no space left for the state database's shared-memory file)" : " (no space left on device)";
}

// The last error of the connection `db` as an `Error`.
Error errorOf(sqlite3* db) {
  if (!db) return Error("database is not open");
  return Error(sqlite3_errmsg(db) + ioCause(db));
}

Result<void> check(sqlite3* db, int rc) {
  if (rc == SQLITE_OK) return {};
  return fail(errorOf(db));
}

// Runs the parameterless statements `sql` on the connection `db`.
Result<void> execOn(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &msg);
  if (rc == SQLITE_OK) return {};
  Error e((msg ? msg : sqlite3_errstr(rc)) + ioCause(db));
  sqlite3_free(msg);
  return fail(std::move(e));
}

// The first words of the statement `sql` for an error that names it, its
// white space shown as single blanks: "SELECT run_id, job_id, …".
std::string statementHead(std::string_view sql) {
  constexpr size_t kMaxHead = 40;
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  std::string head;
  size_t i = 0;
  for (;;) {
    while (i < sql.size() && blank(sql[i])) ++i;
    if (i == sql.size()) return head;
    size_t end = i;
    while (end < sql.size() && !blank(sql[end])) ++end;
    std::string_view word = sql.substr(i, end - i);
    size_t length = head.empty() ? word.size() : head.size() + 1 + word.size();
    // Later words are left out whole; only a first word longer than the head is cut.
    if (length > kMaxHead) return head.empty() ? fmt::format("{}…", word.substr(0, kMaxHead)) : head + " …";
    if (!head.empty()) head += ' ';
    head += word;
    i = end;
  }
}

}  // namespace

Database::Database(sqlite3* db) : m_conn(db ? std::make_unique<Connection>(db) : nullptr) {}

Database::Connection::~Connection() {
  for (auto& [sql, cached] : cache) sqlite3_finalize(cached.st);
  sqlite3_close_v2(db);
}

Error Database::lastError() const { return errorOf(get()); }

Statement::~Statement() {
  if (!m_st) return;
  if (!m_cachedInUse) {
    sqlite3_finalize(m_st);
    return;
  }
  // Ends the statement's read or write as finalizing would, and frees its bound values.
  sqlite3_reset(m_st);
  // A reset alone keeps the bindings, and the next user of this text would inherit them.
  sqlite3_clear_bindings(m_st);
  *m_cachedInUse = false;
}

Result<void> Statement::bind(int i, int64_t v) { return check(m_db, sqlite3_bind_int64(m_st, i, v)); }

Result<void> Statement::bind(int i, std::string_view v) {
  return check(m_db, sqlite3_bind_text64(m_st, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int i, Blob v) {
  // A zero-length blob must still bind as a blob, not NULL.
  static const unsigned char kEmpty = 0;
  const void* p = v.bytes.empty() ? &kEmpty : v.bytes.data();
  return check(m_db, sqlite3_bind_blob64(m_st, i, p, v.bytes.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind(int i, std::nullopt_t) { return check(m_db, sqlite3_bind_null(m_st, i)); }

Result<bool> Statement::step() {
  int rc = sqlite3_step(m_st);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(errorOf(m_db));
}

Result<void> Statement::exec() {
  for (;;) {
    TRY_ASSIGN(bool row, step());
    if (!row) return {};
  }
}

std::string_view Statement::columnView(int col) const {
  // The text is fetched before its length because the fetch may convert the value to UTF-8, which
  // changes the byte count.
  const unsigned char* p = sqlite3_column_text(m_st, col);
  int n = sqlite3_column_bytes(m_st, col);
  if (!p) return {};
  return {reinterpret_cast<const char*>(p), static_cast<size_t>(n)};
}

std::string Statement::columnText(int col) const { return std::string(columnView(col)); }

std::vector<unsigned char> Statement::columnBlob(int col) const {
  const void* p = sqlite3_column_blob(m_st, col);
  int n = sqlite3_column_bytes(m_st, col);
  // SQL NULL and a zero-length blob both become an empty vector; `columnIsNull` tells them apart.
  if (!p || n <= 0) return {};
  auto* b = static_cast<const unsigned char*>(p);
  return std::vector<unsigned char>(b, b + n);
}

Result<Statement> prepareStatement(const Database& db, std::string_view sql) {
  // Every statement text in the program is a constant, so the cache stays
  // small; the bound is there in case one ever is not.
  constexpr size_t kMaxCached = 64;
  if (!db.m_conn) return fail(db.lastError());
  auto& cache = db.m_conn->cache;
  auto it = cache.find(std::string(sql));
  if (it != cache.end() && !it->second.inUse) {
    it->second.inUse = true;
    return Statement(db, it->second.st, &it->second.inUse);
  }
  sqlite3_stmt* st = nullptr;
  bool keep = it == cache.end() && cache.size() < kMaxCached;
  int rc = sqlite3_prepare_v3(db.get(), sql.data(), static_cast<int>(sql.size()), keep ? SQLITE_PREPARE_PERSISTENT : 0,
                              &st, nullptr);
  if (rc != SQLITE_OK) {
    if (st) sqlite3_finalize(st);
    // SQLite's message ("no such column: x") does not say which of the program's statements it is about.
    return failWrap(db.lastError(), "prepare {}", quote(statementHead(sql)));
  }
  // An empty text prepares no statement: nothing to keep.
  if (!keep || !st) return Statement(db, st);
  auto [pos, added] = cache.emplace(std::string(sql), Database::CachedStatement{st, true});
  return Statement(db, st, &pos->second.inUse);
}

Result<void> execScript(const Database& db, const char* sql) { return execOn(db.get(), sql); }

Result<void> Scanner::ready() const {
  if (!m_hasRow) return fail(Error(ErrNoRows));
  return {};
}

Result<Transaction> Transaction::begin(const Database& db) {
  // Inside an open transaction a savepoint nests, so that an operation with a
  // transaction of its own can be part of a larger one.
  bool nested = sqlite3_get_autocommit(db.get()) == 0;
  TRY(execScript(db, nested ? "SAVEPOINT nested" : "BEGIN IMMEDIATE"));
  return Transaction(db.get(), nested);
}

Transaction::~Transaction() {
  if (!m_db) return;
  if (m_nested) (void)execOn(m_db, "ROLLBACK TO nested; RELEASE nested");
  else (void)execOn(m_db, "ROLLBACK");
}

Result<void> Transaction::commit() {
  if (!m_db) return fail("transaction already finished");
  TRY(execOn(m_db, m_nested ? "RELEASE nested" : "COMMIT"));
  m_db = nullptr;
  return {};
}

}  // namespace aw
