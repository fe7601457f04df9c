// How `events flush` and `events retry` choose what to send: an event reaches
// a live target whatever is queued ahead of it, a target that does not answer
// costs one time-out per flush, and two deliveries never send one event twice.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

#include "cli/sandbox.hpp"
#include "store/event_spool.hpp"
#include "store/state_db.hpp"
#include "support/builders.hpp"
#include "support/receiver.hpp"

namespace awtest {
namespace {

using namespace std::chrono_literals;

const char* kFailed = "acmewright.job_failed";
const char* kRecovered = "acmewright.job_recovered";
const char* kSucceeded = "acmewright.job_succeeded";

std::string payloadOf(int runId, const std::string& type) {
  return R"({"event_type":")" + type + R"(","producer_event_id":"acmewright-web-)" + std::to_string(runId) + R"("})";
}

// Spools the pending events of runs `first`..`last` of job web, of `type`, one second apart in that order.
void spool(const Sandbox& sb, int first, int last, const std::string& type) {
  aw::StateDb db(sb.statePath());
  for (int run = first; run <= last; ++run) {
    ASSERT_TRUE(aw::insertEvent(db, event(run, {.type = type,
                                                .message = "m",
                                                .payload = payloadOf(run, type),
                                                .createdAt = kEventTime + std::chrono::seconds(run)})));
  }
}

// Adds target `name` posting to `url` and its subscription "to-<name>" for `types` (every type when empty).
void route(const Sandbox& sb, const std::string& name, const std::string& url, std::vector<std::string> types = {}) {
  expectOK(sb.run({"events", "targets", "add", name, "--url", url, "--producer-id", "acmewright-" + name,
                   "--secret-file", sb.path(name + ".secret")}));
  std::vector<std::string> args{"events", "subscriptions", "add", "to-" + name, "--target", name};
  for (const auto& t : types) args.insert(args.end(), {"--event-type", t});
  expectOK(sb.run(args));
}

// Delivery status and attempt count of each spooled event, by run ID.
std::map<int, std::pair<std::string, int>> spoolState(const Sandbox& sb) {
  auto r = sb.run({"events", "list", "--json", "--limit", "1000"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<int, std::pair<std::string, int>> out;
  for (const auto& ev : aw::json::parse(r.out))
    out[ev["run_id"].get<int>()] = {ev["delivery_status"].get<std::string>(), ev["attempt_count"].get<int>()};
  return out;
}

TEST(EventsFlush, UnroutableAndDeadTargetEventsDoNotStarveALiveOne) {
  Sandbox sb;
  Receiver live(sb.dir(), {.secretFile = sb.path("live.secret")});
  Receiver dead(sb.dir());
  route(sb, "live", live.url("/ok"), {kFailed});
  route(sb, "dead", dead.url("/hang"), {kRecovered});
  spool(sb, 1, 30, kSucceeded);   // no subscription takes these
  spool(sb, 31, 40, kRecovered);  // for a target that never answers
  spool(sb, 41, 41, kFailed);     // for the live target, behind all of them

  auto started = std::chrono::steady_clock::now();
  auto r = sb.run({"events", "flush"});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(r.status, 0);
  expectFlushOutput(r.out, "delivered 1 event(s), failed 1 event(s)\n", 1);
  EXPECT_TRUE(r.err.starts_with("WARN: event target dead gave no answer (http post: Operation timed out after "))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("); its other 9 event(s) wait for the next flush\n")) << r.err;
  // One time-out of 20 s, not ten.
  EXPECT_LT(took, 40s);

  auto reqs = live.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].body, payloadOf(41, kFailed));
  EXPECT_EQ(reqs[0].verified, true);
  EXPECT_TRUE(pythonVerifies(sb.dir(), sb.path("live.secret"), reqs[0].header("X-QX-Timestamp").value_or(""),
                             reqs[0].body, reqs[0].header("X-QX-Signature").value_or("")));
  EXPECT_EQ(dead.requests().size(), 1u);

  auto state = spoolState(sb);
  EXPECT_EQ(state[41], (std::pair<std::string, int>{"delivered", 1}));
  EXPECT_EQ(state[31], (std::pair<std::string, int>{"failed", 1}));
  for (int run : {1, 30, 32, 40}) EXPECT_EQ(state[run], (std::pair<std::string, int>{"pending", 0})) << run;

