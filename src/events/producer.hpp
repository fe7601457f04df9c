#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "domain/event_target.hpp"
#include "events/http.hpp"
#include "events/sendmail.hpp"
#include "store/event_spool.hpp"
#include "store/secret_crypto.hpp"
#include "store/state_db.hpp"

namespace aw {

// "event delivery is not configured; add an enabled target and subscription":
// a producer without URL, producer ID or secret file.
extern const Sentinel ErrDeliveryNotConfigured;

// A delivery attempt that the spool could not record; a flush sends nothing more after it.
extern const Sentinel ErrAttemptNotRecorded;

// How many deliveries succeeded and failed; counted per target, not per event.
struct DeliveryCounts {
  int64_t delivered = 0;
  int64_t failed = 0;

  DeliveryCounts& operator+=(const DeliveryCounts& o) {
    delivered += o.delivered;
    failed += o.failed;
    return *this;
  }
  bool operator==(const DeliveryCounts&) const = default;
};

// The outcome of one signed request: the HTTP status (0 when no response
// arrived) and, for anything but a 2xx status, the error.
struct DeliveryAttempt {
  int64_t statusCode = 0;
  std::optional<Error> error;
};

// How one attempt of an event at a target went, as recorded.
struct AttemptReport {
  DeliveryCounts counts;  // one delivered, or one failed
  bool answered = true;   // false: the target gave no HTTP answer (time-out, refused connection, TLS, unusable secret)
  std::string errorText;  // why it failed; empty when delivered
  bool sentNothing = false;  // the failure was here: the secret file cannot sign, no request was made
};

// How long a target waits before trying an event again after failed attempts
// there: a minute after the first, doubling up to an hour.
inline constexpr RetryDelays kTargetRetryDelays{std::chrono::minutes(1), std::chrono::hours(1)};

// One delivery target: where events go, under which producer ID, signed
// with which secret. A plain value that owns nothing: `client` must outlive
// every copy that uses it.
struct Producer {
  std::string url;             // the target's HTTP(S) endpoint
  std::string producerId;      // sent in the "X-QX-Producer" header
  std::string secretFile;      // path of the file holding the HMAC secret
  HttpDoer* client = nullptr;  // the HTTP client; absent means a new default client per request
  std::string targetName;      // when set, each attempt also moves this target's own state of the event
  // Mail targets (a "mailto:" URL): what hands the message to the mail
  // system; absent means sendmail at `kDefaultSendmailPath`.
  MailSender* mailer = nullptr;

  // Sends the event `eventId` spooled in `state` to this target, signed with
  // the secret file's key, and records the attempt there. A failed delivery
  // is counted, not an error (so is a secret file that is not private to this
  // user, see readEventSecret); a failure to record it is written to `warn`.
  // With a target name the attempt is counted there before the request
  // (`claimEventAttempt`). Errors: delivery not configured, unreadable
  // secret, event not stored, an attempt that cannot be counted or a success
  // that cannot be recorded (both `ErrAttemptNotRecorded`).
  [[nodiscard]] Result<DeliveryCounts> retry(StateDb& state, const std::string& eventId, std::ostream& warn) const;

  // `retry`, telling also whether the target answered at all. A mail target
  // needs no producer ID or secret file: its message goes to `mailer`.
  [[nodiscard]] Result<AttemptReport> attemptDelivery(StateDb& state, const std::string& eventId,
                                                      std::ostream& warn) const;

  // The target state an attempt moves (see `targetName`), stamped now; nullopt without a target name.
  [[nodiscard]] std::optional<AttemptTarget> attemptTarget() const;

  // `attemptDelivery` of a mail target: the event's message to the URL's addresses through `mailer`.
  [[nodiscard]] Result<AttemptReport> attemptMail(StateDb& state, const std::string& eventId, std::ostream& warn) const;

  // POSTs `body` to the URL with the four headers, signed with `secret` at the current time.
  [[nodiscard]] DeliveryAttempt deliver(const SecretKey& secret, std::string_view body) const;

  // The steps of `attemptDelivery` for a flush that sends several events at
  // once: `request` builds the signed request of `body` (a signing failure is
  // the attempt's failure, in `DeliveryAttempt`), `claim` counts the attempt
  // of `eventId` at the target before it is sent (`ErrAttemptNotRecorded`
  // when it cannot be; nothing to do without a target name), and `record`
  // stores how it went, once the response or the transport error is known.
  [[nodiscard]] Result<HttpRequest> request(const SecretKey& secret, std::string_view body) const;
  [[nodiscard]] Result<std::optional<AttemptTarget>> claim(StateDb& state, const std::string& eventId) const;
  [[nodiscard]] Result<AttemptReport> record(StateDb& state, const std::string& eventId,
                                             const Result<HttpResponse>& response,
                                             const std::optional<AttemptTarget>& target, std::ostream& warn) const;
};

// What `response` says of one delivery attempt: its status, and an error for
// anything but a 2xx status (with the start of the receiver's text) or a
// transport failure (status 0).
[[nodiscard]] DeliveryAttempt deliveryAttemptOf(const Result<HttpResponse>& response);

// A producer sending to `url` as `producerId`, signing with the secret in
// `secretFile`; no client of its own.
[[nodiscard]] Producer newProducer(const std::string& url, const std::string& producerId,
                                   const std::string& secretFile);

// Records in `state` a failed attempt of `eventId` with `statusCode` and
// `errorText` (at `target` when given); when recording fails, writes the
// warning line to `warn` and goes on.
void recordFailedAttempt(StateDb& state, const std::string& eventId, int64_t statusCode, const std::string& errorText,
                         std::ostream& warn, const std::optional<AttemptTarget>& target = std::nullopt);

}  // namespace aw
