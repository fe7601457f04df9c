/*
 * Drives event delivery end to end against a local HTTP receiver: an event is put into the spool,
 * its stored payload is signed and posted, and the outcome is read back from the database. The
 * Delivery tests call retry() on a Producer built for one URL, while the Routes tests let targets
 * and subscriptions in the database decide where an event goes. Results are compared from three
 * sides: the returned counts, the requests the receiver saw, and the event and attempt rows. A
 * post that fails is a counted attempt, whereas an unusable setting or secret file is an error
 * that leaves the event pending.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <sstream>

#include "base/timetext.hpp"
#include "events/curl_client.hpp"
#include "events/delivery.hpp"
#include "events/producer.hpp"
#include "events/routing.hpp"
#include "events/signing.hpp"
#include "store/event_spool.hpp"
#include "store/errors.hpp"
#include "store/event_targets.hpp"
#include "store/state_db.hpp"
#include "support/builders.hpp"
#include "support/env_guard.hpp"
#include "support/receiver.hpp"
#include "support/temp_dir.hpp"

namespace {

using aw::DeliveryStatus;
using awtest::ReceivedRequest;
using awtest::Receiver;

constexpr const char* kSecret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

TEST(Signing, HmacOverTimestampDotBody) {
  // Expected values from Python's hmac.
  auto sig = aw::signPayload(kSecret, "2025-03-01T08:15:30Z", R"({"a":1})");
  ASSERT_TRUE(sig) << sig.error().text();
  EXPECT_EQ(*sig, "sha256=f5b9946c0cb688ac4434da6ed8c9a2186bc779c021aad8b609814ceb89bf940c");
  // An empty secret still gives a signature, so signPayload does not guard against one; a secret
  // file of blanks is refused when it is read, as ErrorsThatStopBeforeAnyRequest shows.
  auto empty = aw::signPayload("", "2025-03-01T08:15:30Z", "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "sha256=bfb96791a576765c9c7d380fcbe0b014a7706bacc5d974ccde843b9b7991560d");
}

TEST(Signing, TimestampHasWholeSecondsInUtc) {
  // The fraction is cut off, not rounded: 09:15:30.999999999 at +01:00 becomes 08:15:30Z and not
  // 08:15:31Z.
  EXPECT_EQ(aw::signatureTimestamp(*aw::parseRfc3339("2025-03-01T09:15:30.999999999+01:00")), "2025-03-01T08:15:30Z");
  EXPECT_EQ(aw::signatureTimestamp(*aw::parseRfc3339("2025-03-01T08:15:30Z")), "2025-03-01T08:15:30Z");
}

// A payload with bytes a re-serialiser would change: key order, blanks, escapes, non-ASCII.
const std::string kPayload =
    "{\"b\":1,  \"a\":\"\\u003c\\u2028 caf\xc3\xa9\",\"event_type\":\"acmewright.job_failed\"}";

// The pending event `id` of run 7 of job web, carrying kPayload.
aw::SpoolEvent pendingEvent(const std::string& id) {
  return awtest::event(7, {.eventId = id, .payload = kPayload, .createdAt = *aw::parseRfc3339("2025-03-01T08:15:30Z")});
}

// One attempt row as the test reads it back.
struct Attempt {
  int64_t success;
  int64_t statusCode;
  std::string error;
};

class Delivery : public ::testing::Test {
protected:
  Delivery() {
    // Requests go to loopback only, never through a proxy from the environment.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env.unset(v);
    tmp.write("secret", std::string(kSecret) + "\n", 0600);
  }

  awtest::EnvGuard env;
  awtest::TempDir tmp;
  // Members are initialised in the order of declaration: this path needs tmp, and state needs this
  // path, so the three must keep their order.
  std::string dbPath = tmp.path("state/acmewright.db");
  aw::StateDb state{dbPath};
  std::ostringstream warn;

  // The producer only borrows the client, which must outlive it. With a null client retry() still
  // sends its request, so tests that do not care about the client leave it out.
  aw::Producer producerFor(const std::string& url, aw::HttpDoer* client = nullptr) {
    aw::Producer p = aw::newProducer(url, "acmewright-test", tmp.path("secret"));
    p.client = client;
    return p;
  }

  // Uses EXPECT because ASSERT needs a function returning void; a failed insert is reported and
  // the test goes on.
  std::string insertEvent(const std::string& id = "acmewright-web-7") {
    EXPECT_TRUE(aw::insertEvent(state, pendingEvent(id)));
    return id;
  }

  // Reads over a connection of its own, so it sees what was committed and not what the connection
  // of state still holds open. Rows come in the order of the attempts, which lets the callers take
  // rows.back() as the latest one.
  std::vector<Attempt> attempts() {
    auto db = aw::openStateDb(dbPath);
    EXPECT_TRUE(db);
    auto st = aw::prepare(*db, "SELECT success, status_code, error FROM event_delivery_attempts ORDER BY attempt_id");
    EXPECT_TRUE(st);
    auto rows = aw::queryRows(*st, [](const aw::Scanner& r) -> aw::Result<Attempt> {
      return Attempt{r.i64(0), r.i64(1), r.text(2)};
    });
    EXPECT_TRUE(rows);
    return rows ? *rows : std::vector<Attempt>{};
  }
};

TEST_F(Delivery, SignedRequestCarriesTheStoredBytesAndFourHeaders) {
  // Given the secret file, the receiver checks signatures itself and reports the result in
  // `verified`.
  Receiver rx(tmp.path(), {.secretFile = tmp.path("secret")});
  std::string id = insertEvent();
  auto before = std::chrono::system_clock::now();
  auto counts = producerFor(rx.url("/ok")).retry(state, id, warn);
  ASSERT_TRUE(counts) << counts.error().text();
  // The counts are delivered first, failed second.
  EXPECT_EQ(*counts, (aw::DeliveryCounts{1, 0}));
  EXPECT_EQ(warn.str(), "");

  auto reqs = rx.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const ReceivedRequest& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/ok");
  EXPECT_EQ(r.body, kPayload);
  EXPECT_EQ(r.header("Content-Length"), std::to_string(kPayload.size()));
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("X-QX-Producer"), "acmewright-test");
  // A matching value does not rule out that a header was sent twice, so the occurrences are
  // counted as well.
  for (const char* h : {"Content-Type", "X-QX-Producer", "X-QX-Timestamp", "X-QX-Signature"})
    EXPECT_EQ(r.headerCount(h), 1u) << h;
  // A missing header becomes an empty string, which then fails the pattern below instead of being
  // dereferenced.
  std::string ts = r.header("X-QX-Timestamp").value_or("");
  ASSERT_TRUE(std::regex_match(ts, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << ts;
  auto sent = aw::parseRfc3339(ts);
  ASSERT_TRUE(sent);
  // The header has whole seconds, so the parsed time can lie just under a second before `before`.
  // The absolute difference and the 5 seconds allow for that and for a slow machine.
  EXPECT_LE(std::chrono::abs(sent->time_since_epoch() -
                             std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch())),
            std::chrono::seconds(5));
  std::string sig = r.header("X-QX-Signature").value_or("");
  EXPECT_TRUE(std::regex_match(sig, std::regex("sha256=[0-9a-f]{64}"))) << sig;

  // Python's hmac accepts it; one changed body byte or timestamp does not.
  EXPECT_EQ(r.verified, true);
  // The unchanged input must pass first; otherwise the two refusals below could come from a helper
  // that refuses everything.
  EXPECT_TRUE(awtest::pythonVerifies(tmp.path(), tmp.path("secret"), ts, r.body, sig));
  std::string changedBody = r.body;
  // Byte 5 is the 1 in {"b":1, and flipping its lowest bit makes it 0. The length stays the same,
  // so only the content can cause the refusal.
  changedBody[5] ^= 1;
  EXPECT_FALSE(awtest::pythonVerifies(tmp.path(), tmp.path("secret"), ts, changedBody, sig));
  std::string changedTs = ts;
  // Index 18 is the last digit of the seconds in 2025-03-01T08:15:30Z. A 0 becomes 1 and any other
  // digit 0, so the text always changes and keeps its form.
  changedTs[18] = changedTs[18] == '0' ? '1' : '0';
  EXPECT_FALSE(awtest::pythonVerifies(tmp.path(), tmp.path("secret"), changedTs, r.body, sig));

  auto got = aw::getEvent(state, id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->deliveryStatus, DeliveryStatus::Delivered);
  EXPECT_EQ(got->attemptCount, 1);
  EXPECT_TRUE(got->deliveredAt.has_value());
  auto rows = attempts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].success, 1);
  EXPECT_EQ(rows[0].statusCode, 204);
  EXPECT_EQ(rows[0].error, "");
}

TEST_F(Delivery, SecretIsTheTrimmedFileText) {
  Receiver rx(tmp.path(), {.secretFile = tmp.path("secret")});
  tmp.write("padded", std::string("  \t") + kSecret + " \n\n", 0600);
  std::string id = insertEvent();
  aw::Producer p = producerFor(rx.url("/ok"));
  // The receiver still checks with "secret", so `verified` holds only if retry() trims the padded
  // copy down to the same key.
  p.secretFile = tmp.path("padded");
  ASSERT_TRUE(p.retry(state, id, warn));
  auto reqs = rx.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].verified, true);  // the receiver's key is the 64 digits of "secret"
}

// The outcome of one response status, as recorded.
struct StatusCase {
  std::string name;
  std::string path;
  int64_t statusCode;
  // Empty means delivered; the test derives the expected counts, success flag and event status
  // from this.
  std::string error;
};

TEST_F(Delivery, ResponseStatusDecides) {
  Receiver rx(tmp.path());
  // An error keeps at most 1024 bytes of the response body, not counting the text before it. The
  // loop stops at 1030 characters and the resize cuts them to 1024, so the expected text ends in
  // 0123.
  std::string digits;
  while (digits.size() < 1024) digits += "0123456789";
  digits.resize(1024);
  // Control characters of a body turn into blanks and the ends are trimmed: " a", line feed, "b",
  // escape, "[31m " is recorded as "a b [31m". Without a body the blank after the status stays, as
  // in "HTTP 503 ".
  const std::vector<StatusCase> cases{
      {"ok 200 with a body", "/status?code=200&body=fine", 200, ""},
      {"404 with a body and a line feed", "/status?code=404&body=not%20here%0A", 404,
       "event delivery failed: HTTP 404 not here"},
      {"503 without a body", "/status?code=503", 503, "event delivery failed: HTTP 503 "},
      {"301 is not followed", "/redirect", 301, "event delivery failed: HTTP 301 moved"},
      {"5000-byte error body", "/big?code=500&size=5000", 500, "event delivery failed: HTTP 500 " + digits},
      {"control characters of the body", "/status?code=400&body=%20a%0Ab%1B%5B31m%20", 400,
       "event delivery failed: HTTP 400 a b [31m"},
      {"2xx with a large body", "/big?code=202&size=200000", 202, ""},
  };
  // One client serves all cases, so anything left over from one response, such as its body, would
  // show up in the error of the next.
  auto client = aw::CurlClient::create();
  ASSERT_TRUE(client);
  // Serves as the number of the event and as the expected count of rows: each case takes a new
  // event and must add exactly one attempt.
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = insertEvent("acmewright-web-" + std::to_string(++n));
    auto counts = producerFor(rx.url(c.path), &*client).retry(state, id, warn);
    ASSERT_TRUE(counts) << counts.error().text();
    bool ok = c.error.empty();
    EXPECT_EQ(*counts, (aw::DeliveryCounts{ok ? 1 : 0, ok ? 0 : 1}));
    auto rows = attempts();
    ASSERT_EQ(rows.size(), n);
    EXPECT_EQ(rows.back().success, ok ? 1 : 0);
    EXPECT_EQ(rows.back().statusCode, c.statusCode);
    EXPECT_EQ(rows.back().error, c.error);
    auto got = aw::getEvent(state, id);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->deliveryStatus, ok ? DeliveryStatus::Delivered : DeliveryStatus::Failed);
    EXPECT_EQ(got->lastError, c.error);
  }
  // The redirect was not followed: no request ever reached /ok.
  for (const auto& r : rx.requests()) EXPECT_NE(r.path, "/ok");
  EXPECT_EQ(warn.str(), "");
}

TEST_F(Delivery, OneConnectionServesManyRequests) {
  Receiver rx(tmp.path());
  auto client = aw::CurlClient::create();
  ASSERT_TRUE(client);
  for (int i = 1; i <= 5; ++i) {
    std::string id = insertEvent("acmewright-web-" + std::to_string(i));
    // The third answer is a 500 with a body, so the connection has to survive an error response
    // too.
    ASSERT_TRUE(producerFor(rx.url(i == 3 ? "/status?code=500&body=x" : "/ok"), &*client).retry(state, id, warn));
  }
  auto reqs = rx.requests();
  ASSERT_EQ(reqs.size(), 5u);
  // Requests on one TCP connection share the client's port; a new connection would normally show
  // another one.
  for (const auto& r : reqs) EXPECT_EQ(r.clientPort, reqs[0].clientPort) << "a new connection was opened";
}

// A failure without a response: status 0 and the client's own text.
TEST_F(Delivery, TransportFailuresAreFailedAttemptsWithStatusZero) {
  awtest::TempDir certs;
  ASSERT_TRUE(awtest::makeSelfSignedCert(certs.path("cert.pem"), certs.path("key.pem")));
  Receiver tls(tmp.path(), {.tlsCert = certs.path("cert.pem"), .tlsKey = certs.path("key.pem")});
  // The failures come at different stages: nobody listens on the port, the certificate is not
  // accepted, and the scheme is refused before any connection.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"http://127.0.0.1:" + std::to_string(awtest::closedPort()) + "/ok", "http post: Failed to connect to 127.0.0.1"},
      {tls.url("/ok", "https"), "http post: SSL certificate problem: self-signed certificate"},
      {"gopher://127.0.0.1/", "http post: Protocol \"gopher\" not supported"},
  };
  size_t n = 0;
  for (const auto& [url, prefix] : cases) {
    SCOPED_TRACE(url);
    std::string id = insertEvent("acmewright-web-" + std::to_string(++n));
    auto counts = producerFor(url).retry(state, id, warn);
    ASSERT_TRUE(counts) << counts.error().text();
    EXPECT_EQ(*counts, (aw::DeliveryCounts{0, 1}));
    auto rows = attempts();
    ASSERT_EQ(rows.size(), n);
    EXPECT_EQ(rows.back().success, 0);
    EXPECT_EQ(rows.back().statusCode, 0);
    // Only the beginning is compared, as the rest of libcurl's text can vary, for instance with
    // the port number.
    EXPECT_TRUE(rows.back().error.starts_with(prefix)) << rows.back().error;
  }
  EXPECT_TRUE(tls.requests().empty());  // nothing was sent over the unverified connection
}

TEST_F(Delivery, AReceiverThatNeverAnswersTimesOut) {
  auto standard = aw::CurlClient::create();
  ASSERT_TRUE(standard);
  // The default is read from the client instead of being waited for; the timing below uses a
  // client with a short limit.
  EXPECT_EQ(standard->timeout(), std::chrono::seconds(20));

  Receiver rx(tmp.path());
  auto client = aw::CurlClient::create(std::chrono::milliseconds(300));
  ASSERT_TRUE(client);
  std::string id = insertEvent();
  // A steady clock is not moved by changes of the system time, which could otherwise spoil the two
  // limits below.
  auto start = std::chrono::steady_clock::now();
  auto counts = producerFor(rx.url("/hang"), &*client).retry(state, id, warn);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(*counts, (aw::DeliveryCounts{0, 1}));
  // The lower limit shows that the client did wait. The upper one is half the default of 20
  // seconds, so it shows that the 300 ms given here were used.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(10));
  auto rows = attempts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].statusCode, 0);
  EXPECT_TRUE(rows[0].error.starts_with("http post: Operation timed out after")) << rows[0].error;
  // The request did arrive, so a failed attempt is no proof that the receiver never saw the event;
  // a later retry can bring it a second time.
  EXPECT_EQ(rx.requests().size(), 1u);
}

TEST_F(Delivery, ErrorsThatStopBeforeAnyRequest) {
  Receiver rx(tmp.path());
  std::string id = insertEvent();
  tmp.write("blank", " \n\t\n", 0600);
  ::mkdir(tmp.path("dir").c_str(), 0700);
  struct Case {
    std::string name;
    aw::Producer producer;
    std::string error;
  };
  // Blanks only, not an empty string: a setting without visible characters counts as not set.
  aw::Producer blankUrl = producerFor("  ");
  aw::Producer blankProducer = producerFor(rx.url("/ok"));
  blankProducer.producerId = " ";
  aw::Producer blankSecret = producerFor(rx.url("/ok"));
  blankSecret.secretFile = "";
  aw::Producer missingSecret = producerFor(rx.url("/ok"));
  missingSecret.secretFile = tmp.path("missing");
  aw::Producer dirSecret = producerFor(rx.url("/ok"));
  dirSecret.secretFile = tmp.path("dir");
  aw::Producer emptySecret = producerFor(rx.url("/ok"));
  emptySecret.secretFile = tmp.path("blank");
  // A blank URL, producer ID or secret path all give this one message, before any file is opened.
  std::string notConfigured = "event delivery is not configured; add an enabled target and subscription";
  const std::vector<Case> cases{
      {"blank URL", blankUrl, notConfigured},
      {"blank producer ID", blankProducer, notConfigured},
      {"blank secret file", blankSecret, notConfigured},
      {"missing secret file", missingSecret,
       "read event secret: open " + tmp.path("missing") + ": no such file or directory"},
      {"directory as secret file", dirSecret, "read event secret: read " + tmp.path("dir") + ": is a directory"},
      {"secret file of blanks", emptySecret, "read event secret: " + tmp.path("blank") + ": file holds no secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto counts = c.producer.retry(state, id, warn);
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error().text(), c.error);
  }
  auto missing = producerFor(rx.url("/ok")).retry(state, "acmewright-nosuch-1", warn);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(aw::ErrEventNotFound));
  // The sentinel lets a caller recognise the case without comparing the message text.
  auto notConf = blankUrl.retry(state, id, warn);
  EXPECT_TRUE(notConf.error().is(aw::ErrDeliveryNotConfigured));

  // Checked once for all calls above: none sent a request, recorded an attempt or moved the event
  // out of Pending, so it can still be delivered once the setup is right.
  EXPECT_TRUE(rx.requests().empty());
  EXPECT_TRUE(attempts().empty());
  auto got = aw::getEvent(state, id);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->deliveryStatus, DeliveryStatus::Pending);
}

TEST_F(Delivery, HugeOrBlockingSecretFilesFailFast) {
  Receiver rx(tmp.path());
  std::string id = insertEvent();
  // Opening a FIFO for reading normally waits for a writer, and none comes here. The reader must
  // not wait; it finds no data and reports a file without a secret.
  ASSERT_EQ(::mkfifo(tmp.path("fifo").c_str(), 0600), 0);
  // /dev/zero never ends, so the read has to stop by itself at the limit of 65536 bytes instead of
  // looking for the end of the file.
  for (const auto& [path, error] : std::vector<std::pair<std::string, std::string>>{
           {"/dev/zero", "read event secret: /dev/zero: file is larger than 65536 bytes"},
           {tmp.path("fifo"), "read event secret: " + tmp.path("fifo") + ": file holds no secret"}}) {
    aw::Producer p = producerFor(rx.url("/ok"));
    p.secretFile = path;
    auto counts = p.retry(state, id, warn);
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error().text(), error);
  }
  EXPECT_TRUE(rx.requests().empty());
}

TEST_F(Delivery, AFailureThatCannotBeRecordedIsAWarning) {
  Receiver rx(tmp.path());
  std::string id = insertEvent();
  // The event can be read, but no attempt can be recorded: a spool whose
  // every update of an event fails stands for an unwritable one.
  auto conn = state.conn();
  ASSERT_TRUE(conn) << conn.error().text();
  ASSERT_TRUE(aw::execute(**conn,
                          "CREATE TRIGGER no_marks BEFORE UPDATE ON events "
                          "BEGIN SELECT RAISE(ABORT, 'attempt write failed: disk I/O error'); END"));
  aw::Producer p = producerFor(rx.url("/status?code=500&body=x"));
  auto counts = p.retry(state, id, warn);
  // The post failed anyway, so the unrecorded attempt does not turn the call into an error: the
  // counts come back as usual and the problem goes to `warn`.
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, (aw::DeliveryCounts{0, 1}));
  EXPECT_EQ(warn.str(),
            "WARN: failed to record delivery attempt for event " + id + ": attempt write failed: disk I/O error\n");

  // A success that cannot be recorded is an error: the spool still thinks the event undelivered.
  warn.str("");
  p.url = rx.url("/ok");
  auto success = p.retry(state, id, warn);
  ASSERT_FALSE(success);
  EXPECT_EQ(success.error().text(), "attempt write failed: disk I/O error");
  EXPECT_EQ(warn.str(), "");
  // Both posts reached the receiver, since recording comes after sending. A success that was not
  // recorded can therefore be sent again by a later retry.
  EXPECT_EQ(rx.requests().size(), 2u);
}

TEST_F(Delivery, HeaderValuesCannotSmuggleLines) {
  Receiver rx(tmp.path());
  std::string id = insertEvent();
  aw::Producer p = producerFor(rx.url("/ok"));
  p.producerId = "acme\r\nX-Injected: 1";
  auto counts = p.retry(state, id, warn);
  ASSERT_TRUE(counts);
  // The line break is found while the request is being built, so this is a failed attempt with its
  // own row, unlike a blank producer ID, which stops retry() before any attempt.
  EXPECT_EQ(*counts, (aw::DeliveryCounts{0, 1}));
  auto rows = attempts();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].error, "http post: header X-QX-Producer holds a line break or NUL");
  EXPECT_TRUE(rx.requests().empty());
}

}  // namespace

namespace {

// Fixture for delivery by subscription: the routes live in the database, and each test brings the
// client that deliverEventToRoutes and deliverPendingEvents borrow.
class Routes : public ::testing::Test {
protected:
  Routes() {
    // libcurl takes the proxy for plain http from the lower-case name only, so HTTP_PROXY need not
    // be listed.
    for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env.unset(v);
  }
  awtest::EnvGuard env;
  awtest::TempDir tmp;
  aw::StateDb state{tmp.path("state/acmewright.db")};
  std::ostringstream warn;

  // Stores a target and then the subscription that names it. The other fields of the subscription
  // keep their defaults, which let the event of pendingEvent() through.
  void addRoute(const std::string& subName, const std::string& targetName, const std::string& url,
                const std::string& secretFile) {
    ASSERT_TRUE(aw::insertEventTarget(state, awtest::target(targetName, {.url = url, .secretFile = secretFile})));
    aw::EventSubscription s;
    s.name = subName;
    s.targetName = targetName;
    s.enabled = true;
    ASSERT_TRUE(aw::insertEventSubscription(state, s));
  }
};

TEST_F(Routes, AnErrorOfOneRouteStopsBeforeTheNext) {
  Receiver rx(tmp.path());
  ::mkdir(tmp.path("dir").c_str(), 0700);
  // The secret path is a directory, so reading this route's secret fails before anything is
  // posted.
  addRoute("x", "first", rx.url("/ok"), tmp.path("dir"));
  addRoute("y", "second", rx.url("/ok"), tmp.path("second.secret"));
  ASSERT_TRUE(aw::insertEvent(state, pendingEvent("acmewright-web-1")));
  auto client = aw::CurlClient::create();
  ASSERT_TRUE(client);
  auto ev = aw::getEvent(state, "acmewright-web-1");
  ASSERT_TRUE(ev);
  auto counts = aw::deliverEventToRoutes({state, *client, warn}, *ev);
  ASSERT_FALSE(counts);
  EXPECT_EQ(counts.error().text(), "read event secret: read " + tmp.path("dir") + ": is a directory");
  EXPECT_TRUE(rx.requests().empty());
  EXPECT_EQ(awtest::fileMode(tmp.path("second.secret")), -1) << "the second route was never reached";

  // With the first route fixed, both are tried in subscription order, each with its own secret.
  ::rmdir(tmp.path("dir").c_str());
  counts = aw::deliverEventToRoutes({state, *client, warn}, *ev);
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(*counts, (aw::DeliveryCounts{2, 0}));
  auto reqs = rx.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Request 0 is checked with the first route's file and request 1 with the second's, which proves
  // the order and that the secrets are not mixed up.
  EXPECT_TRUE(awtest::pythonVerifies(tmp.path(), tmp.path("dir"), reqs[0].header("X-QX-Timestamp").value_or(""),
                                     reqs[0].body, reqs[0].header("X-QX-Signature").value_or("")));
  EXPECT_TRUE(awtest::pythonVerifies(tmp.path(), tmp.path("second.secret"),
                                     reqs[1].header("X-QX-Timestamp").value_or(""), reqs[1].body,
                                     reqs[1].header("X-QX-Signature").value_or("")));
  // The test wrote neither file: delivery by route creates a missing secret file with a value of
  // its own, whereas a Producer used directly reports it as an error.
  EXPECT_NE(tmp.read("dir"), tmp.read("second.secret"));
}

TEST_F(Routes, AnEventARouteNeverReachedOwesIsNotDelivered) {
  Receiver rx(tmp.path());
  ::mkdir(tmp.path("dir").c_str(), 0700);
  addRoute("x", "first", rx.url("/ok"), tmp.path("first.secret"));
  // The reverse of the test before: here the first route works and the second one fails.
  addRoute("y", "second", rx.url("/ok"), tmp.path("dir"));
  ASSERT_TRUE(aw::insertEvent(state, pendingEvent("acmewright-web-1")));
  auto client = aw::CurlClient::create();
  ASSERT_TRUE(client);
  auto ev = aw::getEvent(state, "acmewright-web-1");
  ASSERT_TRUE(ev);
  ASSERT_FALSE(aw::deliverEventToRoutes({state, *client, warn}, *ev));
  EXPECT_EQ(rx.requests().size(), 1u);
  // One receiver has the event, but the second route is still owed it, so it must stay Pending;
  // marked as delivered it would be lost for that route.
  EXPECT_EQ(aw::getEvent(state, "acmewright-web-1")->deliveryStatus, DeliveryStatus::Pending);
}

TEST_F(Routes, NoRouteIsAnErrorForOneEventAndNothingInAFlush) {
  auto client = aw::CurlClient::create();
  ASSERT_TRUE(client);
  ASSERT_TRUE(aw::insertEvent(state, pendingEvent("acmewright-web-1")));
  auto ev = aw::getEvent(state, "acmewright-web-1");
  ASSERT_TRUE(ev);
  // No subscription exists, so asking for this one event is an error with its own sentinel, and no
  // attempt is counted against the event.
  auto one = aw::deliverEventToRoutes({state, *client, warn}, *ev);
  ASSERT_FALSE(one);
  EXPECT_TRUE(one.error().is(aw::ErrNoEventRoutes));
  EXPECT_EQ(aw::getEvent(state, "acmewright-web-1")->attemptCount, 0);

  // A flush takes only the events some route takes: this one is neither tried nor failed.
  auto flushed = aw::deliverPendingEvents({state, *client, warn}, 0);
  ASSERT_TRUE(flushed);
  EXPECT_EQ(*flushed, (aw::DeliveryCounts{0, 0}));
  auto after = aw::getEvent(state, "acmewright-web-1");
  EXPECT_EQ(after->deliveryStatus, DeliveryStatus::Pending);
  EXPECT_EQ(after->attemptCount, 0);
  EXPECT_EQ(after->lastError, "");
  EXPECT_EQ(warn.str(), "");
}

}  // namespace