  // A subscription added later takes the waiting events; a disabled target is left alone.
  expectOK(sb.run({"events", "targets", "update", "dead", "--enabled=false"}));
  expectOK(
      sb.run({"events", "subscriptions", "add", "to-live-success", "--target", "live", "--event-type", kSucceeded}));
  // --limit caps a target's events; without it a flush takes all it can in its time.
  expectOK(sb.run({"events", "flush", "--limit", "25"}), "delivered 25 event(s), failed 0 event(s)\n");
  expectOK(sb.run({"events", "flush"}), "delivered 5 event(s), failed 0 event(s)\n");
  expectOK(sb.run({"events", "flush"}), "delivered 0 event(s), failed 0 event(s)\n");
  std::set<std::string> bodies;
  for (const auto& q : live.requests()) bodies.insert(q.body);
  EXPECT_EQ(bodies.size(), 31u);
  EXPECT_EQ(live.requests().size(), 31u);
  EXPECT_EQ(dead.requests().size(), 1u);
}

TEST(EventsFlush, TwoFlushesAtOnceSendEveryEventExactlyOnce) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Sandbox sb;
    Receiver rx(sb.dir());
    route(sb, "hook", rx.url("/ok"));
    spool(sb, 1, 200, kFailed);
    auto first = sb.start({"events", "flush", "--limit", "500"});
    auto second = sb.start({"events", "flush", "--limit", "500"});
    auto r1 = first->wait();
    auto r2 = second->wait();
    EXPECT_EQ(r1.status, 0) << r1.err;
    EXPECT_EQ(r2.status, 0) << r2.err;
    EXPECT_EQ(r1.err + r2.err, "");
    // Whichever came second found nothing left, or gave up waiting for the first.
    std::set<std::string> outs{r1.out, r2.out};
    EXPECT_TRUE(outs.count("delivered 200 event(s), failed 0 event(s)\n")) << r1.out << r2.out;

    std::map<std::string, int> received;
    for (const auto& q : rx.requests()) ++received[q.body];
    EXPECT_EQ(received.size(), 200u);
    for (const auto& [body, n] : received) EXPECT_EQ(n, 1) << body;
  }
}

