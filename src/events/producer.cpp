#include "events/producer.hpp"

#include "events/run_event.hpp"

namespace aw {

Producer newProducer(const Repository* repo, const std::string& url, const std::string& producerID,
                     const std::string& secretFile) {
  return Producer{repo, url, producerID, secretFile, nullptr};
}

Result<void> Producer::enqueueRunEvent(const JobState& run) const {
  if (repo == nullptr) return fail("event repository is not configured");
  TRY_ASSIGN(SpoolEvent ev, newRunEvent(run));
  return repo->insert(ev);
}

}  // namespace aw
