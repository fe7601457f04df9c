/*
 * Takes one spooled event to one target and writes the outcome back to the spool, by signed HTTP
 * POST or, for a mail URL, as a message handed to a mail sender. The HTTP path runs in a fixed
 * order: read the secret, load the event, claim the attempt, build the request, send it, record
 * the result. The mail path checks the recipients instead of a secret and then keeps the same
 * order. The target stamped at the claim is handed on to the recording step, so both speak of the
 * same attempt. A failed delivery comes back as a count, while a success that cannot be recorded
 * comes back as an error.
 */
#include "events/producer.hpp"

#include <chrono>

#include "base/strings.hpp"
#include "events/curl_client.hpp"
#include "events/event_secret.hpp"
#include "events/mail_message.hpp"
#include "events/signing.hpp"
#include "store/event_spool.hpp"
#include "sys/host.hpp"

namespace aw {

const Sentinel ErrDeliveryNotConfigured{"event delivery is not configured; add an enabled target and subscription"};
const Sentinel ErrAttemptNotRecorded{"delivery attempt not recorded"};

namespace {

// The view points into the key's own bytes, so it must not outlive `key`.
std::string_view keyText(const SecretKey& key) {
  return {reinterpret_cast<const char*>(key.bytes().data()), key.size()};
}

// The receiver's error text as it is kept and later printed: control
// characters (a line feed, a terminal escape) become blanks.
std::string printableErrorBody(std::string_view body) {
  // Blanks replace control characters one for one, so the length stays the same; bytes from 0x80
  // up pass through unchanged.
  std::string out(body);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

}  // namespace

Producer newProducer(const std::string& url, const std::string& producerId, const std::string& secretFile) {
  return Producer{url, producerId, secretFile, nullptr, {}, nullptr};
}

// A recording failure ends as a warning here, because the attempt has already failed and the
// caller still has that failure to report.
void recordFailedAttempt(StateDb& state, const std::string& eventId, int64_t statusCode, const std::string& errorText,
                         std::ostream& warn, const std::optional<AttemptTarget>& target) {
  auto recorded = markEventAttempt(state, eventId, AttemptOutcome::Failed, statusCode, errorText, target);
  if (!recorded)
    warn << fmt::format("WARN: failed to record delivery attempt for event {}: {}\n", eventId, recorded.error().text());
}

std::optional<AttemptTarget> Producer::attemptTarget() const {
  if (targetName.empty()) return std::nullopt;
  // Each call takes a new time, so a caller that has claimed an attempt must pass that same target
  // on instead of calling this again.
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return AttemptTarget{targetName, now, kTargetRetryDelays};
}

Result<DeliveryCounts> Producer::retry(StateDb& state, const std::string& eventId, std::ostream& warn) const {
  TRY_ASSIGN(AttemptReport report, attemptDelivery(state, eventId, warn));
  return report.counts;
}

Result<AttemptReport> Producer::attemptDelivery(StateDb& state, const std::string& eventId, std::ostream& warn) const {
  // This test comes before the configuration check, since a mail target may lack the producer ID
  // and secret file that the check demands.
  if (isMailTargetUrl(url)) return attemptMail(state, eventId, warn);
  if (trimView(url).empty() || trimView(producerId).empty() || trimView(secretFile).empty())
    return fail(Error(ErrDeliveryNotConfigured));
  // The same trimmed path that ensureEventSecretFile creates.
  auto secret = readEventSecret(trim(secretFile));
  // An unsafe secret is held back until the event has been loaded, so an unknown event ID is still
  // reported as an error and no attempt is recorded for it. Any other read error ends the call
  // here, with nothing recorded.
  if (!secret && !secret.error().is(ErrUnsafeEventSecret))
    return failWrap(std::move(secret).error(), "read event secret");
  TRY_ASSIGN(SpoolEvent ev, getEvent(state, eventId));
  if (!secret) {
    // A key someone else could have chosen signs nothing; like a secret file
    // that cannot be made, it fails this target only and the flush goes on.
    std::string why = wrap("read event secret", std::move(secret).error()).text();
    // No claim has been made at this point, so the failure is recorded against a fresh, unclaimed
    // target.
    recordFailedAttempt(state, eventId, 0, why, warn, attemptTarget());
    return AttemptReport{{0, 1}, false, why, true};
  }

  // Counted before it is sent: a spool that cannot record the attempt gets
  // no request, and one that could count it but not its outcome lets the
  // event wait like a failure instead of sending it again at every flush.
  TRY_ASSIGN(std::optional<AttemptTarget> target, claim(state, eventId));
  // From here on the attempt may already be claimed, so a signing or client failure goes through
  // `record` too; returning it directly would leave the claim without an outcome.
  auto req = request(*secret, ev.payload);
  if (!req) return record(state, eventId, fail(std::move(req).error()), target, warn);
  HttpDoer* doer = client;
  // Declared outside the branch because `doer` points into it until the request at the end has
  // returned.
  std::optional<CurlClient> ownClient;
  if (doer == nullptr) {
    auto made = CurlClient::create();
    if (!made) return record(state, eventId, fail(std::move(made).error()), target, warn);
    ownClient.emplace(std::move(*made));
    doer = &*ownClient;
  }
  return record(state, eventId, doer->doRequest(*req), target, warn);
}

Result<std::optional<AttemptTarget>> Producer::claim(StateDb& state, const std::string& eventId) const {
  std::optional<AttemptTarget> target = attemptTarget();
  if (!target) return target;
  if (auto claimed = claimEventAttempt(state, eventId, *target); !claimed) {
    Error e = wrap(fmt::format("record delivery attempt for event {}", eventId), std::move(claimed).error());
    e.with(ErrAttemptNotRecorded);
    return fail(std::move(e));
  }
  // Set only after the spool has accepted the claim; `record` passes the flag on to
  // `markEventAttempt` along with the original time.
  target->claimed = true;
  return target;
}

Result<AttemptReport> Producer::record(StateDb& state, const std::string& eventId, const Result<HttpResponse>& response,
                                       const std::optional<AttemptTarget>& target, std::ostream& warn) const {
  DeliveryAttempt attempt = deliveryAttemptOf(response);
  if (attempt.error) {
    recordFailedAttempt(state, eventId, attempt.statusCode, attempt.error->text(), warn, target);
    // Any HTTP status counts as an answer: a 500 gives one failed and answered, while a transport
    // error has status 0 and gives one failed and unanswered.
    return AttemptReport{{0, 1}, attempt.statusCode != 0, attempt.error->text()};
  }
  // The receiver has the event; if the spool cannot learn that, it is sent
  // again once the claimed attempt's wait is over.
  if (auto recorded = markEventAttempt(state, eventId, AttemptOutcome::Succeeded, attempt.statusCode, "", target);
      !recorded) {
    Error e = std::move(recorded).error();
    e.with(ErrAttemptNotRecorded);
    return fail(std::move(e));
  }
  return AttemptReport{{1, 0}, true, ""};
}

Result<HttpRequest> Producer::request(const SecretKey& secret, std::string_view body) const {
  std::string timestamp =
      signatureTimestamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
  // The signature covers this timestamp and the body, so the header must carry the same timestamp
  // string and the body must be sent unchanged.
  TRY_ASSIGN(std::string signature, signPayload(keyText(secret), timestamp, body));
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.body = std::string(body);
  req.setHeader("Content-Type", "application/json");
  req.setHeader("X-QX-Producer", producerId);
  req.setHeader("X-QX-Timestamp", timestamp);
  req.setHeader("X-QX-Signature", signature);
  return req;
}

DeliveryAttempt deliveryAttemptOf(const Result<HttpResponse>& response) {
  if (!response) return {0, response.error()};
  // Only 200 to 299 is a success: 204 passes, while a 302 is an error like a 404 or 500.
  if (response->statusCode >= 200 && response->statusCode <= 299) return {response->statusCode, std::nullopt};
  std::string_view errorBody(response->body);
  // The cut comes before the trim, so at most `kMaxErrorBody` bytes of a long answer are looked
  // at. A 503 with the body " busy " becomes "event delivery failed: HTTP 503 busy".
  errorBody = trimView(errorBody.substr(0, std::min(errorBody.size(), kMaxErrorBody)));
  return {response->statusCode,
          Error(fmt::format("event delivery failed: HTTP {} {}", response->statusCode, printableErrorBody(errorBody)))};
}

Result<AttemptReport> Producer::attemptMail(StateDb& state, const std::string& eventId, std::ostream& warn) const {
  TRY_ASSIGN(SpoolEvent ev, getEvent(state, eventId));
  auto recipients = mailRecipients(url);
  if (!recipients) {
    // Stored before the address rule was there: this target fails, the flush goes on.
    std::string why = recipients.error().text();
    // Status 0 stands for no HTTP answer; this comes before the claim, so the target is unclaimed.
    recordFailedAttempt(state, eventId, 0, why, warn, attemptTarget());
    return AttemptReport{{0, 1}, false, why};
  }
  // Counted before it is sent, as a request is.
  std::optional<AttemptTarget> target = attemptTarget();
  if (target) {
    if (auto claimed = claimEventAttempt(state, eventId, *target); !claimed) {
      Error e = wrap(fmt::format("record delivery attempt for event {}", eventId), std::move(claimed).error());
      e.with(ErrAttemptNotRecorded);
      return fail(std::move(e));
    }
    target->claimed = true;
  }
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  // The message carries `now` in its Date and, in nanoseconds, in its Message-ID, so a later
  // attempt at the same event gets a different ID.
  std::string message = buildMailMessage(ev, *recipients, hostname(), now);
  std::optional<SendmailSender> ownSender;
  MailSender* sender = mailer;
  // `ownSender` keeps the default sender alive until the function returns; `sender` merely points
  // to it.
  if (sender == nullptr) sender = &ownSender.emplace(kDefaultSendmailPath);
  MailSendResult sent = sender->send(message);
  if (sent.error) {
    std::string why = wrap("mail delivery failed", std::move(*sent.error)).text();
    recordFailedAttempt(state, eventId, 0, why, warn, target);
    // With no HTTP status to go by, `sent.ran` decides whether the target counts as having
    // answered.
    return AttemptReport{{0, 1}, sent.ran, why};
  }
  if (auto recorded = markEventAttempt(state, eventId, AttemptOutcome::Succeeded, 0, "", target); !recorded) {
    Error e = std::move(recorded).error();
    e.with(ErrAttemptNotRecorded);
    return fail(std::move(e));
  }
  return AttemptReport{{1, 0}, true, ""};
}

// Works without the spool: it claims and records nothing, and a client or signing failure comes
// back with status 0, just as a transport failure does.
DeliveryAttempt Producer::deliver(const SecretKey& secret, std::string_view body) const {
  std::optional<CurlClient> ownClient;
  HttpDoer* doer = client;
  if (doer == nullptr) {
    auto made = CurlClient::create();
    if (!made) return {0, std::move(made).error()};
    ownClient.emplace(std::move(*made));
    doer = &*ownClient;
  }
  auto req = request(secret, body);
  if (!req) return {0, std::move(req).error()};
  return deliveryAttemptOf(doer->doRequest(*req));
}

}  // namespace aw