TEST(EventsFlush, RetryWaitsForARunningDeliveryAndAFlushWithoutTargetsDoesNothing) {
  Sandbox sb;
  Receiver rx(sb.dir());
  spool(sb, 1, 1, kFailed);
  // No target: nothing printed, nothing made, whatever is spooled.
  expectOK(sb.run({"events", "flush"}));
  route(sb, "hook", rx.url("/ok"));
  expectOK(sb.run({"events", "subscriptions", "update", "to-hook", "--enabled=false"}));
  expectOK(sb.run({"events", "flush"}));
  EXPECT_EQ(fileMode(sb.path("hook.secret")), -1);
  EXPECT_EQ(fileMode(sb.statePath() + ".flush.lock"), -1);
  expectOK(sb.run({"events", "subscriptions", "update", "to-hook", "--enabled=true"}));

  // Another process delivering: a retry waits for it, then sends.
  int fd = ::open((sb.statePath() + ".flush.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto retry = sb.start({"events", "retry", "1"});
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(rx.requests().empty()) << "the retry did not wait";
  ::close(fd);
  auto r = retry->wait();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "delivered 1 event(s), failed 0 event(s)\n");
  EXPECT_EQ(rx.requests().size(), 1u);
  EXPECT_EQ(fileMode(sb.statePath() + ".flush.lock"), 0600);
}

TEST(EventsFlush, ListShowsCreatedInTheOffsetItWasStoredIn) {
  Sandbox sb;
  spool(sb, 1, 1, kFailed);
  auto db = runProgram(
      {"sqlite3", sb.statePath(), "UPDATE events SET created_at = '2025-03-01T10:00:05.5+02:00' WHERE run_id = 1;"},
      {"PATH=/usr/bin:/bin"});
  ASSERT_EQ(db.status, 0) << db.err;
  auto list = sb.run({"events", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("  2025-03-01T10:00:05+02:00  "), std::string::npos) << list.out;
  // JSON keeps writing UTC.
  auto shown = sb.run({"events", "show", "1"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(aw::json::parse(shown.out)["created_at"], "2025-03-01T08:00:05.5Z");
}

// Up to delivery_concurrency requests go to a target at once, each on a
// connection of its own, after a first request alone; every event arrives
// once and is recorded delivered with one attempt.
TEST(EventsFlush, ATargetGetsUpToDeliveryConcurrencyRequestsAtOnce) {
  struct Case {
    int concurrency;
    size_t connections;  // the first request's, and one per request in flight
  } cases[] = {{1, 1}, {3, 4}, {4, 5}};
  for (const auto& c : cases) {
    Sandbox sb;
    sb.global["delivery_concurrency"] = c.concurrency;
    sb.writeConfig();
    Receiver rx(sb.dir(), {.secretFile = sb.path("live.secret")});
    route(sb, "live", rx.url("/slow?ms=50"));
    spool(sb, 1, 13, kFailed);
    expectOK(sb.run({"events", "flush"}), "delivered 13 event(s), failed 0 event(s)\n");
    auto reqs = rx.requests();
    ASSERT_EQ(reqs.size(), 13u) << c.concurrency;
    std::set<int> ports;
    std::set<std::string> bodies;
    for (const auto& r : reqs) {
      ports.insert(r.clientPort);
      bodies.insert(r.body);
      EXPECT_EQ(r.verified, true) << c.concurrency;
    }
    EXPECT_EQ(ports.size(), c.connections) << c.concurrency;
    EXPECT_EQ(bodies.size(), 13u) << c.concurrency;
    // The first request goes alone, oldest event first.
    EXPECT_EQ(reqs.front().body, payloadOf(1, kFailed)) << c.concurrency;
    for (const auto& [run, st] : spoolState(sb))
      EXPECT_EQ(st, (std::pair<std::string, int>{"delivered", 1})) << c.concurrency << " " << run;
  }
}

// No request starts once --seconds have passed: the events not sent wait for
// the next flush without an attempt, which then delivers them.
TEST(EventsFlush, TheTimeBudgetLeavesTheRestForTheNextFlush) {
  Sandbox sb;
  sb.global["delivery_concurrency"] = 1;
  sb.writeConfig();
  Receiver rx(sb.dir());
  route(sb, "slow", rx.url("/slow?ms=1500"));
  spool(sb, 1, 4, kFailed);
  expectOK(sb.run({"events", "flush", "--seconds", "1"}), "delivered 1 event(s), failed 0 event(s)\n");
  auto state = spoolState(sb);
  EXPECT_EQ(state[1], (std::pair<std::string, int>{"delivered", 1}));
  for (int run : {2, 3, 4}) EXPECT_EQ(state[run], (std::pair<std::string, int>{"pending", 0})) << run;
  expectOK(sb.run({"events", "flush", "--seconds", "1"}), "delivered 1 event(s), failed 0 event(s)\n");
  EXPECT_EQ(spoolState(sb)[2], (std::pair<std::string, int>{"delivered", 1}));

  for (const auto& bad : {"0", "-5"})
    expectError(sb.run({"events", "flush", "--seconds", bad}),
                std::string("invalid --seconds ") + bad + ": must be positive");
}

// A flush with nothing to send does not load libcurl (nor its libraries); one
// with an event to send does. The dynamic loader says what it loads.
TEST(EventsFlush, LibcurlIsLoadedOnlyToSend) {
  Sandbox sb;
  Receiver rx(sb.dir());
  route(sb, "live", rx.url("/ok"));
  auto loadsCurl = [&](const std::string& out) {
    auto r = sb.run({"events", "flush"}, {.env = {{"LD_DEBUG", "files"}}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, out);
    return r.err.find("libcurl.so") != std::string::npos;
  };
  EXPECT_FALSE(loadsCurl("delivered 0 event(s), failed 0 event(s)\n"));
  spool(sb, 1, 1, kFailed);
  EXPECT_TRUE(loadsCurl("delivered 1 event(s), failed 0 event(s)\n"));
  EXPECT_FALSE(loadsCurl("delivered 0 event(s), failed 0 event(s)\n"));
}

}  // namespace
}  // namespace awtest
