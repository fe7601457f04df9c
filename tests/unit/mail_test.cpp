// Mail targets: the addresses of a mailto: URL, the message a person reads,
// and delivery through a sendmail that accepts or refuses.
#include <gtest/gtest.h>

#include <sstream>

#include "events/certificate_event.hpp"
#include "events/delivery.hpp"
#include "events/mail_message.hpp"
#include "events/producer.hpp"
#include "events/run_event.hpp"
#include "events/sendmail.hpp"
#include "events/target_rules.hpp"
#include "store/event_spool.hpp"
#include "store/event_targets.hpp"
#include "store/sqlite.hpp"
#include "store/state_db.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"

namespace {

using Strings = std::vector<std::string>;

TEST(MailRecipients, TakesPlainAddressesAndRefusesWhatCouldForgeAHeader) {
  const struct Case {
    std::string url;
    Strings want;       // the addresses, when taken
    std::string error;  // else the refusal
  } cases[] = {
      {"mailto:admin@example.org", {"admin@example.org"}, ""},
      {" MailTo: a@x.example , b.c+tag@y.example,a@x.example ", {"a@x.example", "b.c+tag@y.example"}, ""},
      {"mailto:a@x.example,,", {"a@x.example"}, ""},
      {"mailto:", {}, "--url mailto: names no address"},
      {"mailto: , ", {}, "--url mailto: names no address"},
      {"mailto:a@x.example\nBcc: evil@y.example", {}, "invalid mail address \"a@x.example\\nBcc: evil@y.example\""},
      {"mailto:a@x.example\r", {}, ""},  // trimmed away, as blanks are
      {"mailto:a@x.example\rBcc:e@y", {}, "invalid mail address \"a@x.example\\rBcc:e@y\""},
      {"mailto:a b@x.example", {}, "invalid mail address \"a b@x.example\""},
      {"mailto:a@x.example?subject=hi", {}, "invalid mail address \"a@x.example?subject=hi\""},
      {"mailto:<a@x.example>", {}, "invalid mail address \"<a@x.example>\""},
      {"mailto:\"a\"@x.example", {}, "invalid mail address \"\\\"a\\\"@x.example\""},
      {"mailto:a%0a@x.example", {}, "invalid mail address \"a%0a@x.example\""},
      {"mailto:@x.example", {}, "invalid mail address \"@x.example\""},
      {"mailto:a@", {}, "invalid mail address \"a@\""},
      {"mailto:a@.x", {}, "invalid mail address \"a@.x\""},
      {"mailto:a@x..y", {}, "invalid mail address \"a@x..y\""},
      {"mailto:-oQ@x.example", {}, "invalid mail address \"-oQ@x.example\""},
      {"https://x.example/", {}, "--url mailto: names no address"},
  };
  for (const auto& c : cases) {
    // Adds the URL to each failure message, since the cases share the same checks.
    SCOPED_TRACE(c.url);
    auto got = aw::mailRecipients(c.url);
    // Only the case with the trailing carriage return leaves both fields empty. It stands for
    // "taken, with the address trimmed", so the expected address is written here.
    if (c.error.empty() && c.want.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, Strings{"a@x.example"});
    } else if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      // Stops before error() is read from a result that holds a value.
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

// Changes only the URL of one target from step to step. Producer and secret stay empty throughout,
// so what each step accepts or refuses follows from the URL.
TEST(MailTargetRules, AMailTargetNeedsNoProducerOrSecretAndValidAddresses) {
  aw::EventTarget t = awtest::target("ops", {.url = "mailto:ops@example.org", .producerId = "", .secretFile = ""});
  EXPECT_TRUE(aw::validateEventTarget(t));
  t.url = "mailto:ops@example.org\nBcc: x@y.example";
  auto bad = aw::validateEventTarget(t);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid mail address \"ops@example.org\\nBcc: x@y.example\"");
  t.url = "mailto:";
  EXPECT_EQ(aw::validateEventTarget(t).error().text(), "--url mailto: names no address");
  // A webhook still needs both.
  t.url = "https://hooks.example/x";
  // Both are still missing at this point; the producer id is the one reported.
  EXPECT_EQ(aw::validateEventTarget(t).error().text(), "--producer-id is required when event target is enabled");
}

// A run of job web, failed or not, as its event carries it.
aw::SpoolEvent runEvent(bool success, aw::LegoAction action, std::optional<aw::RunOutcomeKind> outcome,
                        const std::string& error = "", const std::string& jobName = "web",
                        const std::string& host = "host-1") {
  // With the default job name this run gives the event id "acmewright-web-42", which the MailFlush
  // tests look up.
  aw::JobState run;
  run.runId = 42;
  run.jobId = 7;
  run.jobName = jobName;
  run.action = action;
  run.provider = aw::Provider::Http;
  run.domains = Strings{"web.example.org", "www.example.org"};
  // One second before the event's own time, so the two can be told apart: the "When:" line of the
  // mail shows this one.
  run.finishedAt = aw::utcTime(*aw::parseRfc3339("2027-01-04T15:00:00Z"));
  run.success = success;
  run.error = error;
  run.outcome = outcome;
  auto ev = aw::newRunEventAt(run, *aw::parseRfc3339("2027-01-04T15:00:01Z"), host);
  // The ASSERT macros need a function that returns void, so a failure is only recorded here and an
  // empty event is returned in its place.
  EXPECT_TRUE(ev);
  return ev ? *ev : aw::SpoolEvent{};
}

// notAfter stays the same whatever daysLeft says. A subject of "29 days" for 29.7 therefore shows
// that the count comes from daysLeft and not from the date.
aw::SpoolEvent certificateEvent(aw::CertificateThreshold threshold, double daysLeft) {
  aw::CertificateCrossing c;
  c.jobId = 7;
  c.jobName = "web";
  c.provider = "http";
  c.domains = Strings{"web.example.org"};
  c.threshold = threshold;
  c.sha256 = std::string(64, 'a');
  c.notAfter = "2027-02-01T00:00:00Z";
  c.daysLeft = daysLeft;
  c.lifetimeDays = 90;
  return aw::newCertificateEventAt(c, *aw::parseRfc3339("2027-01-04T15:00:00Z"), "host-1");
}

// Days are cut, not rounded: 29.7 gives "29 days", 1.2 gives "1 day" and 0.4 gives "less than a
// day". The expired threshold names no number. For a run, action and outcome together choose the
// words, so a failed Run reads "issue failed" and a failed Renew "renewal failed".
TEST(MailSubject, NamesHostJobAndWhatHappened) {
  using K = aw::RunOutcomeKind;
  using A = aw::LegoAction;
  // Neither a known type nor a payload that parses, so the subject has to be made without either
  // and must not fail.
  aw::SpoolEvent unknown = awtest::event(3, {.type = "acmewright.something_new", .payload = "not json"});
  const struct Case {
    aw::SpoolEvent ev;
    std::string subject;
  } cases[] = {
      {runEvent(false, A::Renew, K::Failed, "exit status 1"), "[acmewright] host-1: web renewal failed"},
      {runEvent(false, A::Run, K::Failed, "exit status 1"), "[acmewright] host-1: web issue failed"},
      {runEvent(true, A::Renew, K::Renewed), "[acmewright] host-1: web renewed"},
      {runEvent(true, A::Run, K::Issued), "[acmewright] host-1: web issued"},
      {runEvent(true, A::Renew, K::Unchanged), "[acmewright] host-1: web checked, not due"},
      {certificateEvent(aw::CertificateThreshold::Third, 29.7),
       "[acmewright] host-1: web certificate expires in 29 days"},
      {certificateEvent(aw::CertificateThreshold::Sixth, 1.2), "[acmewright] host-1: web certificate expires in 1 day"},
      {certificateEvent(aw::CertificateThreshold::Sixth, 0.4),
       "[acmewright] host-1: web certificate expires in less than a day"},
      {certificateEvent(aw::CertificateThreshold::Expired, -2), "[acmewright] host-1: web certificate expired"},
      // A payload that says nothing: the spool's own fields and the host this runs on.
      {unknown, "[acmewright] here: web acmewright.something_new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    // "here" is the fallback host. It may appear only for the event that names no host itself; the
    // others must keep host-1.
    EXPECT_EQ(aw::mailSubject(c.ev, "here"), c.subject);
  }
}

// The header lines of `message` (up to the first empty line), folded lines joined.
Strings headerLines(const std::string& message) {
  // Lines are split at a bare line feed, so a carriage return before it would keep the separating
  // line from being empty and let the body in.
  Strings out;
  std::istringstream in(message);
  for (std::string line; std::getline(in, line) && !line.empty();) {
    // The first line is never taken as a continuation, because back() on an empty vector is
    // undefined. The leading blank of a folded line is kept when it is joined.
    if (!out.empty() && (line[0] == ' ' || line[0] == '\t')) out.back() += line;
    else out.push_back(line);
  }
  return out;
}

// Undoes the encoding independently of the code under test. "=" before a line feed is a soft break
// and vanishes; otherwise two hex digits give one byte, so "=3D" becomes "=". An "=" followed by
// no hex digit makes stoi throw, which fails the test.
std::string decodeQuotedPrintable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
    } else {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Steps over the two digits; the loop's own increment then moves past the escape.
      i += 2;
    }
  }
  return out;
}

