#include <gtest/gtest.h>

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

}  // namespace
