/*
 * Exercises the store of event targets and of the subscriptions that name them, down to their JSON
 * form and the texts of delivery statuses. A subscription can be written only while its target
 * exists, and deleting a target takes its subscriptions along, so the tests insert targets first.
 * The store sets the creation and update times itself. Rows written with plain SQL show how values
 * that the store's own functions would not produce are read or refused.
 */
#include <gtest/gtest.h>

#include <thread>

#include "domain/event_target.hpp"
#include "domain/spool_event.hpp"
#include "store/errors.hpp"
#include "store/event_targets.hpp"
#include "store/state_db.hpp"
#include "support/builders.hpp"
#include "support/one_shot_db.hpp"
#include "support/temp_dir.hpp"

namespace {

using aw::EventSubscription;
using aw::EventTarget;
using awtest::OneShotDb;
using awtest::target;

// Names are passed on exactly as given, blanks included, because some tests depend on padded ones.
// Without types the subscription has an empty list, and the times are left to the store.
EventSubscription sub(const std::string& name, const std::string& targetName, std::vector<std::string> types = {}) {
  EventSubscription s;
  s.name = name;
  s.targetName = targetName;
  s.eventTypes = std::move(types);
  s.enabled = true;
  return s;
}

class EventTargetsStore : public ::testing::Test {
protected:
  awtest::TempDir tmp;
  std::string dbPath = tmp.path("state/acmewright.db");
  aw::StateDb db{dbPath};

  // Returns the names in the order the store lists them, so comparing the result checks the
  // sorting too.
  std::vector<std::string> targetNames() {
    auto list = aw::listEventTargets(db);
    EXPECT_TRUE(list);
    std::vector<std::string> out;
    for (const auto& t : list.value()) out.push_back(t.name);
    return out;
  }
  std::vector<std::string> subNames() {
    auto list = aw::listEventSubscriptions(db);
    EXPECT_TRUE(list);
    std::vector<std::string> out;
    for (const auto& s : list.value()) out.push_back(s.name);
    return out;
  }
  // Runs a whole script, so one string may hold several statements. It uses the connection of the
  // handle under test and bypasses the checks of the store's functions.
  void exec(const std::string& sql) {
    auto conn = db.conn();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(aw::execScript(**conn, sql.c_str()));
  }
};

using Names = std::vector<std::string>;

TEST_F(EventTargetsStore, EmptyStoreListsEmpty) {
  EXPECT_EQ(targetNames(), Names{});
  EXPECT_EQ(subNames(), Names{});
}

TEST_F(EventTargetsStore, TargetsRoundTripOrderedByName) {
  // Taken before the insert: had the store kept the year 2001 set below, the creation time would
  // lie before this moment and the check would fail.
  auto before = std::chrono::system_clock::now();
  EventTarget zeta = target("zeta");
  zeta.createdAt = aw::utcTime(*aw::parseRfc3339("2001-01-01T00:00:00Z"));  // ignored: the store stamps times
  ASSERT_TRUE(aw::insertEventTarget(db, zeta));
  ASSERT_TRUE(aw::insertEventTarget(db, target("alpha", {.enabled = false})));
  ASSERT_TRUE(aw::insertEventTarget(db, target("Mid")));
  // In byte order capitals come before small letters, so "Mid" precedes "alpha"; the insertion
  // order was zeta, alpha, Mid.
  EXPECT_EQ(targetNames(), (Names{"Mid", "alpha", "zeta"}));  // byte order, disabled included

  // The lookup trims the name it is given, so the padded text finds "zeta".
  auto got = aw::getEventTarget(OneShotDb(dbPath), "  zeta\t");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->url, zeta.url);
  EXPECT_EQ(got->producerId, zeta.producerId);
  EXPECT_EQ(got->secretFile, zeta.secretFile);
  EXPECT_TRUE(got->enabled);
  EXPECT_EQ(got->createdAt.offsetMinutes, 0);
  EXPECT_GE(got->createdAt.utc, std::chrono::time_point_cast<std::chrono::nanoseconds>(before));
  EXPECT_GE(got->updatedAt.utc, got->createdAt.utc);
  EXPECT_FALSE(aw::getEventTarget(db, "alpha")->enabled);

