#pragma once

#include <string>

#include "base/error.hpp"
#include "domain/job_state.hpp"
#include "events/http.hpp"
#include "domain/event_repository.hpp"

namespace aw {

// The spool coupled with one delivery target. A plain value that owns
// nothing: `Repo` and `Client` must outlive every copy that uses them.
struct Producer {
  const Repository* repo = nullptr;  // where events are read, stored and marked; may be absent
  std::string url;                   // the target's HTTP(S) endpoint
  std::string producerId;            // sent in the "X-QX-Producer" header
  std::string secretFile;            // path of the file holding the HMAC secret
  HttpDoer* client = nullptr;        // the HTTP client; absent means the default client

  // Builds the event of the finished run `run` and stores it in `Repo`.
  [[nodiscard]] Result<void> enqueueRunEvent(const JobState& run) const;
};

// A producer for one target: events in `repo`, sent to `url` as `producerID`
// and signed with the secret in `secretFile`; no client of its own.
[[nodiscard]] Producer newProducer(const Repository* repo, const std::string& url, const std::string& producerID,
                                   const std::string& secretFile);

}  // namespace aw