// Puts line breaks into the three texts that come from outside the message code: host, job name
// and error. In the subject they become blanks, and in the body they are written out as a
// backslash and an n.
TEST(MailMessage, NoNameOrReasonCanAddAHeader) {
  // A host name and a stored job name (older than the name rule) with line breaks.
  aw::SpoolEvent ev =
      runEvent(false, aw::LegoAction::Renew, aw::RunOutcomeKind::Failed, "exit status 1: boom\nBcc: evil@x.example",
               "web\r\nBcc: evil@x.example", "host\nX-Evil: 1");
  std::string message =
      aw::buildMailMessage(ev, {"ops@example.org"}, "here", *aw::parseRfc3339("2027-01-04T15:00:02Z"));
  Strings headers = headerLines(message);
  Strings names;
  // The full list of names is compared, order included, so an injected Bcc or X-Evil would show up
  // as an extra entry.
  for (const auto& h : headers) names.push_back(h.substr(0, h.find(':')));
  EXPECT_EQ(names, (Strings{"To", "Subject", "Date", "Message-ID", "MIME-Version", "Content-Type",
                            "Content-Transfer-Encoding", "Auto-Submitted", "X-Acmewright-Event"}))
      << message;
  EXPECT_EQ(headers[0], "To: ops@example.org");
  // Each control character becomes one blank: "host\nX-Evil" gets one and "web\r\nBcc" gets two.
  EXPECT_EQ(headers[1], "Subject: [acmewright] host X-Evil: 1: web  Bcc: evil@x.example renewal failed");
  // Taken from the time passed to buildMailMessage, two seconds after the run finished, and not
  // from the event.
  EXPECT_EQ(headers[2], "Date: Mon, 04 Jan 2027 15:00:02 +0000");
  // The body keeps the reason on one line of its own.
  std::string body = decodeQuotedPrintable(message.substr(message.find("\n\n") + 2));
  EXPECT_NE(body.find("\nReason:   exit status 1: boom\\nBcc: evil@x.example\n"), std::string::npos) << body;
}