  // An update changes the four fields and updated_at, never name or created_at.
  EventTarget changed = *got;
  // The copy of the stored row keeps its name and times; only the four fields that an update may
  // change are altered.
  changed.url = "http://127.0.0.1:9/x";
  changed.producerId = "";
  changed.secretFile = "";
  changed.enabled = false;
  ASSERT_TRUE(aw::updateEventTarget(db, changed));
  auto after = aw::getEventTarget(db, "zeta");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->url, "http://127.0.0.1:9/x");
  EXPECT_EQ(after->producerId, "");
  EXPECT_FALSE(after->enabled);
  EXPECT_EQ(after->createdAt, got->createdAt);
  // Strictly later, so the stored times must be fine enough to tell two writes in quick succession
  // apart.
  EXPECT_GT(after->updatedAt.utc, got->updatedAt.utc);

  // JSON: every key in field order, none left out.
  std::string js = aw::indentJson(aw::eventTargetToJson(*after));
  // The comparison stops right before the creation time, whose value differs from run to run.
  EXPECT_TRUE(
      js.starts_with("{\n  \"name\": \"zeta\",\n  \"url\": \"http://127.0.0.1:9/x\",\n  \"producer_id\": \"\",\n  "
                     "\"secret_file\": \"\",\n  \"enabled\": false,\n  \"created_at\": \""))
      << js;
}

TEST_F(EventTargetsStore, TargetNotFoundAndDuplicates) {
  ASSERT_TRUE(aw::insertEventTarget(db, target("hook")));
  auto dup = aw::insertEventTarget(db, target("hook"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "UNIQUE constraint failed: event_targets.name");
  // A duplicate comes back as the plain database error and must not be taken for a missing target.
  EXPECT_FALSE(dup.error().is(aw::ErrEventTargetNotFound));

  auto missing = aw::getEventTarget(db, "nosuch");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(aw::ErrEventTargetNotFound));
  EXPECT_TRUE(missing.error().is(aw::ErrNoRows));
  EXPECT_EQ(missing.error().text(), "event target not found: sql: no rows in result set");
  // Updates match the name exactly, as passed: a padded name finds nothing.
  auto padded = aw::updateEventTarget(db, target(" hook"));
  ASSERT_FALSE(padded);
  EXPECT_TRUE(padded.error().is(aw::ErrEventTargetNotFound));
  auto gone = aw::deleteEventTarget(db, "nosuch");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(aw::ErrEventTargetNotFound));
}

TEST_F(EventTargetsStore, DeletingATargetTakesItsSubscriptionsInOneTransaction) {
  ASSERT_TRUE(aw::insertEventTarget(db, target("hook")));
  ASSERT_TRUE(aw::insertEventTarget(db, target("other")));
  // One subscription takes no types and the other names one: both must go with the target "hook",
  // whatever they select, while "c" belongs to another target and stays.
  ASSERT_TRUE(aw::insertEventSubscription(db, sub("a", "hook")));
  ASSERT_TRUE(aw::insertEventSubscription(db, sub("b", "hook", {"acmewright.job_failed"})));
  ASSERT_TRUE(aw::insertEventSubscription(db, sub("c", "other")));
  // Deleting trims the name, unlike updating, which takes it as it is.
  ASSERT_TRUE(aw::deleteEventTarget(db, " hook "));
  EXPECT_EQ(targetNames(), Names{"other"});
  EXPECT_EQ(subNames(), Names{"c"});

  // Subscriptions naming a target that is not there (written by hand) stay when the delete fails.
  exec("INSERT INTO event_subscriptions (name, target_name) VALUES ('orphan', 'ghost')");
  // The target row decides: since none is found, the subscriptions that name it must still be
  // there after the error.
  auto failed = aw::deleteEventTarget(db, "ghost");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(aw::ErrEventTargetNotFound));
  EXPECT_EQ(subNames(), (Names{"c", "orphan"}));
}

