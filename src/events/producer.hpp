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
  const Repository* Repo = nullptr;  // where events are read, stored and marked; may be absent
  std::string URL;                   // the target's HTTP(S) endpoint
  std::string ProducerID;            // sent in the "X-QX-Producer" header
  std::string SecretFile;            // path of the file holding the HMAC secret
  HTTPDoer* Client = nullptr;        // the HTTP client; absent means the default client

  // Builds the event of the finished run `run` and stores it in `Repo`.
  [[nodiscard]] Result<void> EnqueueRunEvent(const JobState& run) const;
};

// A producer for one target: events in `repo`, sent to `url` as `producerID`
// and signed with the secret in `secretFile`; no client of its own.
[[nodiscard]] Producer NewProducer(const Repository* repo, const std::string& url, const std::string& producerID,
                                   const std::string& secretFile);

}  // namespace aw
