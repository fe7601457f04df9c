// Each target's own delivery state of the spooled events, the plan a flush
// follows, the flush over several targets, and the waits for another
// process's delivery or run.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "base/context.hpp"
#include "events/delivery.hpp"
#include "events/delivery_lock.hpp"
#include "events/producer.hpp"
#include "events/routing.hpp"
#include "run/runner.hpp"
#include "store/event_spool.hpp"
#include "store/event_targets.hpp"
#include "store/runs.hpp"
#include "store/state_db.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

const char* kFailed = "acmewright.job_failed";
const char* kRecovered = "acmewright.job_recovered";

// A fixed start plus some seconds, so that waits can be checked to the second without the real
// clock.
aw::SysTime at(int second) { return *aw::parseRfc3339("2025-03-01T08:00:00Z") + std::chrono::seconds(second); }

// The pending event of type `type` of run `runId` of job web, created `createdSecond` seconds after 08:00.
aw::SpoolEvent event(int runId, const std::string& type, int createdSecond) {
  return awtest::event(runId, {.type = type,
                               .message = "m",
                               .payload = "{\"run\":" + std::to_string(runId) + "}",
                               .createdAt = at(createdSecond)});
}

// The first wait after a failure and the longest one.
const aw::RetryDelays kDelays{60s, 3600s};

class TargetState : public ::testing::Test {
protected:
  awtest::TempDir tmp;
  aw::StateDb state{tmp.path("state/acmewright.db")};

  void spool(int runId, const std::string& type, int createdSecond) {
    ASSERT_TRUE(aw::insertEvent(state, event(runId, type, createdSecond)));
  }
  // Run IDs of what `route` may try at `now`, in the order it would.
  std::vector<int64_t> due(const aw::TargetRoute& route, aw::SysTime now, int64_t limit = 0) {
    auto events = aw::listEventsDueAtTarget(state, route, now, limit);
    EXPECT_TRUE(events) << events.error().text();
    std::vector<int64_t> ids;
    if (events)
      for (const auto& ev : *events) ids.push_back(ev.runId);
    return ids;
  }
  void mark(int runId, const std::string& target, aw::AttemptOutcome outcome, aw::SysTime when) {
    bool ok = outcome == aw::AttemptOutcome::Succeeded;
    auto r =
        aw::markEventAttempt(state, "acmewright-web-" + std::to_string(runId), outcome, ok ? 204 : 500,
                             ok ? "" : "event delivery failed: HTTP 500 ", aw::AttemptTarget{target, when, kDelays});
    ASSERT_TRUE(r) << r.error().text();
  }
};

// The flag takes every type whatever the list holds; without it only the listed types are taken,
// so an empty list takes nothing.
const aw::TargetRoute kEvery{"a", {true, {}}};
const aw::TargetRoute kFailures{"b", {false, {kFailed}}};

