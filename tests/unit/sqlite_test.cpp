#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "store/sqlite.hpp"
#include "store/state_db.hpp"
#include "support/temp_dir.hpp"

namespace {

std::string names(const aw::Database& db) {
  auto st = aw::prepare(db, "SELECT group_concat(name, ',') FROM (SELECT name FROM t ORDER BY name)");
  EXPECT_TRUE(st);
  EXPECT_TRUE(*st->step());
  return st->columnText(0);
}

// A transaction begun inside another is a savepoint of it, so that a store
// operation with its own transaction can run inside a larger one (an import).
TEST(Transaction, NestsAsASavepointOfTheOpenTransaction) {
  awtest::TempDir dir;
  auto db = aw::openStateDb(dir.path("t.db"));
  ASSERT_TRUE(db) << db.error().text();
  ASSERT_TRUE(aw::execScript(*db, "CREATE TABLE t (name TEXT)"));
  {
    auto outer = aw::Transaction::begin(*db);
    ASSERT_TRUE(outer) << outer.error().text();
    ASSERT_TRUE(aw::execute(*db, "INSERT INTO t VALUES ('a')"));
    {
      auto kept = aw::Transaction::begin(*db);
      ASSERT_TRUE(kept) << kept.error().text();
      ASSERT_TRUE(aw::execute(*db, "INSERT INTO t VALUES ('b')"));
      ASSERT_TRUE(kept->commit());
    }
    {
      auto dropped = aw::Transaction::begin(*db);
      ASSERT_TRUE(dropped);
      ASSERT_TRUE(aw::execute(*db, "INSERT INTO t VALUES ('c')"));
      // Dropped without commit: only its own insert is undone.
    }
    EXPECT_EQ(names(*db), "a,b");
    ASSERT_TRUE(outer->commit());
  }
  EXPECT_EQ(names(*db), "a,b");
  {
    auto outer = aw::Transaction::begin(*db);
    ASSERT_TRUE(outer);
    ASSERT_TRUE(aw::execute(*db, "INSERT INTO t VALUES ('d')"));
    auto inner = aw::Transaction::begin(*db);
    ASSERT_TRUE(inner);
    ASSERT_TRUE(aw::execute(*db, "INSERT INTO t VALUES ('e')"));
    ASSERT_TRUE(inner->commit());
    // The outer one is dropped: the released savepoint goes with it.
  }
  EXPECT_EQ(names(*db), "a,b");
}

// A connection keeps the statements it prepares: the same text prepared again
// while in use is a statement of its own, and one handed back is reset with
// its values unbound before it is handed out again.
TEST(StatementCache, ReusesOnlyStatementsThatAreNoLongerInUse) {
  awtest::TempDir dir;
  auto db = aw::openStateDb(dir.path("t.db"));
  ASSERT_TRUE(db) << db.error().text();
  ASSERT_TRUE(aw::execScript(*db, "CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1), (2), (3)"));
  const char* sql = "SELECT n FROM t WHERE n >= COALESCE(?, 0) ORDER BY n";
  std::vector<int64_t> pairs;
  {
    auto outer = aw::prepare(*db, sql, int64_t{2});
    ASSERT_TRUE(outer);
    for (;;) {
      auto has = outer->step();
      ASSERT_TRUE(has);
      if (!*has) break;
      // The same text, nested: its own cursor and its own value.
      auto inner = aw::prepare(*db, sql, int64_t{3});
      ASSERT_TRUE(inner);
      ASSERT_TRUE(*inner->step());
      pairs.push_back(outer->columnInt(0) * 10 + inner->columnInt(0));
    }
  }
  EXPECT_EQ(pairs, (std::vector<int64_t>{23, 33}));
  {
    // The cached one, left in the middle of its rows with a value bound.
    auto half = aw::prepare(*db, sql, int64_t{2});
    ASSERT_TRUE(half && *half->step());
    EXPECT_EQ(half->columnInt(0), 2);
  }
  // Reused without binding: the earlier value is gone (NULL) and it starts again from the first row.
  auto again = aw::prepareStatement(*db, sql);
  ASSERT_TRUE(again);
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->columnInt(0), 1);
}

// A statement that cannot be prepared is named by its first words, its white
// space shown as single blanks and cut after a word at 40 characters, quoted
// with escapes; SQLite's own message follows unchanged.
TEST(Prepare, ErrorsNameTheStatementByItsFirstWords) {
  awtest::TempDir dir;
  auto db = aw::openStateDb(dir.path("t.db"));
  ASSERT_TRUE(db) << db.error().text();
  ASSERT_TRUE(aw::execScript(*db, "CREATE TABLE t (name TEXT)"));
  const std::string longWord(45, 'w');
  struct Case {
    std::string sql;
    std::string err;
  } cases[] = {
      {"SELECT x FROM t", R"(prepare "SELECT x FROM t": no such column: x)"},
      // Exactly 40 characters of whole words, then the rest left out.
      {"\n    SELECT run_id,\n           job_id, job_name, action, provider FROM t\n",
       R"(prepare "SELECT run_id, job_id, job_name, action, …": no such column: run_id)"},
      {longWord + " FROM t", "prepare \"" + longWord.substr(0, 40) + "…\": near \"" + longWord + "\": syntax error"},
      {"SELECT [a\x01"
       "b] FROM t WHERE name = '\"'",
       R"(prepare "SELECT [a\x01b] FROM t WHERE name = '\"'": no such column: a)"
       "\x01"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    auto st = aw::prepareStatement(*db, c.sql);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.err);
  }
}

// Statements and transactions taken from a state database keep working when
// the `StateDb` holding the connection moves (into a session or a run) and the
// one it moved from is gone: their errors are the connection's own, the
// transaction still commits, and a cached statement handed back after the move
// is handed out again by the new owner.
TEST(StateDb, StatementsAndTransactionsOutliveAMoveOfTheirStateDb) {
  awtest::TempDir dir;
  auto first = std::make_unique<aw::StateDb>(dir.path("t.db"));
  std::optional<aw::StateDb> moved;  // declared first: every statement goes before the connection
  auto conn = first->conn();
  ASSERT_TRUE(conn) << conn.error().text();
  ASSERT_TRUE(aw::execScript(**conn, "CREATE TABLE t (name TEXT UNIQUE)"));
  const char* sql = "INSERT INTO t VALUES (?)";
  auto tx = aw::Transaction::begin(**conn);
  ASSERT_TRUE(tx) << tx.error().text();
  auto insert = aw::prepare(**conn, sql, "a");
  auto duplicate = aw::prepare(**conn, sql, "a");
  auto unbound = aw::prepareStatement(**conn, "SELECT ?");
  ASSERT_TRUE(insert && duplicate && unbound);

  moved.emplace(std::move(*first));
  first.reset();

  ASSERT_TRUE(insert->exec());
  auto refused = duplicate->exec();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "UNIQUE constraint failed: t.name");
  auto bad = unbound->bind(2, "b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "column index out of range");
  ASSERT_TRUE(tx->commit());
  { aw::Statement handedBack = std::move(*insert); }
  auto again = moved->conn();
  ASSERT_TRUE(again) << again.error().text();
  auto reused = aw::prepare(**again, sql, "b");
  ASSERT_TRUE(reused) << reused.error().text();
  ASSERT_TRUE(reused->exec());
  EXPECT_EQ(names(**again), "a,b");
}

}  // namespace
