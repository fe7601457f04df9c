#include "events/delivery.hpp"

#include <chrono>

#include "base/strings.hpp"
#include "events/curl_client.hpp"
#include "events/delivery_lock.hpp"
#include "events/event_secret.hpp"
#include "events/mail_message.hpp"
#include "events/routing.hpp"
#include "store/errors.hpp"
#include "store/event_spool.hpp"
#include "store/event_targets.hpp"

namespace aw {

namespace {

// The producer that sends to `target` and records its attempts in the target's own state.
Producer producerFor(const Deliverer& d, const EventTarget& target) {
  Producer p = newProducer(target.url, target.producerId, target.secretFile);
  p.client = &d.client;
  p.targetName = target.name;
  p.mailer = d.mailer;
  return p;
}

// The delivery plan of the settings in `state`; empty when there is no database file yet.
Result<std::vector<TargetPlan>> currentPlan(StateDb& state) {
  TRY_ASSIGN(const Database* existing, state.existing());
  if (!existing) return std::vector<TargetPlan>{};
  TRY_ASSIGN(auto targets, listEventTargets(state));
  TRY_ASSIGN(auto subs, listEventSubscriptions(state));
  return deliveryPlan(targets, subs);
}

// The secret file a target signs with, made when missing; a mail target signs nothing.
Result<void> ensureTargetSecretFile(const EventTarget& target) {
  if (isMailTargetUrl(target.url)) return {};
  return ensureEventSecretFile(target.secretFile);
}

// Why a target's turn ended early, as its warning says.
enum class TurnEnd {
  NoAnswer,        // the receiver gave no HTTP answer
  SecretNotMade,   // the secret file could not be created here
  SecretUnusable,  // the secret file here cannot sign
};

void warnLeftPending(const Deliverer& d, const EventTarget& target, TurnEnd end, const std::string& why, size_t left) {
  if (left == 0) return;
  std::string_view what = end == TurnEnd::NoAnswer        ? " gave no answer"
                          : end == TurnEnd::SecretNotMade ? ": secret file cannot be created"
                                                          : ": secret file cannot be used";
  d.warn << fmt::format("WARN: event target {}{} ({}); its other {} event(s) wait for the next flush\n",
                        escapeControl(target.name), what, escapeControl(why), left);
}

// One target's turn of a flush: its due events, until it stops answering.
Result<void> deliverToTarget(const Deliverer& d, const TargetPlan& plan, int64_t limit, DeliveryCounts& counts) {
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  TRY_ASSIGN(auto events, listEventsDueAtTarget(d.state, TargetRoute{plan.target.name, plan.filter}, now, limit));
  if (events.empty()) return {};
  Producer p = producerFor(d, plan.target);
  if (auto made = ensureTargetSecretFile(plan.target); !made) {
    // Every event of the target would fail alike: one attempt says why.
    recordFailedAttempt(d.state, events.front().eventId, 0, made.error().text(), d.warn, p.attemptTarget());
    ++counts.failed;
    warnLeftPending(d, plan.target, TurnEnd::SecretNotMade, made.error().text(), events.size() - 1);
    return {};
  }
  for (size_t i = 0; i < events.size(); ++i) {
    auto report = p.attemptDelivery(d.state, events[i].eventId, d.warn);
    // Deleted since it was listed: nothing to send.
    if (!report && report.error().is(ErrEventNotFound)) continue;
    if (!report) return fail(std::move(report).error());
    counts += report->counts;
    if (!report->answered) {
      warnLeftPending(d, plan.target, report->sentNothing ? TurnEnd::SecretUnusable : TurnEnd::NoAnswer,
                      report->errorText, events.size() - i - 1);
      break;
    }
  }
  return {};
}

}  // namespace

Result<DeliveryCounts> deliverEventToRoutes(const Deliverer& d, const SpoolEvent& ev) {
  TRY_ASSIGN(auto targets, listEventTargets(d.state));
  TRY_ASSIGN(auto subs, listEventSubscriptions(d.state));
  auto routes = deliveryRoutesForEvent(targets, subs, ev.eventType);
  if (routes.empty()) return fail(Error(ErrNoEventRoutes));

  // Owed to every route before the first is tried: an event one of them has
  // stays undelivered until all have it, even when a later one is never reached.
  std::vector<std::string> names;
  for (const auto& target : routes) names.push_back(target.name);
  TRY(queueEventForTargets(d.state, ev.eventId, names));

  DeliveryCounts counts;
  for (const auto& target : routes) {
    Producer p = producerFor(d, target);
    if (auto made = ensureTargetSecretFile(target); !made) {
      recordFailedAttempt(d.state, ev.eventId, 0, made.error().text(), d.warn, p.attemptTarget());
      ++counts.failed;
      continue;
    }
    TRY_ASSIGN(DeliveryCounts one, p.retry(d.state, ev.eventId, d.warn));
    counts += one;
  }
  return counts;
}

Result<DeliveryCounts> deliverPendingEvents(const Deliverer& d, int64_t limit) {
  TRY_ASSIGN(auto plan, currentPlan(d.state));
  DeliveryCounts counts;
  if (plan.empty()) return counts;
  // One attempt record per request: waiting for the disk after each would
  // cost more than the request itself. A record lost to a power cut only
  // means the event is sent again, which receivers must accept anyway.
  TRY(relaxCommitSync(d.state));
  std::vector<TargetRoute> routes;
  for (const auto& p : plan) routes.push_back({p.target.name, p.filter});
  TRY(queueEventsForTargets(d.state, routes));

  std::optional<Error> firstError;
  for (const auto& p : plan) {
    auto done = deliverToTarget(d, p, limit, counts);
    // A spool that cannot record what was sent gets nothing more sent.
    if (!done && done.error().is(ErrAttemptNotRecorded)) return fail(std::move(done).error());
    if (!done && !firstError) firstError = std::move(done).error();
  }
  if (firstError) return fail(std::move(*firstError));
  return counts;
}

Result<DeliveryReport> flushEvents(StateDb& state, int64_t limit, std::ostream& warn, const std::string& sendmailPath) {
  // Checked before anything else: on a host without webhooks the flush timer
  // costs no lock file, no HTTP client and no output.
  TRY_ASSIGN(auto plan, currentPlan(state));
  if (plan.empty()) return DeliveryReport{DeliveryRun::NothingConfigured, {}};
  TRY_ASSIGN(auto lock, acquireDeliveryLock(state.path(), kDeliveryLockWait));
  if (!lock) return DeliveryReport{DeliveryRun::AnotherRunning, {}};
  TRY_ASSIGN(CurlClient client, CurlClient::create());
  SendmailSender mailer(sendmailPath);
  TRY_ASSIGN(DeliveryCounts counts, deliverPendingEvents({state, client, warn, &mailer}, limit));
  return DeliveryReport{DeliveryRun::Done, counts};
}

Result<DeliveryReport> retryEventDelivery(StateDb& state, const SpoolEvent& ev, std::ostream& warn,
                                          const std::string& sendmailPath) {
  TRY_ASSIGN(auto lock, acquireDeliveryLock(state.path(), kDeliveryLockWait));
  if (!lock) return DeliveryReport{DeliveryRun::AnotherRunning, {}};
  TRY_ASSIGN(CurlClient client, CurlClient::create());
  SendmailSender mailer(sendmailPath);
  TRY_ASSIGN(DeliveryCounts counts, deliverEventToRoutes({state, client, warn, &mailer}, ev));
  return DeliveryReport{DeliveryRun::Done, counts};
}

}  // namespace aw