TEST_F(TargetState, EachTargetOwesWhatItTakesNeverTriedFirstThenOldest) {
  spool(1, kFailed, 1);
  spool(2, kRecovered, 2);
  spool(3, kFailed, 3);
  // Nothing is owed before a flush queues it.
  EXPECT_EQ(due(kEvery, at(10)), std::vector<int64_t>{});
  ASSERT_TRUE(aw::queueEventsForTargets(state, {kEvery, kFailures}));
  ASSERT_TRUE(aw::queueEventsForTargets(state, {kEvery, kFailures}));  // queuing twice changes nothing
  EXPECT_EQ(due(kEvery, at(10)), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(due(kFailures, at(10)), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(due(kEvery, at(10), 2), (std::vector<int64_t>{1, 2}));
  // The filter of the moment decides: a subscription that no longer takes a type takes nothing of it.
  EXPECT_EQ(due({"b", {false, {}}}, at(10)), std::vector<int64_t>{});

  // A failure at a makes 1 wait there a minute, behind what a never tried; b is not concerned.
  mark(1, "a", aw::AttemptOutcome::Failed, at(100));
  EXPECT_EQ(due(kEvery, at(159)), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(due(kEvery, at(160)), (std::vector<int64_t>{2, 3, 1}));
  EXPECT_EQ(due(kFailures, at(100)), (std::vector<int64_t>{1, 3}));

  // Delivered at b: b never owes it again, a still does, so the event is not delivered.
  mark(1, "b", aw::AttemptOutcome::Succeeded, at(101));
  EXPECT_EQ(aw::getEvent(state, "acmewright-web-1")->deliveryStatus, aw::DeliveryStatus::Failed);
  EXPECT_EQ(due(kFailures, at(200)), (std::vector<int64_t>{3}));
  ASSERT_TRUE(aw::queueEventsForTargets(state, {kEvery, kFailures}));
  EXPECT_EQ(due(kFailures, at(200)), (std::vector<int64_t>{3}));
  EXPECT_EQ(due(kEvery, at(200)), (std::vector<int64_t>{2, 3, 1}));

  // A target added later owes the undelivered events only.
  const aw::TargetRoute late{"c", {true, {}}};
  ASSERT_TRUE(aw::queueEventsForTargets(state, {late}));
  EXPECT_EQ(due(late, at(200)), (std::vector<int64_t>{2, 3}));

  // Deleting and purging take the targets' state with the events.
  ASSERT_TRUE(aw::deleteEvent(state, "acmewright-web-2"));
  EXPECT_EQ(due(kEvery, at(200)), (std::vector<int64_t>{3, 1}));
  ASSERT_TRUE(aw::purgeEvents(state, aw::PurgeScope::All));
  spool(2, kRecovered, 2);
  EXPECT_EQ(due(kEvery, at(200)), std::vector<int64_t>{});
}

TEST_F(TargetState, TheWaitAfterEachFailureDoublesUpToTheMost) {
  spool(1, kFailed, 1);
  ASSERT_TRUE(aw::queueEventsForTargets(state, {kEvery}));
  // The n-th failure at second t makes the event due again at t + min(60 * 2^(n-1), 3600).
  const int64_t waits[] = {60, 120, 240, 480, 960, 1920, 3600, 3600, 3600};
  int now = 1000;
  for (int64_t wait : waits) {
    SCOPED_TRACE(wait);
    mark(1, "a", aw::AttemptOutcome::Failed, at(now));
    // Checked one second before the end of the wait and at its end, so a wait off by a second
    // either way fails.
    EXPECT_EQ(due(kEvery, at(now + static_cast<int>(wait) - 1)), std::vector<int64_t>{});
    EXPECT_EQ(due(kEvery, at(now + static_cast<int>(wait))), std::vector<int64_t>{1});
    // The next failure falls on the very second the event came due, so waits add up without a gap.
    now += static_cast<int>(wait);
  }
  EXPECT_EQ(aw::getEvent(state, "acmewright-web-1")->attemptCount, 9);
  mark(1, "a", aw::AttemptOutcome::Succeeded, at(now));
  // A long time later it is still not due: a success ends the retries at this target for good.
  EXPECT_EQ(due(kEvery, at(now + 100000)), std::vector<int64_t>{});
}

// A failure recorded under a clock years ahead would otherwise hold the event
// back until that year: a wait beyond a day counts as due now.
TEST_F(TargetState, AWaitSetUnderAClockFarAheadIsDueNow) {
  spool(1, kFailed, 1);
  spool(2, kFailed, 2);
  ASSERT_TRUE(aw::queueEventsForTargets(state, {kEvery}));
  mark(1, "a", aw::AttemptOutcome::Failed, at(0) + std::chrono::years(75));
  mark(2, "a", aw::AttemptOutcome::Failed, at(100));
  EXPECT_EQ(due(kEvery, at(10)), std::vector<int64_t>{1});
  EXPECT_EQ(due(kEvery, at(160)), (std::vector<int64_t>{1, 2}));
}

TEST_F(TargetState, AnEventIsDeliveredOnlyWhenEveryTargetThatOwesItHasIt) {
  using aw::AttemptOutcome;
  using aw::DeliveryStatus;
  const aw::TargetRoute c{"c", {true, {}}};
  struct Step {
    std::string target;
    AttemptOutcome outcome;
    DeliveryStatus want;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
  } cases[] = {
      {"the failing target first",
       {{"a", AttemptOutcome::Failed, DeliveryStatus::Failed},
        {"b", AttemptOutcome::Succeeded, DeliveryStatus::Failed},
        {"c", AttemptOutcome::Succeeded, DeliveryStatus::Failed},
        {"a", AttemptOutcome::Succeeded, DeliveryStatus::Delivered}}},
      {"a target that owes it and was never tried",
       {{"a", AttemptOutcome::Succeeded, DeliveryStatus::Pending},
        {"b", AttemptOutcome::Succeeded, DeliveryStatus::Pending},
        {"c", AttemptOutcome::Succeeded, DeliveryStatus::Delivered}}},
      {"a failure where it was delivered already",
       {{"a", AttemptOutcome::Succeeded, DeliveryStatus::Pending},
        {"b", AttemptOutcome::Succeeded, DeliveryStatus::Pending},
        {"c", AttemptOutcome::Succeeded, DeliveryStatus::Delivered},
        {"b", AttemptOutcome::Failed, DeliveryStatus::Delivered}}},
  };
  int run = 0;
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    ++run;
    spool(run, kFailed, run);
    ASSERT_TRUE(aw::queueEventsForTargets(state, {kEvery, kFailures, c}));
    int second = 100;
    for (const auto& step : cs.steps) {
      mark(run, step.target, step.outcome, at(++second));
      auto ev = aw::getEvent(state, "acmewright-web-" + std::to_string(run));
      ASSERT_TRUE(ev) << ev.error().text();
      EXPECT_EQ(ev->deliveryStatus, step.want) << step.target;
      // The error of a target that still owes the event stays with it.
      if (cs.steps.front().outcome == AttemptOutcome::Failed && step.want != DeliveryStatus::Delivered) {
        EXPECT_EQ(ev->lastError, "event delivery failed: HTTP 500 ");
      }
      EXPECT_EQ(ev->deliveredAt.has_value(), step.want == DeliveryStatus::Delivered);
    }
  }
  // Pending listings and purges of delivered events follow.
  auto pending = aw::listEvents(state, aw::EventFilter::PendingOnly, 0);
  ASSERT_TRUE(pending);
  EXPECT_TRUE((*pending)->empty());
}

TEST_F(TargetState, DeletingATargetDeliversWhatTheOthersHave) {
  spool(1, kFailed, 1);
  spool(2, kRecovered, 2);
  ASSERT_TRUE(aw::insertEventTarget(state, awtest::target("a", {.url = "http://a/"})));
  ASSERT_TRUE(aw::insertEventTarget(state, awtest::target("b", {.url = "http://b/"})));
  ASSERT_TRUE(aw::queueEventsForTargets(state, {kEvery, kFailures}));
  mark(1, "a", aw::AttemptOutcome::Failed, at(100));
  mark(1, "b", aw::AttemptOutcome::Succeeded, at(100));
  mark(2, "a", aw::AttemptOutcome::Failed, at(100));
  ASSERT_EQ(aw::purgeEvents(state, aw::PurgeScope::DeliveredOnly), 0);

  ASSERT_TRUE(aw::deleteEventTarget(state, "a"));
  EXPECT_EQ(aw::getEvent(state, "acmewright-web-1")->deliveryStatus, aw::DeliveryStatus::Delivered);
  // Owed by nobody now, and delivered nowhere: it waits for the next target that takes it.
  EXPECT_EQ(aw::getEvent(state, "acmewright-web-2")->deliveryStatus, aw::DeliveryStatus::Failed);
  const aw::TargetRoute late{"c", {true, {}}};
  ASSERT_TRUE(aw::queueEventsForTargets(state, {late}));
  EXPECT_EQ(due(late, at(100)), std::vector<int64_t>{2});
  EXPECT_EQ(aw::purgeEvents(state, aw::PurgeScope::DeliveredOnly), 1);
}

// An empty list of types stands for every type here, unlike an empty filter list in a TargetRoute,
// where the flag decides.
aw::EventSubscription subscription(const std::string& name, const std::string& targetName, Strings types,
                                   bool enabled = true) {
  aw::EventSubscription s;
  s.name = name;
  s.targetName = targetName;
  s.eventTypes = std::move(types);
  s.enabled = enabled;
  return s;
}

TEST(DeliveryPlan, EachTakenTargetOnceWithTheTypesItsSubscriptionsTake) {
  const awtest::TargetOptions plain{.url = "u", .producerId = "p", .secretFile = "s"};
  std::vector<aw::EventTarget> targets{
      awtest::target("a", plain), awtest::target("b", plain),
      awtest::target("off", {.url = "u", .producerId = "p", .secretFile = "s", .enabled = false})};
  struct Case {
    std::string name;
    std::vector<aw::EventSubscription> subs;
    std::vector<std::pair<std::string, aw::EventTypeFilter>> want;
  } cases[] = {
      {"nothing subscribed", {}, {}},
      {"disabled subscription, disabled or missing target",
       {subscription("1", "a", {}, false), subscription("2", "off", {}), subscription("3", "gone", {})},
       {}},
      {"types of several subscriptions join",
       {subscription("1", "b", {kFailed}), subscription("2", "a", {kRecovered}), subscription("3", "b", {kRecovered}),
        subscription("4", "b", {kFailed})},
       {{"b", {false, {kFailed, kRecovered}}}, {"a", {false, {kRecovered}}}}},
      {"a subscription without types takes every type",
       {subscription("1", "a", {kFailed}), subscription("2", "a", {})},
       {{"a", {true, {kFailed}}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = aw::deliveryPlan(targets, c.subs);
    ASSERT_EQ(plan.size(), c.want.size());
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].target.name, c.want[i].first);
      EXPECT_EQ(plan[i].filter.everyType, c.want[i].second.everyType);
      EXPECT_EQ(plan[i].filter.types, c.want[i].second.types);
    }
  }
}

// An HTTP client that answers each URL as told: a status, or no answer at all.
class ScriptedDoer final : public aw::HttpDoer {
public:
  std::map<std::string, int> statusOf;  // URL -> status; a URL not listed gets no answer
  std::vector<std::string> urls;        // every request's URL, in order
  std::vector<std::string> sent;        // every request as "URL body", in order

  aw::Result<aw::HttpResponse> doRequest(const aw::HttpRequest& req) override {
    urls.push_back(req.url);
    sent.push_back(req.url + " " + req.body);
    auto it = statusOf.find(req.url);
    if (it == statusOf.end()) return aw::fail("http post: Operation timed out after 20000 milliseconds");
    return aw::HttpResponse{it->second, ""};
  }
  [[nodiscard]] size_t count(const std::string& url) const {
    return static_cast<size_t>(std::count(urls.begin(), urls.end(), url));
  }
};

class Flush : public ::testing::Test {
protected:
  awtest::TempDir tmp;
  aw::StateDb state{tmp.path("state/acmewright.db")};
  ScriptedDoer doer;
  std::ostringstream warn;

  void addRoute(const std::string& name, const std::string& secretFile = "") {
    ASSERT_TRUE(aw::insertEventTarget(
        state, awtest::target(name, {.url = "http://" + name + "/",
                                     .producerId = "p",
                                     .secretFile = secretFile.empty() ? tmp.path(name + ".secret") : secretFile})));
    ASSERT_TRUE(aw::insertEventSubscription(state, subscription("to-" + name, name, {})));
  }
  aw::Result<aw::DeliveryCounts> flush(int64_t limit = 0) {
    return aw::deliverPendingEvents({state, doer, warn}, limit);
  }
};

TEST_F(Flush, ATargetThatDoesNotAnswerIsTriedOnceAndOthersGetTheirTurn) {
  addRoute("a");  // no answer
  addRoute("b");
  addRoute("c");
  doer.statusOf = {{"http://b/", 204}, {"http://c/", 500}};
  for (int run = 1; run <= 5; ++run) ASSERT_TRUE(aw::insertEvent(state, event(run, kFailed, run)));

  auto counts = flush(3);
  ASSERT_TRUE(counts) << counts.error().text();
  // a: one attempt; b: its three; c answers (with an error): its three.
  EXPECT_EQ(*counts, (aw::DeliveryCounts{3, 4}));
  EXPECT_EQ(doer.count("http://a/"), 1u);
  EXPECT_EQ(doer.count("http://b/"), 3u);
  EXPECT_EQ(doer.count("http://c/"), 3u);
  EXPECT_EQ(warn.str(),
            "WARN: event target a gave no answer (http post: Operation timed out after 20000 "
            "milliseconds); its other 2 event(s) wait for the next flush\n");

  // The next flush: a tries one it never tried, b finishes, c waits for its failures to come due.
  warn.str("");
  counts = flush(3);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (aw::DeliveryCounts{2, 3}));
  EXPECT_EQ(doer.count("http://a/"), 2u);
  EXPECT_EQ(doer.count("http://b/"), 5u);
  EXPECT_EQ(doer.count("http://c/"), 5u);
  EXPECT_EQ(doer.urls[7], "http://a/");
}

TEST_F(Flush, AnErrorOfOneTargetLeavesTheOthersTheirTurnAndIsReturned) {
  // Reading a directory as the secret file fails, in contrast to a missing file, so the error
  // arises before any request to a is made.
  ASSERT_EQ(::mkdir(tmp.path("dir").c_str(), 0700), 0);
  addRoute("a", tmp.path("dir"));  // a directory as its secret file: an error
  addRoute("b");
  doer.statusOf = {{"http://a/", 204}, {"http://b/", 204}};
  ASSERT_TRUE(aw::insertEvent(state, event(1, kFailed, 1)));
  auto counts = flush();
  // The delivery to b went through, yet the result is the error of a, so the counts of such a
  // flush are not returned.
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().text(), "read event secret: read " + tmp.path("dir") + ": is a directory");
  EXPECT_EQ(doer.urls, Strings{"http://b/"});

  // Without a database file there is nothing to do, and none is made.
  aw::StateDb none(tmp.path("none/acmewright.db"));
  auto nothing = aw::deliverPendingEvents({none, doer, warn}, 0);
  ASSERT_TRUE(nothing);
  EXPECT_EQ(*nothing, (aw::DeliveryCounts{0, 0}));
  // A mode of -1 means that the path does not exist: not even the parent directory of the database
  // was made.
  EXPECT_EQ(awtest::fileMode(tmp.path("none")), -1);
}