// The text part is compared word for word up to the opening brace. The JSON after it is parsed
// instead, so its key order and layout stay free to change.
TEST(MailMessage, BodyTellsAPersonFirstThenCarriesTheEventJson) {
  aw::SpoolEvent ev = runEvent(false, aw::LegoAction::Renew, aw::RunOutcomeKind::Failed,
                               "exit status 1: [web.example.org] acme: error: 400 :: "
                               "urn:ietf:params:acme:error:connection :: 127.0.0.1: Connection refused");
  std::string message =
      aw::buildMailMessage(ev, {"a@x.example", "b@y.example"}, "here", *aw::parseRfc3339("2027-01-04T15:00:02Z"));
  EXPECT_EQ(headerLines(message)[0], "To: a@x.example, b@y.example");
  std::string encoded = message.substr(message.find("\n\n") + 2);
  std::istringstream lines(encoded);
  // 76 characters is the line limit of quoted-printable. The long error makes the body need soft
  // breaks to keep within it.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 76u) << line;
  std::string body = decodeQuotedPrintable(encoded);
  // Decoding has to give back the unencoded body exactly, so neither the soft breaks nor the
  // escapes may lose or add anything.
  EXPECT_EQ(body, aw::mailBody(ev, "here"));
  EXPECT_TRUE(
      body.starts_with("acmewright renew failed for web.\n\n"
                       "Job:      web\n"
                       "Names:    web.example.org, www.example.org\n"
                       "Host:     host-1\n"
                       "Outcome:  renewal failed\n"
                       "Reason:   exit status 1: [web.example.org] acme: error: 400 :: "
                       "urn:ietf:params:acme:error:connection :: 127.0.0.1: Connection refused\n"
                       "When:     2027-01-04T15:00:00Z\n"
                       "Run:      42\n"
                       "\nWhat to run next:\n"
                       "  acmewright history show 42\n"
                       "  acmewright doctor\n"
                       "\nThe event as JSON:\n{\n"))
      << body;
  // The search finds the line feed before the brace, and adding 1 starts the parse at the brace
  // itself.
  auto json = aw::ojson::parse(body.substr(body.find("\n{\n") + 1));
  EXPECT_EQ(json["producer_event_id"], ev.eventId);
  // The JSON carries the error as it was stored, for a program to read, beside the "Reason:" line
  // for a person.
  EXPECT_EQ(json["raw"]["error"],
            "exit status 1: [web.example.org] acme: error: 400 :: "
            "urn:ietf:params:acme:error:connection :: 127.0.0.1: Connection refused");
}

