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
  const std::vector<Case> cases{
      {"nothing configured", {}, {}, kFailed, {}},
      {"target without subscription", {target("hook")}, {}, kFailed, {}},
      {"all-types and matching subscription take one target once",
       {target("hook")},
       {sub("a-all", "hook", {}), sub("b-failures", "hook", {kFailed})},
       kFailed,
       {"hook"}},
      {"non-matching type", {target("hook")}, {sub("s", "hook", {kFailed})}, kRecovered, {}},
      {"empty type list takes every type", {target("hook")}, {sub("s", "hook", {})}, kRecovered, {"hook"}},
      {"types are case-sensitive", {target("hook")}, {sub("s", "hook", {"ACMEWRIGHT.JOB_FAILED"})}, kFailed, {}},
      {"disabled subscription", {target("hook")}, {sub("s", "hook", {}, false)}, kFailed, {}},
      {"disabled target", {target("hook", {.enabled = false})}, {sub("s", "hook", {})}, kFailed, {}},
      {"missing target", {target("hook")}, {sub("s", "nosuch", {})}, kFailed, {}},
      {"a disabled first subscription does not block a later one",
       {target("hook")},
       {sub("a", "hook", {}, false), sub("b", "hook", {kFailed})},
       kFailed,
       {"hook"}},
      {"a non-matching first subscription does not block a later one",
       {target("hook")},
       {sub("a", "hook", {kRecovered}), sub("b", "hook", {})},
       kFailed,
       {"hook"}},
      {"a subscription to a disabled target marks nothing",
       {target("hook", {.enabled = false}), target("other")},
       {sub("a", "hook", {}), sub("b", "other", {})},
       kFailed,
       {"other"}},
      {"targets in the order of their first subscription",
       {target("alpha"), target("beta"), target("gamma")},
       {sub("x", "gamma", {}), sub("y", "alpha", {kFailed}), sub("z", "gamma", {kFailed}), sub("zz", "beta", {kRecovered})},
       kFailed,
       {"gamma", "alpha"}},
      {"certificate events go where their types are subscribed",
       {target("ops"), target("all"), target("runs")},
       {sub("x", "ops", {aw::kEventCertificateExpiring, aw::kEventCertificateExpired}), sub("y", "all", {}),
        sub("z", "runs", {kFailed})},
       aw::kEventCertificateExpired,
       {"ops", "all"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto routes = aw::deliveryRoutesForEvent(c.targets, c.subs, c.eventType);
    std::vector<std::string> names;
    for (const auto& t : routes) names.push_back(t.name);
    EXPECT_EQ(names, c.routes);
    for (const auto& t : routes) {
      auto it = std::find_if(c.targets.begin(), c.targets.end(), [&](const EventTarget& x) { return x.name == t.name; });
      ASSERT_NE(it, c.targets.end());
      EXPECT_EQ(t, *it);  // the whole target record, for the producer
    }
  }
}

class EventRefs : public ::testing::Test {
protected:
  awtest::TempDir tmp;
  aw::StateDb state{tmp.path("state/acmewright.db")};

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
  std::string resolved(const std::string& ref) {
    auto ev = aw::resolveEventRef(state, ref);
    if (!ev) return ev.error().is(aw::ErrEventNotFound) ? "not found" : "error: " + ev.error().text();
    return ev->eventId;
  }
};

TEST_F(EventRefs, RunIdFirstThenEventId) {
  insert("acmewright-web-42", 42, "2025-03-01T08:00:00Z");
  insert("acmewright-web-42-again", 42, "2025-03-01T09:00:00Z");
  insert("7", 1, "2025-03-01T10:00:00Z");  // an event whose ID reads as a number
  insert("0", 2, "2025-03-01T10:00:01Z");
  insert("-5", 3, "2025-03-01T10:00:02Z");
  insert("acmewright-web-9", 9, "2025-03-01T10:00:03Z");
  const std::vector<std::pair<std::string, std::string>> cases{
      {"42", "acmewright-web-42-again"},            // the newest event of run 42
      {" 42\t", "acmewright-web-42-again"},         // trimmed before anything else
      {"+9", "acmewright-web-9"},                   // a sign is allowed
      {"7", "7"},                                   // run 7 has no event: the text is tried as an ID
      {"0", "0"},                                   // 0 is never a run ID
      {"-5", "-5"},                                 // nor is a negative number
      {"1", "7"},                                   // run 1's event happens to be called "7"
      {"  acmewright-web-42  ", "acmewright-web-42"},
      {"ACMEWRIGHT-WEB-42", "not found"},           // event IDs match exactly
      {"nosuch", "not found"},
      {"", "not found"},
      {"   ", "not found"},
      {"99999999999999999999", "not found"},        // out of range: only an ID
  };
  for (const auto& [ref, want] : cases) EXPECT_EQ(resolved(ref), want) << "reference \"" << ref << "\"";
}

}  // namespace
