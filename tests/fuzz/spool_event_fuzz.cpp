// A spooled event as `events show` and `events list --json` print it: the
// stored payload, which an older program or a hand-edited database may have
// left in any shape, decoded and written as JSON.
#include <sstream>

#include "base/json.hpp"
#include "domain/spool_event.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::string_view text = awfuzz::textOf(data, size);
  (void)aw::parseDeliveryStatus(text);
  aw::SpoolEvent ev;
  ev.eventId = "evt-1";
  ev.jobId = 1;
  ev.jobName = "web";
  ev.runId = 1;
  ev.eventType = "run.succeeded";
  ev.status = "success";
  ev.severity = "info";
  ev.message = "renewed";
  ev.payload = std::string(text);
  ev.lastError = "connection refused";
  auto v = aw::spoolEventToJson(ev);
  if (!v) return 0;
  std::ostringstream out;
  (void)aw::writeJson(out, *v);
  (void)aw::compactJson(*v);
  return 0;
}