// The subject is 76 bytes of UTF-8 and would take 104 characters in base64, above the 75 that RFC
// 2047 allows one encoded word. It therefore has to be split, and the two multi-byte characters
// show whether the result stays within ASCII.
TEST(MailMessage, ANonAsciiSubjectIsEncodedInWholeCharacters) {
  aw::SpoolEvent ev = runEvent(true, aw::LegoAction::Renew, aw::RunOutcomeKind::Renewed, "", "web",
                               "h\xc3\xb6st-" + std::string(40, 'x') + "-\xe2\x9c\x93");
  std::string message = aw::buildMailMessage(ev, {"a@x.example"}, "here", *aw::parseRfc3339("2027-01-04T15:00:02Z"));
  std::string subject = headerLines(message)[1];
  ASSERT_TRUE(subject.starts_with("Subject: =?UTF-8?B?")) << subject;
  // Without the cast, a signed char above 0x7f would be negative and pass the comparison.
  for (char c : subject) EXPECT_LT(static_cast<unsigned char>(c), 0x80) << subject;
  std::istringstream raw(message);
  // Reads the message again because headerLines has already joined the folded lines, while the
  // limit is for the lines as sent.
  for (std::string line; std::getline(raw, line) && !line.empty();) EXPECT_LE(line.size(), 78u) << line;
}

