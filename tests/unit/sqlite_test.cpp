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

}  // namespace
