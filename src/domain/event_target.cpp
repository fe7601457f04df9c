/*
 * Turns delivery targets and event subscriptions into JSON objects whose keys follow the order of
 * the assignments, so moving a line here moves its key in the text.
 */
#include "domain/event_target.hpp"

namespace aw {

ojson eventTargetToJson(const EventTarget& target) {
  ojson o = ojson::object();
  o["name"] = target.name;
  o["url"] = target.url;
  o["producer_id"] = target.producerId;
  // This is the path alone; the secret is not read here.
  o["secret_file"] = target.secretFile;
  o["enabled"] = target.enabled;
  o["created_at"] = formatZonedTime(target.createdAt);
  o["updated_at"] = formatZonedTime(target.updatedAt);
  return o;
}

ojson eventSubscriptionToJson(const EventSubscription& sub) {
  ojson o = ojson::object();
  o["name"] = sub.name;
  o["target_name"] = sub.targetName;
  o["event_types"] = sub.eventTypes;
  o["enabled"] = sub.enabled;
  o["created_at"] = formatZonedTime(sub.createdAt);
  o["updated_at"] = formatZonedTime(sub.updatedAt);
  return o;
}

}  // namespace aw
