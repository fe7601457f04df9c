#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "domain/event_repository.hpp"
#include "domain/job_state.hpp"
#include "events/http.hpp"
#include "store/secret_crypto.hpp"

namespace aw {

// "event delivery is not configured; add an enabled target and subscription":
// a producer without URL, producer ID or secret file.
extern const Sentinel ErrDeliveryNotConfigured;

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

// The spool coupled with one delivery target. A plain value that owns
// nothing: `Repo` and `Client` must outlive every copy that uses them.
struct Producer {
  const Repository* repo = nullptr;  // where events are read, stored and marked; may be absent
  std::string url;                   // the target's HTTP(S) endpoint
  std::string producerId;            // sent in the "X-QX-Producer" header
  std::string secretFile;            // path of the file holding the HMAC secret
  HttpDoer* client = nullptr;        // the HTTP client; absent means a new default client per request

  // Builds the event of the finished run `run` and stores it in `Repo`.
  [[nodiscard]] Result<void> enqueueRunEvent(const JobState& run) const;

  // Sends the stored event `eventId` to this target, signed with the secret
  // file's key, and records the attempt. A failed delivery is counted, not an
  // error; a failure to record it is written to `warn`. Errors: no repository,
  // delivery not configured, unreadable secret, event not stored, success not recordable.
  [[nodiscard]] Result<DeliveryCounts> retry(const std::string& eventId, std::ostream& warn) const;

  // POSTs `body` to the URL with the four headers, signed with `secret` at the current time.
  [[nodiscard]] DeliveryAttempt deliver(const SecretKey& secret, std::string_view body) const;
};

// A producer for one target: events in `repo`, sent to `url` as `producerId`
// and signed with the secret in `secretFile`; no client of its own.
[[nodiscard]] Producer newProducer(const Repository* repo, const std::string& url, const std::string& producerId,
                                   const std::string& secretFile);

// Records a failed attempt of `eventId` with `errorText` and status 0; when
// recording fails, writes the warning line to `warn` and goes on.
void recordFailedAttempt(const Repository& repo, const std::string& eventId, int64_t statusCode,
                         const std::string& errorText, std::ostream& warn);

}  // namespace aw