// Each text aims at one rule: 200 letters force soft breaks, 100 "=" signs grow to three
// characters each, blanks and tabs stand before a line feed, and dots open a line. Each must
// decode back to its input.
TEST(QuotedPrintable, KeepsLinesShortAndDecodesBack) {
  const std::string texts[] = {
      "plain line\n",
      std::string(200, 'a') + "\n",
      "a=b, c==d\n",
      "trailing blank \ntrailing tab\t\n",
      ".\n.starts with a dot\n",
      "caf\xc3\xa9 \xe2\x9c\x93 " + std::string(100, '=') + "\n",
      "no final line feed",
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    std::string qp = aw::quotedPrintable(t);
    std::istringstream lines(qp);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LE(line.size(), 76u) << line;
      // Sendmail can take a line with a lone dot as the end of the message, so a leading dot has
      // to be escaped.
      EXPECT_FALSE(line.starts_with(".")) << line;
      // Mail systems may strip blanks at the end of a line, which would change the text, so the
      // last one has to be escaped.
      EXPECT_FALSE(line.ends_with(" ") || line.ends_with("\t")) << line;
    }
    // The encoder ends its output with a line feed even when the input has none.
    std::string want = t.ends_with("\n") ? t : t + "\n";
    EXPECT_EQ(decodeQuotedPrintable(qp), want);
  }
}

// A sendmail that keeps what it was given and answers as told.
class FakeMailer : public aw::MailSender {
public:
  // The message is stored before the refusal is decided, so messages counts attempts and not
  // deliveries.
  aw::MailSendResult send(std::string_view message) override {
    messages.emplace_back(message);
    if (refuse) return {true, aw::Error("sendmail /usr/sbin/sendmail: exit status 69: 550 mailbox unavailable")};
    return {true, std::nullopt};
  }
  Strings messages;
  // Has to be set before flush() to have an effect on it.
  bool refuse = false;
};

// Every request is answered 204.
class AcceptingDoer : public aw::HttpDoer {
public:
  // Keeps only the URL. A 204 is a success status, so the webhook side of these tests does not
  // fail.
  aw::Result<aw::HttpResponse> doRequest(const aw::HttpRequest& req) override {
    urls.push_back(req.url);
    return aw::HttpResponse{204, ""};
  }
  Strings urls;
};

// One failed-run event is owed to two targets, a webhook and a mailbox, so a test can see that the
// result of one does not decide the other's.
class MailFlush : public ::testing::Test {
protected:
  // The webhook gets a producer id and a secret file, the mail target neither, as the target rules
  // allow. The event goes in last, when both targets and their enabled subscriptions exist.
  MailFlush() {
    tmp.write("hook.secret", std::string(64, 'a') + "\n", 0600);
    EXPECT_TRUE(aw::insertEventTarget(
        state, awtest::target(
                   "hook", {.url = "http://hook.example/", .producerId = "p", .secretFile = tmp.path("hook.secret")})));
    EXPECT_TRUE(aw::insertEventTarget(
        state, awtest::target("mail", {.url = "mailto:ops@example.org", .producerId = "", .secretFile = ""})));
    // Sets only name, target and enabled. The tests below then see the event reach both targets.
    for (const char* t : {"hook", "mail"}) {
      aw::EventSubscription s;
      s.name = std::string("to-") + t;
      s.targetName = t;
      s.enabled = true;
      EXPECT_TRUE(aw::insertEventSubscription(state, s));
    }
    EXPECT_TRUE(aw::insertEvent(state, runEvent(false, aw::LegoAction::Renew, aw::RunOutcomeKind::Failed,
                                                "exit status 1: webroot path does not exist")));
  }

  // Each call uses the same database, doer and mailer, so a second flush meets the attempts of the
  // first, and the recorded messages and URLs add up.
  aw::Result<aw::DeliveryCounts> flush() { return aw::deliverPendingEvents({state, http, warn, {}, &mailer}, 0); }

