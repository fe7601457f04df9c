/*
 * Drives the retry loop around a lego renewal, from the arguments of an attempt to the pause
 * before the next one. Global options, action options and the attempt number go into
 * legoArgsForRenewAttempt; runLegoWithRenewRetries runs the result, and after a failure logs a
 * line, pauses and tries again while retries are left. The fake lego takes its exit statuses from
 * a list and records its calls, and RetryFixture replaces the sleep and the clock, so that whole
 * command lines, log lines and pauses can be compared. The real sleep is tested at the end.
 */
#include <gtest/gtest.h>

#include <thread>

#include "lego/lego.hpp"
#include "run/renew_retries.hpp"
#include "support/fake_lego.hpp"
#include "support/temp_dir.hpp"
#include "support/writers.hpp"

namespace {

using namespace std::chrono_literals;

// Arguments are parted by one blank without quoting, so an argument that holds a blank looks like
// two in the joined text.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The values go by position: lego path, certificate name, email, provider, webroot, resolvers,
// domains, extra arguments. The name equals the first domain, so a renewal of this job needs no
// staging directory and the recorded calls show the lego path as given.
aw::LegoJobOptions dnsJob(const std::string& legoPath) {
  return {legoPath,
          "example.com",
          "admin@example.com",
          aw::Provider::Godaddy,
          "",
          {"1.1.1.1:53", "8.8.8.8:53"},
          {"example.com", "*.example.com"},
          {"--key-type", "ec256"}};
}

aw::LegoJobOptions httpJob(const std::string& legoPath) {
  return {legoPath, "web.example.com", "admin@example.com", aw::Provider::Http, "/srv/www", {}, {"web.example.com"},
          {}};
}

// Global options stand before the word run or renew and the action's own options after it. The
// wait of a retry is a global option, so it goes in between, right before renew. The HTTP job gets
// the same arguments at its third attempt as at its first, because the wait concerns DNS only.
TEST(LegoArgs, CompleteListsPerProviderActionAndAttempt) {
  const std::string dns =
      "--path /l --filename example.com --accept-tos --email admin@example.com --dns godaddy "
      "--dns.resolvers 1.1.1.1:53 --dns.resolvers 8.8.8.8:53 --domains example.com "
      "--domains *.example.com --key-type ec256";
  const std::string http =
      "--path /l --filename web.example.com --accept-tos --email admin@example.com --http "
      "--http.webroot /srv/www --domains web.example.com";
  struct Case {
    aw::LegoJobOptions job;
    aw::LegoAction action;
    int attempt;
    std::string want;
  } cases[] = {
      {dnsJob("/l"), aw::LegoAction::Run, 1, dns + " run"},
      {dnsJob("/l"), aw::LegoAction::Renew, 1, dns + " renew --days 30 --no-random-sleep"},
      {dnsJob("/l"), aw::LegoAction::Renew, 2, dns + " --dns.propagation-wait 300s renew --days 30 --no-random-sleep"},
      // lego 4.19 and later refuse the wait beside --dns.propagation-disable-ans.
      {dnsJob("/l"), aw::LegoAction::Renew, 3, dns + " --dns.propagation-wait 300s renew --days 30 --no-random-sleep"},
      {httpJob("/l"), aw::LegoAction::Run, 1, http + " run"},
      {httpJob("/l"), aw::LegoAction::Renew, 1, http + " renew --days 30 --no-random-sleep"},
      {httpJob("/l"), aw::LegoAction::Renew, 3, http + " renew --days 30 --no-random-sleep"},
  };
  for (const auto& c : cases) {
    auto args = aw::legoArgsForRenewAttempt(aw::legoGlobalArgs(c.job), aw::legoActionArgs(c.action, 30), c.job.provider,
                                            c.attempt, 300, aw::LegoFamily::V4From419);
    EXPECT_EQ(joined(args), c.want) << aw::providerName(c.job.provider) << " " << aw::legoActionName(c.action)
                                    << " attempt " << c.attempt;
  }
}

// A third attempt of a DNS renewal is built over options the job already has, and just the added
// part is compared. A wait of 0 seconds can't be passed on as a wait, so
// --dns.propagation-disable-ans is added in its place. The name --dns.propagation-waiting is a
// different option and doesn't hold the wait back.
TEST(LegoArgs, RetryOptionsTheJobAlreadySetAreNotRepeated) {
  auto action = aw::legoActionArgs(aw::LegoAction::Renew, 10);
  struct Case {
    std::vector<std::string> extra;
    int64_t wait;
    std::string wantAdded;
  } cases[] = {
      // The job's own wait: nothing to add, and disable-ans would be refused beside it.
      {{"--dns.propagation-wait=60s"}, 300, ""},
      {{" --dns.propagation-wait 60s "}, 300, ""},
      // The job's own disable-ans: lego refuses a wait beside it.
      {{"--dns.propagation-disable-ans"}, 300, ""},
      {{"--dns.propagation-waiting"}, 300, "--dns.propagation-wait 300s"},
      {{}, 0, "--dns.propagation-disable-ans"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> base = {"--dns", "godaddy"};
    base.insert(base.end(), c.extra.begin(), c.extra.end());
    auto args = aw::legoArgsForRenewAttempt(base, action, aw::Provider::Godaddy, 3, c.wait, aw::LegoFamily::V4From419);
    // What was added lies between the base options and the action, whose length is 4: renew,
    // --days, 10 and --no-random-sleep. A change in the number of action arguments has to be made
    // here and in the check below too.
    std::vector<std::string> added(args.begin() + static_cast<long>(base.size()), args.end() - 4);
    EXPECT_EQ(joined(added), c.wantAdded) << joined(c.extra);
    EXPECT_EQ(joined({args.end() - 4, args.end()}), "renew --days 10 --no-random-sleep");
  }
}

// lego's parser takes an option with one dash as well as with two, so both spellings count.
TEST(HasExtraArg, MatchesTheOptionAloneOrWithAValueWithOneDashOrTwo) {
  // Blanks around an argument are ignored, and the name may be followed by its end, an equals
  // sign, a blank or a tab. The name has to match as a whole, so --filenames is another option.
  // The argument may stand anywhere in the list.
  struct Case {
    std::vector<std::string> args;
    bool want;
  } cases[] = {
      {{"--filename"}, true},
      {{"--filename=x"}, true},
      {{"  --filename x  "}, true},
      {{"-filename"}, true},
      {{"-filename=x"}, true},
      {{" -filename x"}, true},
      {{"--key-type", "ec256", "-filename=x.pem"}, true},
      {{"--filenames"}, false},
      {{"-filenames=x"}, false},
      {{"---filename"}, false},
      {{"filename=x"}, false},
      {{"x", "--filename\tx"}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::hasExtraArg(c.args, "--filename"), c.want) << joined(c.args);
}

TEST(RenewRetryPause, DoublesPerAttemptAndIsCapped) {
  // The cap is 2^62 nanoseconds, about 146 years, which leaves room to double once more without
  // passing what 64 bits can hold.
  constexpr int64_t cap = int64_t{1} << 62;
  // The pause is the backoff doubled once for each attempt after the first: 30 s at attempt 3
  // gives 30 * 2 * 2 = 120 s. The cap comes in with the doubling: 4'611'686'019 s is slightly
  // above it, yet is returned as it is for attempt 1 and becomes the cap at attempt 5. Zero and
  // negative backoffs mean no pause.
  struct Case {
    int64_t backoff;
    int64_t attempt;
    std::chrono::nanoseconds want;
  } cases[] = {
      {30, 1, 30s},
      {30, 2, 60s},
      {30, 3, 120s},
      {1, 2, 2s},
      {0, 3, 0s},
      {-5, 2, 0s},
      {INT64_MAX / 1'000'000'000 + 1, 1, 0s},  // too large to express: no pause
      {3'000'000'000, 3, std::chrono::nanoseconds(cap)},
      {4'611'686'019, 1, std::chrono::nanoseconds(int64_t{4'611'686'019'000'000'000})},
      {4'611'686'019, 5, std::chrono::nanoseconds(cap)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aw::renewRetryPause(c.backoff, c.attempt).count(), c.want.count()) << c.backoff << " " << c.attempt;
}

// A runner over a fake lego whose pauses are recorded instead of slept.
struct RetryFixture {
  // Members are built in this order: the fake lego needs the directory, and the log needs the
  // three writers.
  awtest::TempDir dir;
  awtest::FakeLego lego{dir};
  awtest::CaptureWriter logged, childOut, childErr;
  aw::RunLog log{logged, aw::StampZone::UTC, childOut, childErr};
  std::vector<std::chrono::nanoseconds> pauses;

  // Two retries allow three attempts, with pauses of 30 s and 60 s between them.
  aw::RunSettings settings(std::optional<int64_t> retries = 2) {
    aw::RunSettings s;
    s.legoBin = lego.bin();
    s.legoPath = dir.path("lego");
    s.renewRetries = retries;
    s.renewRetryBackoffSeconds = 30;
    s.renewRetryPropagationWaitSeconds = 300;
    return s;
  }

  // Seams that record each pause instead of sleeping it.
  aw::RunSeams seams() {
    // A fixed clock gives the log lines a known time stamp, so the tests can compare them as whole
    // text.
    log.setClock([] { return awtest::fixedTime(); });
    // The seams hold the address of the log and the sleep captures this, so the fixture has to
    // outlive a runner made with them and must not be moved.
    return {.log = &log, .wait = {.sleep = [this](const aw::Context&, std::chrono::nanoseconds d) -> aw::Result<void> {
                           pauses.push_back(d);
                           return {};
                         }}};
  }

  aw::Runner make(std::optional<int64_t> retries = 2) {
    return aw::Runner(settings(retries), aw::StateDb(dir.path("state.db")), {}, seams());
  }

  // The fake lego names a release from 4.19 on.
  aw::Result<void> run(aw::Runner& r, const aw::LegoJobOptions& job, aw::LegoAction action) {
    // The job must have at least one domain, since front() on an empty list is undefined. The same
    // action goes in twice, as arguments for lego and as the value that tells whether retries
    // apply.
    return aw::runLegoWithRenewRetries(
        r, {aw::legoGlobalArgs(job),
            aw::legoActionArgs(action, 30),
            action,
            job.provider,
            "run_id=7 job=\"" + job.certName + "\" action=" + std::string(aw::legoActionName(action)),
            {job.legoPath, job.certName, job.domains.front()},
            aw::LegoFamily::V4From419});
  }
};

// What lego said reaches a caller that asks, for a decision of its own (a
// problem type such as alreadyReplaced).
TEST(RunLegoWithRenewRetries, HandsOnWhatLegoSaidOfItsFailure) {
  RetryFixture f;
  // One exit status per line, used up call by call. With none listed the fake exits with 0.
  f.lego.exits("1\n");
  auto r = f.make(0);
  auto job = dnsJob(f.dir.path("lego"));
  aw::LegoReason said;
  // Filled beforehand to show that the call replaces old content and doesn't append to it.
  said.lines = {"left from before"};
  auto got = aw::runLegoWithRenewRetries(r, {aw::legoGlobalArgs(job),
                                             aw::legoActionArgs(aw::LegoAction::Renew, 30),
                                             aw::LegoAction::Renew,
                                             job.provider,
                                             "run_id=7",
                                             {job.legoPath, job.certName, job.domains.front()},
                                             aw::LegoFamily::V4From419,
                                             &said});
  ASSERT_FALSE(got);
  EXPECT_EQ(said.text(), "warning");
  EXPECT_TRUE(said.problems.empty());
}

// Follows one renewal through three failures and compares everything it leaves: the error, the
// command lines, the pauses, the retry lines and lego's tagged output.
TEST(RunLegoWithRenewRetries, DnsRenewalFailingEveryTimeRunsThreeTimesWithGrowingOptions) {
  RetryFixture f;
  f.lego.exits("1\n1\n1\n");
  auto r = f.make();
  auto job = dnsJob(f.dir.path("lego"));
  auto got = f.run(r, job, aw::LegoAction::Renew);
  ASSERT_FALSE(got);
  // The child's outcome, then its last word on standard error.
  EXPECT_EQ(got.error().text(), "exit status 1: warning");

  std::string base = joined(aw::legoGlobalArgs(job));
  std::vector<std::string> want = {
      base + " renew --days 30 --no-random-sleep",
      base + " --dns.propagation-wait 300s renew --days 30 --no-random-sleep",
      // The fake is a lego 4.22.2, which refuses the wait beside --dns.propagation-disable-ans.
      base + " --dns.propagation-wait 300s renew --days 30 --no-random-sleep",
  };
  EXPECT_EQ(f.lego.calls(), want);
  // Three attempts have two pauses: nothing is waited for after the last failure, and no retry
  // line is logged for it.
  EXPECT_EQ(f.pauses, (std::vector<std::chrono::nanoseconds>{30s, 60s}));
  EXPECT_EQ(f.logged.text(),
            "2026/07/08 21:48:05 run_id=7 job=\"example.com\" action=renew attempt=1 next_attempt=2 max_attempts=3 "
            "delay_seconds=30 error=exit status 1: warning event=renew_retry\n"
            "2026/07/08 21:48:05 run_id=7 job=\"example.com\" action=renew attempt=2 next_attempt=3 max_attempts=3 "
            "delay_seconds=60 error=exit status 1: warning event=renew_retry\n");
  // lego's own output is tagged into the run log, once per attempt.
  std::string tagged = "2026/07/08 21:48:05 run_id=7 job=\"example.com\" action=renew stream=stdout | progress\n";
  EXPECT_EQ(f.childOut.text(), tagged + tagged + tagged);
}

// The number of calls is one plus the retries used, and just a renewal uses them: the first
// issuance stops after one call although 5 retries are set. A success ends the loop early, so the
// case with exits 1 and 0 makes two calls and leaves its second retry unused.
TEST(RunLegoWithRenewRetries, AttemptCounts) {
  struct Case {
    const char* name;
    bool http;
    aw::LegoAction action;
    std::optional<int64_t> retries;
    std::string exits;
    size_t wantCalls;
    bool wantOk;
    size_t wantRetryLines;
  } cases[] = {
      {.name = "http renewal failing: identical arguments",
       .http = true,
       .action = aw::LegoAction::Renew,
       .retries = 2,
       .exits = "1\n1\n1\n",
       .wantCalls = 3,
       .wantOk = false,
       .wantRetryLines = 2},
      {.name = "first issuance is never retried",
       .http = false,
       .action = aw::LegoAction::Run,
       .retries = 5,
       .exits = "1\n1\n",
       .wantCalls = 1,
       .wantOk = false,
       .wantRetryLines = 0},
      {.name = "no retries configured",
       .http = false,
       .action = aw::LegoAction::Renew,
       .retries = 0,
       .exits = "1\n1\n",
       .wantCalls = 1,
       .wantOk = false,
       .wantRetryLines = 0},
      {.name = "absent retries count as none here",
       .http = false,
       .action = aw::LegoAction::Renew,
       .retries = std::nullopt,
       .exits = "1\n",
       .wantCalls = 1,
       .wantOk = false,
       .wantRetryLines = 0},
      {.name = "success at the second attempt",
       .http = false,
       .action = aw::LegoAction::Renew,
       .retries = 2,
       .exits = "1\n0\n",
       .wantCalls = 2,
       .wantOk = true,
       .wantRetryLines = 1},
      {.name = "success at once",
       .http = false,
       .action = aw::LegoAction::Renew,
       .retries = 2,
       .exits = "",
       .wantCalls = 1,
       .wantOk = true,
       .wantRetryLines = 0},
  };
  for (const auto& c : cases) {
    // A new fixture per case starts with no recorded calls, pauses or log lines, so the counts
    // below belong to this case alone.
    RetryFixture f;
    f.lego.exits(c.exits);
    auto r = f.make(c.retries);
    auto job = c.http ? httpJob(f.dir.path("lego")) : dnsJob(f.dir.path("lego"));
    auto got = f.run(r, job, c.action);
    EXPECT_EQ(bool(got), c.wantOk) << c.name;
    auto calls = f.lego.calls();
    EXPECT_EQ(calls.size(), c.wantCalls) << c.name;
    if (c.http) {
      for (const auto& call : calls) EXPECT_EQ(call, calls.front()) << c.name;
    }
    EXPECT_EQ(f.pauses.size(), c.wantRetryLines) << c.name;
    std::string text = f.logged.text();
    // Each retry line ends in one line break, so counting the breaks counts the retries. It also
    // shows that the loop logs nothing else here, not even for a success.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), c.wantRetryLines) << c.name;
  }
}

TEST(RunLegoWithRenewRetries, AProgramThatCannotStartIsRetriedToo) {
  RetryFixture f;
  auto settings = f.settings();
  // The runner is built by hand because make() would point it at the fake. A start that fails
  // counts as a failed attempt like a bad exit status, so both retries are used and two pauses
  // recorded.
  settings.legoBin = f.dir.path("bin/missing-lego");
  aw::Runner r(settings, aw::StateDb(f.dir.path("state.db")), {}, f.seams());
  auto got = f.run(r, httpJob(f.dir.path("lego")), aw::LegoAction::Renew);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "start " + f.dir.path("bin/missing-lego") + ": no such file or directory");
  EXPECT_EQ(f.pauses.size(), 2u);
}

TEST(RunLegoWithRenewRetries, AnEndedContextInterruptsThePause) {
  RetryFixture f;
  aw::RunSeams seams = f.seams();
  // The real sleep goes back in, and the context is ended before the runner is built. The first
  // pause would last 30 s; it ends at once, and its error is returned in place of lego's. No
  // further attempt follows.
  seams.wait.sleep = aw::sleepWithContext;
  seams.wait.cancel.cancel();
  aw::Runner r(f.settings(), aw::StateDb(f.dir.path("state.db")), {}, seams);
  auto got = f.run(r, httpJob(f.dir.path("lego")), aw::LegoAction::Renew);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "renew retry backoff interrupted: context canceled");
}

TEST(SleepWithContext, ReturnsAfterThePauseOrWhenTheContextEnds) {
  aw::Context ctx;
  // Zero and negative pauses succeed without waiting, so a backoff of 0 needs no special case in
  // the caller.
  EXPECT_TRUE(aw::sleepWithContext(ctx, 0s));
  EXPECT_TRUE(aw::sleepWithContext(ctx, -5s));
  EXPECT_TRUE(aw::sleepWithContext(ctx, 10ms));

  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    ctx.cancel();
  });
  // A day is far beyond the 50 ms after which the other thread cancels, so a sleep that missed the
  // cancel would hang the test.
  auto r = aw::sleepWithContext(ctx, std::chrono::hours(24));
  // Joined before the assertion: ASSERT_FALSE leaves the function when it fails, and destroying a
  // thread that is still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "context canceled");
  // An ended context still lets a zero pause through.
  EXPECT_TRUE(aw::sleepWithContext(ctx, 0s));
}

}  // namespace
