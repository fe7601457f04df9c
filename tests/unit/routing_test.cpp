/*
 * Checks which targets an event is sent to, and how a reference typed as text finds a stored
 * event. Routing goes from the event type through the subscriptions to the targets they name, and
 * yields whole target records in the order of the subscriptions, without repeats. The matching
 * rule is tested alone first, then together with the enabled flags and missing targets. The
 * reference tests use a real database in a temporary directory, because the answer depends on
 * which runs and IDs are stored.
 */
#include <gtest/gtest.h>

#include "events/certificate_event.hpp"
#include "events/routing.hpp"
#include "store/errors.hpp"
#include "store/event_spool.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"

namespace {

using aw::EventSubscription;
using aw::EventTarget;
using awtest::target;

// Subscriptions refer to targets by name, so `targetName` may name a target that is not there; one
// case below relies on that.
EventSubscription sub(const std::string& name, const std::string& targetName, std::vector<std::string> types,
                      bool enabled = true) {
  EventSubscription s;
  s.name = name;
  s.targetName = targetName;
  s.eventTypes = std::move(types);
  s.enabled = enabled;
  return s;
}

const char* kFailed = "acmewright.job_failed";
const char* kRecovered = "acmewright.job_recovered";

TEST(Routing, SubscriptionMatchesExactTypesOrEveryTypeWhenEmpty) {
  struct Case {
    std::vector<std::string> types;
    std::string eventType;
    bool matches;
  };
  // Types are compared as whole strings with their case. A prefix such as "acmewright.job_" or a
  // pattern such as "acmewright.*" matches nothing, and taking every type is written as an empty
  // list.
  const std::vector<Case> cases{
      {{}, kFailed, true},
      {{}, "anything.at.all", true},
      {{kFailed}, kFailed, true},
      {{kRecovered, kFailed}, kFailed, true},
      {{kFailed}, kRecovered, false},
      {{"ACMEWRIGHT.JOB_FAILED"}, kFailed, false},
      {{"acmewright.job_"}, kFailed, false},
      {{"acmewright.*"}, kFailed, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aw::subscriptionMatchesEvent(sub("s", "t", c.types), c.eventType), c.matches)
        << c.eventType << " against " << c.types.size() << " types";
  }
  // The enabled flag is routing's business, not matching's.
  EXPECT_TRUE(aw::subscriptionMatchesEvent(sub("s", "t", {}, false), kFailed));
}

TEST(Routing, RoutesForEvent) {
  struct Case {
    std::string name;
    std::vector<EventTarget> targets;
    std::vector<EventSubscription> subs;
    std::string eventType;
    std::vector<std::string> routes;  // target names in order
  };
  // A target is taken at its first enabled, matching subscription, and later ones for it add
  // nothing. In the ordering case x takes gamma, y takes alpha, z names gamma again and zz does
  // not match, so the result is gamma, alpha, whatever the order of the targets. A subscription
  // that is disabled, does not match or leads to no usable target is passed over without ending
  // the search.
  const std::vector<Case> cases{
      {.name = "nothing configured", .eventType = kFailed, .routes = {}},
      {.name = "target without subscription", .targets = {target("hook")}, .eventType = kFailed, .routes = {}},
      {.name = "all-types and matching subscription take one target once",
       .targets = {target("hook")},
       .subs = {sub("a-all", "hook", {}), sub("b-failures", "hook", {kFailed})},
       .eventType = kFailed,
       .routes = {"hook"}},
      {.name = "non-matching type",
       .targets = {target("hook")},
       .subs = {sub("s", "hook", {kFailed})},
       .eventType = kRecovered,
       .routes = {}},
      {.name = "empty type list takes every type",
       .targets = {target("hook")},
       .subs = {sub("s", "hook", {})},
       .eventType = kRecovered,
       .routes = {"hook"}},
      {.name = "types are case-sensitive",
       .targets = {target("hook")},
       .subs = {sub("s", "hook", {"ACMEWRIGHT.JOB_FAILED"})},
       .eventType = kFailed,
       .routes = {}},
      {.name = "disabled subscription",
       .targets = {target("hook")},
       .subs = {sub("s", "hook", {}, false)},
       .eventType = kFailed,
       .routes = {}},
      {.name = "disabled target",
       .targets = {target("hook", {.enabled = false})},
       .subs = {sub("s", "hook", {})},
       .eventType = kFailed,
       .routes = {}},
      {.name = "missing target",
       .targets = {target("hook")},
       .subs = {sub("s", "nosuch", {})},
       .eventType = kFailed,
       .routes = {}},
      {.name = "a disabled first subscription does not block a later one",
       .targets = {target("hook")},
       .subs = {sub("a", "hook", {}, false), sub("b", "hook", {kFailed})},
       .eventType = kFailed,
       .routes = {"hook"}},
      {.name = "a non-matching first subscription does not block a later one",
       .targets = {target("hook")},
       .subs = {sub("a", "hook", {kRecovered}), sub("b", "hook", {})},
       .eventType = kFailed,
       .routes = {"hook"}},
      {.name = "a subscription to a disabled target marks nothing",
       .targets = {target("hook", {.enabled = false}), target("other")},
       .subs = {sub("a", "hook", {}), sub("b", "other", {})},
       .eventType = kFailed,
       .routes = {"other"}},
      {.name = "targets in the order of their first subscription",
       .targets = {target("alpha"), target("beta"), target("gamma")},
       .subs = {sub("x", "gamma", {}), sub("y", "alpha", {kFailed}), sub("z", "gamma", {kFailed}),
                sub("zz", "beta", {kRecovered})},
       .eventType = kFailed,
       .routes = {"gamma", "alpha"}},
      {.name = "certificate events go where their types are subscribed",
       .targets = {target("ops"), target("all"), target("runs")},
       .subs = {sub("x", "ops", {aw::kEventCertificateExpiring, aw::kEventCertificateExpired}), sub("y", "all", {}),
                sub("z", "runs", {kFailed})},
       .eventType = aw::kEventCertificateExpired,
       .routes = {"ops", "all"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto routes = aw::deliveryRoutesForEvent(c.targets, c.subs, c.eventType);
    std::vector<std::string> names;
    for (const auto& t : routes) names.push_back(t.name);
    // Comparing the whole list checks order and repeats as well as membership.
    EXPECT_EQ(names, c.routes);
    for (const auto& t : routes) {
      // The target is looked up again by name in the input, so the names within one case must be
      // unique for the comparison to mean anything.
      auto it =
          std::find_if(c.targets.begin(), c.targets.end(), [&](const EventTarget& x) { return x.name == t.name; });
      ASSERT_NE(it, c.targets.end());
      EXPECT_EQ(t, *it);  // the whole target record, for the producer
    }
  }
}

// Gives a test its own spool database. `tmp` must stay declared before `state`: the path is built
// from it, and members are destroyed in reverse order, so the database object goes before its
// directory.
class EventRefs : public ::testing::Test {
protected:
  awtest::TempDir tmp;
  aw::StateDb state{tmp.path("state/acmewright.db")};

  // `createdAt` must be valid RFC 3339 text, as the parsed value is used without a check. The
  // fields not set here keep their defaults, and lookups by reference need just the ID, the run
  // number and the time.
  void insert(const std::string& id, int64_t runId, const std::string& createdAt) {
    aw::SpoolEvent ev;
    ev.eventId = id;
    ev.jobName = "web";
    ev.runId = runId;
    ev.eventType = kFailed;
    ev.payload = "{}";
    ev.createdAt = *aw::parseRfc3339(createdAt);
    ASSERT_TRUE(aw::insertEvent(state, ev));
  }
  // Folds the three outcomes into one string to compare. Any error other than ErrEventNotFound
  // keeps its own text, so a database failure cannot pass for an expected "not found".
  std::string resolved(const std::string& ref) {
    auto ev = aw::resolveEventRef(state, ref);
    if (!ev) return ev.error().is(aw::ErrEventNotFound) ? "not found" : "error: " + ev.error().text();
    return ev->eventId;
  }
};

TEST_F(EventRefs, RunIdFirstThenEventId) {
  // Run 42 has two events an hour apart, so that a run number must choose between them. The IDs
  // "7", "0" and "-5" belong to runs 1, 2 and 3, so a result shows whether the text was read as a
  // run or as an ID.
  insert("acmewright-web-42", 42, "2025-03-01T08:00:00Z");
  insert("acmewright-web-42-again", 42, "2025-03-01T09:00:00Z");
  insert("7", 1, "2025-03-01T10:00:00Z");  // an event whose ID reads as a number
  insert("0", 2, "2025-03-01T10:00:01Z");
  insert("-5", 3, "2025-03-01T10:00:02Z");
  insert("acmewright-web-9", 9, "2025-03-01T10:00:03Z");
  // A positive number is looked up as a run first, and the trimmed text is tried as an event ID
  // only if that finds nothing. So "1" gives the event of run 1, while "7" falls through to the
  // ID. The 20-digit number is above 9223372036854775807, the largest 64-bit run number, and must
  // end as "not found" rather than as an error.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"42", "acmewright-web-42-again"},     // the newest event of run 42
      {" 42\t", "acmewright-web-42-again"},  // trimmed before anything else
      {"+9", "acmewright-web-9"},            // a sign is allowed
      {"7", "7"},                            // run 7 has no event: the text is tried as an ID
      {"0", "0"},                            // 0 is never a run ID
      {"-5", "-5"},                          // nor is a negative number
      {"1", "7"},                            // run 1's event happens to be called "7"
      {"  acmewright-web-42  ", "acmewright-web-42"},
      {"ACMEWRIGHT-WEB-42", "not found"},  // event IDs match exactly
      {"nosuch", "not found"},
      {"", "not found"},
      {"   ", "not found"},
      {"99999999999999999999", "not found"},  // out of range: only an ID
  };
  // The reference is printed in quotes because some cases differ only in blanks.
  for (const auto& [ref, want] : cases) EXPECT_EQ(resolved(ref), want) << "reference \"" << ref << "\"";
}

}  // namespace