  // Per target of the event: delivered, attempts.
  std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> targetStates() {
    // Reads the delivery table directly, so the outcome of each target can be checked apart from
    // the event's overall status. The ORDER BY fixes the order as hook, then mail.
    std::vector<std::pair<std::string, std::pair<int64_t, int64_t>>> out;
    auto conn = state.conn();
    EXPECT_TRUE(conn);
    auto st = aw::prepare(**conn,
                          "SELECT target_name, delivered, attempt_count FROM event_target_deliveries ORDER BY "
                          "target_name");
    EXPECT_TRUE(st);
    // An error ends the loop just as the last row does. The list then comes out short and the
    // caller's comparison fails.
    for (;;) {
      auto has = st->step();
      if (!has || !*has) break;
      // Copied into a string, since SQLite's column text lasts only until the next step.
      out.push_back({std::string(st->columnView(0)), {st->columnInt(1), st->columnInt(2)}});
    }
    return out;
  }

  // Declared before state, whose path lies inside it. Destruction runs in reverse, so the database
  // is gone before its directory object.
  awtest::TempDir tmp;
  aw::StateDb state{tmp.path("state/acmewright.db")};
  AcceptingDoer http;
  FakeMailer mailer;
  std::ostringstream warn;
};

TEST_F(MailFlush, AMailTargetIsDeliveredBesideAWebhookWithoutSecretFile) {
  auto counts = flush();
  ASSERT_TRUE(counts) << counts.error().text();
  // Delivered first, failed second, counted per target: one event to two targets gives 2.
  EXPECT_EQ(*counts, (aw::DeliveryCounts{2, 0}));
  ASSERT_EQ(mailer.messages.size(), 1u);
  EXPECT_NE(mailer.messages[0].find("Subject: [acmewright] host-1: web renewal failed\n"), std::string::npos);
  EXPECT_EQ(http.urls, Strings{"http://hook.example/"});
  // A braced list needs a named type inside the macro, and the outer parentheses keep its commas
  // from being read as macro arguments.
  EXPECT_EQ(targetStates(), (decltype(targetStates()){{"hook", {1, 1}}, {"mail", {1, 1}}}));
  auto ev = aw::getEvent(state, "acmewright-web-42");
  ASSERT_TRUE(ev);
  // The event counts as delivered once both of its targets are.
  EXPECT_EQ(ev->deliveryStatus, aw::DeliveryStatus::Delivered);
  EXPECT_EQ(warn.str(), "");
}

// The webhook must keep its delivery when the mail is refused. Each target has one attempt, but
// only the hook row is marked delivered.
TEST_F(MailFlush, ARefusedMailLeavesTheEventOwedToTheMailTargetOnly) {
  mailer.refuse = true;
  auto counts = flush();
  ASSERT_TRUE(counts) << counts.error().text();
  EXPECT_EQ(*counts, (aw::DeliveryCounts{1, 1}));
  EXPECT_EQ(targetStates(), (decltype(targetStates()){{"hook", {1, 1}}, {"mail", {0, 1}}}));
  auto ev = aw::getEvent(state, "acmewright-web-42");
  ASSERT_TRUE(ev);
  // One target still owed is enough to mark the whole event failed, although the webhook accepted
  // it.
  EXPECT_EQ(ev->deliveryStatus, aw::DeliveryStatus::Failed);
  EXPECT_EQ(ev->lastError,
            "mail delivery failed: sendmail /usr/sbin/sendmail: exit status 69: 550 mailbox unavailable");

  // The mail target waits for its back-off: the next flush sends nothing anywhere.
  counts = flush();
  ASSERT_TRUE(counts);
  // Neither counted as delivered nor as failed: the webhook is already done, and the mail target
  // is not tried.
  EXPECT_EQ(*counts, (aw::DeliveryCounts{0, 0}));
  // Still the one refused message from the first flush, since the fake records before it refuses.
  EXPECT_EQ(mailer.messages.size(), 1u);
  EXPECT_EQ(http.urls.size(), 1u);
}

}  // namespace
