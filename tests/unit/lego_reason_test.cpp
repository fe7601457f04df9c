/*
 * Checks how a failed lego run is boiled down to a short reason and what follows from that reason.
 * Text is written to a watch that has one sink for each output stream; the reason read from it
 * holds the lines to show, the ACME problems parsed out of them and the time a rate limit lifts.
 * Later tests build such a reason by hand to check the suffix used in messages and the decision
 * not to try again. Expected texts are compared in full for the captured outputs, so a change in
 * the wording kept shows up here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lego/lego_reason.hpp"
#include "run/renew_retries.hpp"

namespace {

// What the real legos wrote on standard error when they failed, kept under
// tests/unit/fixtures/: Debian 12's 4.9.1 and Debian unstable's 4.35.2
// against pebble on 127.0.0.1, with the webroot missing, nothing listening on
// the HTTP-01 port (two names) and no ACME server at the directory's port.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ACMEWRIGHT_TEST_SUPPORT_DIR) + "/../unit/fixtures/" + name);
  // Not fatal, so a missing file goes on as an empty text and the comparison that uses it fails as
  // well.
  EXPECT_TRUE(in) << name;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The reason of `stderrText` written to lego's standard error (and `stdoutText` to its standard output).
aw::LegoReason reasonOf(const std::string& stderrText, const std::string& stdoutText = "") {
  // A fresh watch for each call, so nothing carries over from one case to the next. Standard
  // output is written in full before standard error, and the reason is read without any closing
  // call, so a last line that lacks its line feed must count already.
  aw::LegoOutputWatch watch;
  EXPECT_TRUE(watch.out().write(stdoutText));
  EXPECT_TRUE(watch.err().write(stderrText));
  return watch.reason();
}

// The challenge token in the URL belongs to one captured run. Capturing the fixtures again means
// changing these four constants along with them.
const std::string kRefused491Web =
    "[web.acmewright.test] acme: error: 400 :: urn:ietf:params:acme:error:connection :: Get "
    "\"http://web.acmewright.test:5002/.well-known/acme-challenge/NYjj4FEzxP2M1uF81hlJ3Vg0Hw4XCc5VZwVAj8yv7kc\": dial "
    "tcp 127.0.0.1:5002: connect: connection refused";
const std::string kRefused491Www =
    "[www.acmewright.test] acme: error: 400 :: urn:ietf:params:acme:error:connection :: Get "
    "\"http://www.acmewright.test:5002/.well-known/acme-challenge/KJYSu06L2dzWgENSvNNeeGbu01HHmDdD80NEc5CSdro\": dial "
    "tcp 127.0.0.1:5002: connect: connection refused";
// The newer lego puts "invalid authorization:" between the name and the problem. The name must
// still be found in front of it, and the words stay in the text shown.
const std::string kRefused4352Web =
    "[web.acmewright.test] invalid authorization: acme: error: 400 :: urn:ietf:params:acme:error:connection :: Get "
    "\"http://web.acmewright.test:5002/.well-known/acme-challenge/hCZfORsrUyXgMIUGj0djcbQjCvZdBoQ7sDtT0tNtKXM\": dial "
    "tcp 127.0.0.1:5002: connect: connection refused";
const std::string kRefused4352Www =
    "[www.acmewright.test] invalid authorization: acme: error: 400 :: urn:ietf:params:acme:error:connection :: Get "
    "\"http://www.acmewright.test:5002/.well-known/acme-challenge/KEE6gF6QpdVLH5ospfBI454CEzW_RnNkpEpqG0hAzJ4\": dial "
    "tcp 127.0.0.1:5002: connect: connection refused";

// The part both versions print alike, from the problem type onward. What stands before it differs:
// one gives the method and URL after the status, the other its count of attempts before it.
const std::string kRateLimitedEnd =
    "urn:ietf:params:acme:error:rateLimited :: too many certificates (5) already issued for this exact set of "
    "identifiers in the last 168h0m0s, retry after 2027-01-05 18:00:00 UTC: see "
    "https://letsencrypt.org/docs/rate-limits/#new-certificates-per-exact-set-of-hostnames";

TEST(LegoOutputWatch, FindsTheReasonInWhatTheRealLegosPrinted) {
  struct Case {
    std::string fixture;
    std::string reason;
    // Short types, without the "urn:ietf:params:acme:error:" in front, in the order printed and
    // with repeats kept: two refused names give "connection" twice.
    std::vector<std::string> problemTypes;
  };
  const std::vector<Case> cases{
      {"lego-4.9.1-debian12.webroot-missing.stderr.txt", "webroot path does not exist", {}},
      {"lego-4.35.2-debian-unstable.webroot-missing.stderr.txt", "webroot path does not exist", {}},
      {"lego-4.9.1-debian12.server-unreachable.stderr.txt",
       "Could not create client: get directory at 'https://127.0.0.1:1/dir': Get \"https://127.0.0.1:1/dir\": dial tcp "
       "127.0.0.1:1: connect: connection refused",
       {}},
      {"lego-4.35.2-debian-unstable.server-unreachable.stderr.txt",
       "Could not create client: get directory at 'https://127.0.0.1:1/dir': Get \"https://127.0.0.1:1/dir\": GET "
       "https://127.0.0.1:1/dir giving up after 6 attempt(s): Get \"https://127.0.0.1:1/dir\": dial tcp 127.0.0.1:1: "
       "connect: connection refused",
       {}},
      {"lego-4.9.1-debian12.http-port-refused.stderr.txt",
       kRefused491Web + "; " + kRefused491Www,
       {"connection", "connection"}},
      {"lego-4.35.2-debian-unstable.http-port-refused.stderr.txt",
       kRefused4352Web + "; " + kRefused4352Www,
       {"connection", "connection"}},
      // An ACME server answering a new order as Let's Encrypt does when a
      // limit is reached (tests/e2e/rate_limited_acme.py); 4.35.2 tries six
      // times itself and says so each time.
      {"lego-4.9.1-debian12.rate-limited.stderr.txt",
       "acme: error: 429 :: POST :: https://127.0.0.1:14000/new-order :: " + kRateLimitedEnd,
       {"rateLimited"}},
      {"lego-4.35.2-debian-unstable.rate-limited.stderr.txt",
       "Post \"https://127.0.0.1:14000/new-order\": POST https://127.0.0.1:14000/new-order giving up after 6 "
       "attempt(s): acme: error: 429 :: " +
           kRateLimitedEnd,
       {"rateLimited"}},
  };
  for (const auto& c : cases) {
    // Names the fixture in each failure below, since the assertions themselves do not say which
    // case they belong to.
    SCOPED_TRACE(c.fixture);
    const std::string text = fixture(c.fixture);
    aw::LegoReason whole = reasonOf(text);
    EXPECT_EQ(whole.text(), c.reason);
    std::vector<std::string> types;
    for (const auto& p : whole.problems) types.push_back(p.type);
    EXPECT_EQ(types, c.problemTypes);
    // Output arrives in pieces of any size: a byte at a time gives the same reason.
    aw::LegoOutputWatch bytewise;
    // The view points at a loop variable that is gone after the call, so the watch has to copy
    // what it wants to keep. The assertion is fatal so that a refused write stops the test at once
    // and does not fail again for every byte that follows.
    for (char ch : text) ASSERT_TRUE(bytewise.err().write(std::string_view(&ch, 1)));
    EXPECT_EQ(bytewise.reason().text(), c.reason);
  }
}

TEST(LegoOutputWatch, ReadsEachProblemDocument) {
  aw::LegoReason r = reasonOf(fixture("lego-4.35.2-debian-unstable.http-port-refused.stderr.txt"));
  // Fatal, because the lines below index both entries.
  ASSERT_EQ(r.problems.size(), 2u);
  EXPECT_EQ(r.problems[0].identifier, "web.acmewright.test");
  EXPECT_EQ(r.problems[1].identifier, "www.acmewright.test");
  EXPECT_EQ(r.problems[0].status, 400);
  EXPECT_EQ(r.problems[0].type, "connection");
  // The detail is everything after the type, including the colons and quotes of the nested error;
  // it must not be cut at the first colon.
  EXPECT_EQ(r.problems[0].detail,
            "Get \"http://web.acmewright.test:5002/.well-known/acme-challenge/"
            "hCZfORsrUyXgMIUGj0djcbQjCvZdBoQ7sDtT0tNtKXM\": dial tcp 127.0.0.1:5002: connect: connection refused");
  EXPECT_TRUE(r.hasProblem("connection"));
  EXPECT_FALSE(r.hasProblem("alreadyReplaced"));
  // A null pointer means that no problem concerns validation, so this has to end the test before
  // the pointer is used.
  ASSERT_NE(r.validationProblem(), nullptr);
  EXPECT_EQ(r.validationProblem()->type, "connection");
}

// A rate limit as Let's Encrypt answers a new order: lego prints the method
// and URL, and the detail names the time the limit lifts.
const std::string kRateLimited =
    "2027/01/04 15:18:25 [INFO] [web.acmewright.test] acme: Obtaining bundled SAN certificate\n"
    "2027/01/04 15:18:25 Could not obtain certificates:\n"
    "\tacme: error: 429 :: POST :: https://127.0.0.1:14000/order-plz :: urn:ietf:params:acme:error:rateLimited :: "
    "too many certificates (5) already issued for this exact set of identifiers in the last 168h0m0s, retry after "
    "2027-01-04 18:00:00 UTC: see "
    "https://letsencrypt.org/docs/rate-limits/#new-certificates-per-exact-set-of-hostnames\n";

TEST(LegoOutputWatch, ARateLimitNamesWhenItLifts) {
  aw::LegoReason r = reasonOf(kRateLimited);
  ASSERT_EQ(r.problems.size(), 1u);
  // The problem line itself carries no name. The one in brackets on the earlier [INFO] line must
  // not be taken for it.
  EXPECT_EQ(r.problems[0].identifier, "");
  EXPECT_EQ(r.problems[0].status, 429);
  EXPECT_EQ(r.problems[0].type, "rateLimited");
  // The time ends before ": see", though it contains colons of its own.
  EXPECT_EQ(r.retryAfter, "2027-01-04 18:00:00 UTC");
  // The order was turned down before any name was checked, so a rate limit does not count as a
  // failed validation.
  EXPECT_EQ(r.validationProblem(), nullptr);
  // The text shows the time already: it is not said twice.
  EXPECT_EQ(aw::legoReasonSuffix(r), ": " + r.text());
  EXPECT_TRUE(
      r.text().starts_with("acme: error: 429 :: POST :: https://127.0.0.1:14000/order-plz :: "
                           "urn:ietf:params:acme:error:rateLimited :: too many certificates"));
}

TEST(LegoOutputWatch, ReadsOtherShapesOfOutput) {
  // Each case isolates one rule. Progress and warnings give no reason, and an [ERROR] entry beats
  // a later [INFO] one. A line that starts with a tab continues its entry and is joined by a
  // blank. In lego 5's quoted error value the escaped line feed separates two problems, shown with
  // "; " between them, and escaped quotes are undone. Text that does not look like lego's falls
  // back to its last line. Control bytes come out as visible escapes such as \x07, so they cannot
  // act on a terminal.
  struct Case {
    std::string what;
    std::string stderrText;
    // Matters because lego 5's cases arrive here and not on standard error. Ordinary words on this
    // stream must not become a reason, while a record with level=ERROR must.
    std::string stdoutText;
    std::string reason;
  };
  const std::string problem = "acme: error: 403 :: urn:ietf:params:acme:error:unauthorized :: ";
  const std::vector<Case> cases{
      {"nothing but progress", "2027/01/04 15:18:25 [INFO] acme: Registering account\n", "", ""},
      {"a warning last", "2027/01/04 15:18:25 [WARN] something odd\n", "", ""},
      {"nothing at all", "", "", ""},
      {"an [ERROR] entry wins over the last entry",
       "2027/01/04 15:18:25 [ERROR] could not clean up\n2027/01/04 15:18:26 [INFO] done\n", "",
       "[ERROR] could not clean up"},
      {"a fatal entry with its continuation line",
       "2027/01/04 15:18:25 Error while loading the certificate for domain web\n\topen /x/web.crt: no such file or "
       "directory\n",
       "", "Error while loading the certificate for domain web open /x/web.crt: no such file or directory"},
      {"lego 5's error record with two problems", "",
       "time=2027-01-04T15:18:25Z level=ERROR msg=Error error=\"obtain: [a.test] " + problem + "no\\n[b.test] " +
           problem + "no \\\"way\\\"\"\n",
       "obtain: [a.test] " + problem + "no; [b.test] " + problem + "no \"way\""},
      {"lego 5's error record without problems", "",
       "time=2027-01-04T15:18:25Z level=ERROR msg=Error error=\"setup challenges: webroot path does not exist\"\n",
       "setup challenges: webroot path does not exist"},
      {"a program that is not lego: its last line", "first\nsecond failure\n", "", "second failure"},
      {"a last line without a line feed", "2027/01/04 15:18:25 killed mid-wr", "", "killed mid-wr"},
      {"carriage returns", "2027/01/04 15:18:25 webroot path does not exist\r\n", "", "webroot path does not exist"},
      {"control characters are escaped", "2027/01/04 15:18:25 bad \x1b[31mred\x07\n", "", "bad \\x1b[31mred\\x07"},
      {"standard output's own words are not a fatal entry", "", "!!!! HEADS UP !!!!\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(reasonOf(c.stderrText, c.stdoutText).text(), c.reason);
  }
}

TEST(LegoOutputWatch, StaysBounded) {
  // Many names failing: the last three problems are kept, the rest counted.
  std::string many;
  // Seven names, n0 to n6. With three kept, the first left is n4 and 7 - 3 = 4 are counted as left
  // out.
  for (int i = 0; i < 7; ++i)
    many += "[n" + std::to_string(i) + ".test] acme: error: 400 :: urn:ietf:params:acme:error:dns :: no TXT\n";
  aw::LegoReason r = reasonOf("2027/01/04 15:18:25 Could not obtain certificates:\n" + many);
  // Fatal, since front() on an empty list would be undefined.
  ASSERT_EQ(r.problems.size(), aw::kLegoReasonLines);
  EXPECT_EQ(r.problems.front().identifier, "n4.test");
  EXPECT_EQ(r.problemsLeftOut, 4u);
  EXPECT_TRUE(r.text().ends_with("; 4 more problems")) << r.text();

  // A huge line is cut to its start, on a character boundary, and marked.
  std::string huge = "2027/01/04 15:18:25 " + std::string(aw::kLegoReasonLineBytes - 1, 'x') + "é" +
                     std::string(1'000'000, 'y') + "\n";
  // The x run stops one byte short of the limit and é takes two bytes in UTF-8, so a cut exactly
  // at the limit would split it. The whole character is dropped instead, and the mark comes on top
  // of the limit. The date in front is removed and does not use up any of it.
  aw::LegoReason cut = reasonOf(huge);
  EXPECT_EQ(cut.text(), std::string(aw::kLegoReasonLineBytes - 1, 'x') + "…");

  // The lines before the last do not pile up: a megabyte of them leaves one.
  std::string flood;
  // Each line has its own date and so starts a new entry. The last [ERROR] entry replaces those
  // before it, which is why only number 19999 remains.
  for (int i = 0; i < 20'000; ++i) flood += "2027/01/04 15:18:25 [ERROR] number " + std::to_string(i) + "\n";
  EXPECT_EQ(reasonOf(flood).text(), "[ERROR] number 19999");
}

TEST(LegoReasonSuffix, NamesTheRetryTimeWhenTheTextDoesNot) {
  aw::LegoReason r;
  // An empty reason gives an empty suffix, without the ": ", so a caller can append it to a
  // message unconditionally.
  EXPECT_EQ(aw::legoReasonSuffix(r), "");
  // The line was cut before the time it named, as the mark at its end shows. The suffix has to
  // supply the time from retryAfter, or the reader would not learn when to try again.
  r.lines = {"acme: error: 429 :: urn:ietf:params:acme:error:rateLimited :: too many certificates…"};
  r.problems = {{"", 429, "rateLimited", "too many"}};
  r.retryAfter = "2027-01-04 18:00:00 UTC";
  EXPECT_EQ(aw::legoReasonSuffix(r), ": " + r.lines[0] + "; retry after 2027-01-04 18:00:00 UTC");
}

// The words are found whatever the case of their first letter, and the time runs up to ": ", a
// comma or the end of the text. So "retry after 2027-01-04T18:00:00Z, or later" gives
// 2027-01-04T18:00:00Z, whose inner colons do not end it. A run of 100 letters gives nothing: a
// text far too long for a time is refused, not shortened.
TEST(RetryAfterOfDetail, TakesTheTimeTheServerNames) {
  struct Case {
    std::string detail;
    std::string when;
  };
  const std::vector<Case> cases{
      {"too many certificates, retry after 2027-01-04 18:00:00 UTC: see https://x", "2027-01-04 18:00:00 UTC"},
      {"too many failed authorizations recently; Retry after 2027-01-04 18:00:00 UTC", "2027-01-04 18:00:00 UTC"},
      {"limit reached, retry after 2027-01-04T18:00:00Z, or later", "2027-01-04T18:00:00Z"},
      {"too many certificates", ""},
      {"retry after " + std::string(100, 'z'), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::retryAfterOfDetail(c.detail), c.when) << c.detail;
}

TEST(NotRetriedBecause, RateLimitsForEveryJobFailedValidationsForHttp) {
  // An empty type builds a reason without lines or problems, as after a run that printed nothing
  // of use. The status is 400 for every type, even rateLimited, so the decision has to rest on the
  // type alone.
  auto reasonWith = [](const std::string& type) {
    aw::LegoReason r;
    if (!type.empty()) {
      r.lines = {"x"};
      r.problems = {{"a.test", 400, type, "d"}};
    }
    return r;
  };
  struct Case {
    std::string type;
    aw::Provider provider;
    std::string problem;  // empty: retried
  };
  // A rate limit stops the retries whatever the provider, as another attempt would meet the same
  // limit. Failed validations stop them for HTTP alone, so unauthorized appears twice with
  // opposite results.
  const std::vector<Case> cases{
      {"rateLimited", aw::Provider::Http, "rateLimited"},
      {"rateLimited", aw::Provider::Godaddy, "rateLimited"},
      {"unauthorized", aw::Provider::Http, "unauthorized"},
      {"connection", aw::Provider::Http, "connection"},
      {"incorrectResponse", aw::Provider::Http, "incorrectResponse"},
      {"dns", aw::Provider::Http, "dns"},
      {"caa", aw::Provider::Http, "caa"},
      {"rejectedIdentifier", aw::Provider::Http, "rejectedIdentifier"},
      // A DNS job's record may still be on its way: its retries stay.
      {"unauthorized", aw::Provider::Godaddy, ""},
      {"dns", aw::Provider::LiquidWeb, ""},
      // A server error, a bad nonce, no problem at all: may heal.
      {"serverInternal", aw::Provider::Http, ""},
      {"badNonce", aw::Provider::Http, ""},
      {"", aw::Provider::Http, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type + " " + std::string(aw::providerName(c.provider)));
    auto why = aw::notRetriedBecause(reasonWith(c.type), c.provider);
    if (c.problem.empty()) {
      EXPECT_FALSE(why);
    } else {
      // Fatal, so that an empty result is not dereferenced below.
      ASSERT_TRUE(why);
      EXPECT_EQ(why->problem, c.problem);
      // Only asks that there is an explanation, which leaves its wording free to change without
      // touching this table.
      EXPECT_FALSE(why->reason.empty());
    }
  }
}

}  // namespace