TEST_F(Flush, ASpoolThatCannotRecordGetsNothingMoreSentAndNothingSentAgainAtOnce) {
  addRoute("a");
  addRoute("b");
  doer.statusOf = {{"http://a/", 204}, {"http://b/", 204}};
  ASSERT_TRUE(aw::insertEvent(state, event(1, kFailed, 1)));
  ASSERT_TRUE(aw::insertEvent(state, event(2, kFailed, 2)));
  auto conn = state.conn();
  ASSERT_TRUE(conn) << conn.error().text();

  // The outcome cannot be recorded: the flush stops after the request whose
  // success it cannot learn, and the next one does not send that event again.
  ASSERT_TRUE(aw::execute(**conn,
                          "CREATE TRIGGER no_outcomes BEFORE UPDATE ON events "
                          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
  auto counts = flush();
  ASSERT_FALSE(counts);
  EXPECT_TRUE(counts.error().is(aw::ErrAttemptNotRecorded));
  EXPECT_EQ(counts.error().text(), "database or disk is full");
  EXPECT_EQ(doer.sent, Strings{"http://a/ {\"run\":1}"});
  counts = flush();
  ASSERT_FALSE(counts);
  EXPECT_EQ(doer.sent, (Strings{"http://a/ {\"run\":1}", "http://a/ {\"run\":2}"}));

  // Not even the attempt can be counted: nothing is sent.
  ASSERT_TRUE(aw::execute(**conn,
                          "CREATE TRIGGER no_claims BEFORE UPDATE ON event_target_deliveries "
                          "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END"));
  counts = flush();
  ASSERT_FALSE(counts);
  EXPECT_TRUE(counts.error().is(aw::ErrAttemptNotRecorded));
  EXPECT_EQ(counts.error().text(), "record delivery attempt for event acmewright-web-1: database or disk is full");
  EXPECT_EQ(doer.sent.size(), 2u);
  EXPECT_EQ(warn.str(), "");
}

TEST_F(Flush, ASecretFileThatFailsHereIsNamedAsTheReasonNotAnAnswer) {
  tmp.write("plain", "a file, not a directory");
  tmp.write("shared.secret", "0123456789abcdef\n", 0644);
  struct Case {
    std::string name, secretFile, want;
  } cases[] = {
      {"cannot be created", tmp.path("plain/a.secret"),
       "WARN: event target t: secret file cannot be created (stat " + tmp.path("plain/a.secret") +
           ": not a directory); its other 1 event(s) wait for the next flush\n"},
      {"cannot be used", tmp.path("shared.secret"),
       "WARN: event target t: secret file cannot be used (read event secret: " + tmp.path("shared.secret") +
           ": file is readable by group or others (mode 0644)); its other 1 event(s) wait for the next flush\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    aw::StateDb fresh(tmp.path(c.name + "/acmewright.db"));
    ASSERT_TRUE(aw::insertEventTarget(
        fresh, awtest::target("t", {.url = "http://t/", .producerId = "p", .secretFile = c.secretFile})));
    ASSERT_TRUE(aw::insertEventSubscription(fresh, subscription("to-t", "t", {})));
    ASSERT_TRUE(aw::insertEvent(fresh, event(1, kFailed, 1)));
    ASSERT_TRUE(aw::insertEvent(fresh, event(2, kFailed, 2)));
    warn.str("");
    auto counts = aw::deliverPendingEvents({fresh, doer, warn}, 0);
    ASSERT_TRUE(counts) << counts.error().text();
    EXPECT_EQ(*counts, (aw::DeliveryCounts{0, 1}));
    EXPECT_EQ(warn.str(), c.want);
  }
  EXPECT_TRUE(doer.urls.empty());
}

TEST(DeliveryLock, OneHolderAtATime) {
  awtest::TempDir tmp;
  std::string db = tmp.path("state/acmewright.db");
  // The result has two levels: the outer one tells whether locking worked at all, the inner one
  // whether the lock was obtained. A busy lock is a success with an empty inner value.
  auto first = aw::acquireDeliveryLock(db, 0ms);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(*first);
  EXPECT_EQ(awtest::fileMode(db + ".flush.lock"), 0600);
  auto started = std::chrono::steady_clock::now();
  auto second = aw::acquireDeliveryLock(db, 200ms);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  // The second caller has to use up its whole wait before giving up, measured on the steady clock
  // so that a change of the system time does not matter.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
  // Letting go of the held value frees the lock, so the third caller gets it without waiting.
  first->reset();
  auto third = aw::acquireDeliveryLock(db, 0ms);
  ASSERT_TRUE(third);
  EXPECT_TRUE(*third);
}

// A runner whose pauses only move its own clock forward.
struct WaitingRunner {
  explicit WaitingRunner(const awtest::TempDir& tmp, int64_t waitSeconds) {
    settings.lockFile = tmp.path("run/acmewright.lock");
    settings.lockWaitSeconds = waitSeconds;
  }
  aw::Runner make() {
    return aw::Runner(
        settings, aw::StateDb(""), {},
        {.wait = {.sleep = [this](const aw::Context& ctx, std::chrono::nanoseconds d) -> aw::Result<void> {
                    if (auto e = ctx.err()) return aw::fail(*e);
                    pauses.push_back(d);
                    now += d;
                    return {};
                  },
                  .monotonicNow = [this] { return now; },
                  .cancel = cancel}});
  }
  aw::RunSettings settings;
  std::chrono::steady_clock::time_point now{};
  std::vector<std::chrono::nanoseconds> pauses;
  aw::Context cancel;
};

TEST(LockWaiting, WaitsUpToTheSettingThenGivesUp) {
  awtest::TempDir tmp;
  WaitingRunner other(tmp, 0);
  // The runner is a temporary, gone at the end of this statement; the lock stays with the returned
  // value until it is released below.
  auto held = other.make().lock();
  ASSERT_TRUE(held);

  for (int64_t seconds : {0, 1, 3}) {
    SCOPED_TRACE(seconds);
    WaitingRunner w(tmp, seconds);
    int waits = 0;
    auto got = w.make().lockWaiting([&] { ++waits; });
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().is(aw::errLockAlreadyHeld));
    // The callback reports the start of waiting, once however many pauses follow, and is not
    // called when the setting allows no wait.
    EXPECT_EQ(waits, seconds > 0 ? 1 : 0);
    // Four tries to the second: a setting of 1 gives 4 pauses, 3 gives 12 and 0 gives none.
    EXPECT_EQ(w.pauses.size(), static_cast<size_t>(seconds * 4));
    for (auto p : w.pauses) EXPECT_EQ(p, aw::kLockRetryPause);
  }

  // An ended context ends the wait with its error.
  WaitingRunner w(tmp, 900);
  // Cancelled before the runner is made, so the wait ends at its first pause instead of using its
  // 900 seconds.
  w.cancel.cancel();
  auto got = w.make().lockWaiting([] {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "context canceled");

  // Released while a runner waits: it takes the lock.
  WaitingRunner late(tmp, 900);
  aw::Runner r = late.make();
  int waits = 0;
  auto taken = r.lockWaiting([&] {
    ++waits;
    // The callback runs after the first failed try, so freeing the lock here lets a later try of
    // the same wait succeed.
    held->release();
  });
  EXPECT_TRUE(taken) << taken.error().text();
  EXPECT_EQ(waits, 1);
}

TEST(InterruptedRuns, RunsLeftInProgressAreFinishedOnceWithTheirEvent) {
  awtest::TempDir tmp;
  aw::StateDb state(tmp.path("state/acmewright.db"));
  aw::JobState run;
  run.jobName = "web";
  run.action = aw::LegoAction::Renew;
  run.provider = aw::Provider::Http;
  run.domains = Strings{"web.example.org"};
  run.startedAt = aw::utcTime(at(0));
  auto left = aw::startJobRun(state, run);
  auto done = aw::startJobRun(state, run);
  ASSERT_TRUE(left && done);
  run.runId = *done;
  run.finishedAt = aw::utcTime(at(5));
  run.success = true;
  ASSERT_TRUE(aw::finishJobRun(state, run));

  // A failing spool undoes the whole step.
  auto spoolFull = [](const aw::JobState&) -> aw::Result<void> { return aw::fail("spool full"); };
  auto failing = aw::finishRunsLeftInProgress(state, aw::utcTime(at(60)), "interrupted", spoolFull);
  ASSERT_FALSE(failing);
  EXPECT_EQ(aw::readJobRunById(state, *left)->error, "run in progress");

  std::vector<int64_t> spooled;
  auto finished = aw::finishRunsLeftInProgress(state, aw::utcTime(at(60)), "interrupted",
                                               [&](const aw::JobState& r) -> aw::Result<void> {
                                                 spooled.push_back(r.runId);
                                                 return {};
                                               });
  ASSERT_TRUE(finished) << finished.error().text();
  ASSERT_EQ(finished->size(), 1u);
  EXPECT_EQ(spooled, std::vector<int64_t>{*left});
  auto row = aw::readJobRunById(state, *left);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->success);
  EXPECT_EQ(row->error, "interrupted");
  EXPECT_EQ(row->finishedAt.utc, at(60));
  EXPECT_EQ(row->durationSeconds, 0);
  EXPECT_EQ(aw::readJobRunById(state, *done)->error, "");

  auto again = aw::finishRunsLeftInProgress(state, aw::utcTime(at(70)), "interrupted",
                                            [&](const aw::JobState&) -> aw::Result<void> { return aw::fail("no"); });
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

}  // namespace
