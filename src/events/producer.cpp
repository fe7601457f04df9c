#include "events/producer.hpp"

#include "events/run_event.hpp"

namespace aw {

Producer NewProducer(const Repository* repo, const std::string& url, const std::string& producerID,
                     const std::string& secretFile) {
  return Producer{repo, url, producerID, secretFile, nullptr};
}

Result<void> Producer::EnqueueRunEvent(const JobState& run) const {
  if (Repo == nullptr) return fail("event repository is not configured");
  TRY_ASSIGN(SpoolEvent ev, NewRunEvent(run));
  return Repo->Insert(ev);
}

}  // namespace aw
