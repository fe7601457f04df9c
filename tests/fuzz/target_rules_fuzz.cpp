// The rules of event targets and subscriptions: the first four input lines
// are a target's name, URL, producer and secret file, the rest the event
// types a subscription to it names. The secret file is only checked as a
// word, never opened.
#include "domain/event_target.hpp"
#include "events/target_rules.hpp"
#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > awfuzz::kMaxInput) return 0;
  std::vector<std::string> lines = awfuzz::linesOf(awfuzz::textOf(data, size));
  aw::EventTarget target;
  target.name = awfuzz::lineAt(lines, 0);
  target.url = awfuzz::lineAt(lines, 1);
  target.producerId = awfuzz::lineAt(lines, 2);
  target.secretFile = awfuzz::lineAt(lines, 3);
  target.enabled = true;
  (void)aw::validateEventTarget(target);
  (void)aw::redactUrlUserInfo(target.url);
  aw::EventSubscription sub;
  sub.name = target.name;
  sub.targetName = target.name;
  if (lines.size() > 4) sub.eventTypes.assign(lines.begin() + 4, lines.end());
  sub.enabled = true;
  (void)aw::validateEventSubscription(sub);
  (void)aw::cleanEventTypes(sub.eventTypes);
  return 0;
}