TEST_F(EventTargetsStore, SubscriptionsNeedAnExistingTarget) {
  ASSERT_TRUE(aw::insertEventTarget(db, target("off", {.enabled = false})));
  auto missing = aw::insertEventSubscription(db, sub("s", "nosuch"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(aw::ErrEventTargetNotFound));
  EXPECT_EQ(subNames(), Names{});

  // A disabled target will do, and the existence check trims its own copy only.
  ASSERT_TRUE(aw::insertEventSubscription(db, sub("s", " off ")));
  auto got = aw::getEventSubscription(db, " s ");
  ASSERT_TRUE(got);
  // The check for the target found "off" by a trimmed copy, but the name is stored with its
  // blanks.
  EXPECT_EQ(got->targetName, " off ");
  // No types reads back as an empty list, and the JSON below shows it as [] and not as null.
  EXPECT_EQ(got->eventTypes, Names{});
  std::string js = aw::indentJson(aw::eventSubscriptionToJson(*got));
  EXPECT_TRUE(
      js.starts_with("{\n  \"name\": \"s\",\n  \"target_name\": \" off \",\n  \"event_types\": [],\n  "
                     "\"enabled\": true,\n  \"created_at\": \""))
      << js;

  // The target exists, so this insert gets past the target check and fails only on the name of the
  // subscription.
  auto dup = aw::insertEventSubscription(db, sub("s", "off"));
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().text(), "UNIQUE constraint failed: event_subscriptions.name");

  // Update: the target check comes first, then the subscription's own existence.
  auto both = aw::updateEventSubscription(db, sub("nosuch", "nosuch"));
  // Neither the target nor the subscription exists here, so the kind of error reveals which check
  // runs first.
  ASSERT_FALSE(both);
  EXPECT_TRUE(both.error().is(aw::ErrEventTargetNotFound));
  auto noSub = aw::updateEventSubscription(db, sub("nosuch", "off"));
  ASSERT_FALSE(noSub);
  EXPECT_TRUE(noSub.error().is(aw::ErrEventSubscriptionNotFound));
  EXPECT_EQ(noSub.error().text(), "event subscription not found: sql: no rows in result set");

  auto before = *got;
  // The types are deliberately out of alphabetical order: they must come back as given, not
  // sorted.
  auto changed = sub("s", "off", {"b", "a"});
  changed.enabled = false;
  ASSERT_TRUE(aw::updateEventSubscription(db, changed));
  auto after = aw::getEventSubscription(db, "s");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->targetName, "off");
  EXPECT_EQ(after->eventTypes, (Names{"b", "a"}));
  EXPECT_FALSE(after->enabled);
  EXPECT_EQ(after->createdAt, before.createdAt);
  EXPECT_GT(after->updatedAt.utc, before.updatedAt.utc);

  auto del = aw::deleteEventSubscription(db, "nosuch");
  ASSERT_FALSE(del);
  EXPECT_TRUE(del.error().is(aw::ErrEventSubscriptionNotFound));
  ASSERT_TRUE(aw::deleteEventSubscription(db, "\ts "));
  EXPECT_EQ(subNames(), Names{});
}

TEST_F(EventTargetsStore, HandWrittenRows) {
  // The first target leaves out enabled and both times, so it shows that the column defaults are
  // readable and that a target is enabled by default.
  exec(
      "INSERT INTO event_targets (name, url) VALUES ('plain', 'https://x.example');"
      "INSERT INTO event_targets (name, url, enabled, created_at, updated_at) VALUES "
      "('two', 'https://x.example', 2, '2025-03-01 08:15:30', '2025-03-01T10:15:30.25+02:00');"
      "INSERT INTO event_subscriptions (name, target_name, event_types_json, enabled) VALUES "
      "('n', 'plain', 'null', 0);");
  auto two = aw::getEventTarget(db, "two");
  ASSERT_TRUE(two) << two.error().text();
  EXPECT_FALSE(two->enabled);  // only 1 is true
  // A stored time without a zone is read as UTC.
  EXPECT_EQ(aw::formatZonedTime(two->createdAt), "2025-03-01T08:15:30Z");
  // The offset is kept and not converted: the same instant in UTC would read 08:15:30.25.
  EXPECT_EQ(aw::formatZonedTime(two->updatedAt), "2025-03-01T10:15:30.25+02:00");
  auto plain = aw::getEventTarget(db, "plain");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->enabled);
  auto n = aw::getEventSubscription(db, "n");
  ASSERT_TRUE(n);
  // A JSON null in the column counts as no types, just like an empty list.
  EXPECT_EQ(n->eventTypes, Names{});
  EXPECT_FALSE(n->enabled);

  // Valid JSON but a number where a string belongs. The listing fails as a whole and quotes the
  // offending text.
  exec("UPDATE event_subscriptions SET event_types_json = '[1]'");
  auto bad = aw::listEventSubscriptions(db);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "JSON list \"[1]\": expected strings, got number");
  // There is no month 13. The other target is still readable, yet one bad time fails the entire
  // list.
  exec("UPDATE event_targets SET created_at = '2025-13-01' WHERE name = 'two'");
  auto badTime = aw::listEventTargets(db);
  ASSERT_FALSE(badTime);
  EXPECT_EQ(badTime.error().text(), "parsing time \"2025-13-01\" as \"YYYY-MM-DD HH:MM:SS\": invalid format");
}

TEST(DeliveryStatusText, RoundTrip) {
  // Turning each status into text and back must give the same status, or stored rows would change
  // their meaning when read.
  for (auto s : {aw::DeliveryStatus::Pending, aw::DeliveryStatus::Delivered, aw::DeliveryStatus::Failed}) {
    auto back = aw::parseDeliveryStatus(aw::deliveryStatusText(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(aw::deliveryStatusText(aw::DeliveryStatus::Delivered), "delivered");
  // Differs from the accepted text only in the capital letter, so the comparison must be exact.
  auto bad = aw::parseDeliveryStatus("Delivered");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unknown delivery status \"Delivered\"");
}

}  // namespace
