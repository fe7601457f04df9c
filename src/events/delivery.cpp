#include "events/delivery.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/strings.hpp"
#include "events/curl_client.hpp"
#include "events/delivery_lock.hpp"
#include "events/event_secret.hpp"
#include "events/mail_message.hpp"
#include "events/routing.hpp"
#include "events/signing.hpp"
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

// The flush's limit per target when a caller gives none.
constexpr int64_t kDefaultDeliveryLimit = 50;

// A client that could not be made ends the flush (libcurl cannot be loaded).
const Sentinel ErrHttpClientUnavailable{"http client unavailable"};

// The libcurl client, made on the first use.
class OnDemandClient final : public HttpDoer {
public:
  Result<void> ready() {
    if (m_client) return {};
    auto made = CurlClient::create();
    if (!made) {
      Error e = std::move(made).error();
      e.with(ErrHttpClientUnavailable);
      return fail(std::move(e));
    }
    m_client.emplace(std::move(*made));
    return {};
  }
  Result<HttpResponse> doRequest(const HttpRequest& req) override {
    TRY(ready());
    return m_client->doRequest(req);
  }
  std::vector<Result<HttpResponse>> doRequests(const std::vector<HttpRequest>& reqs) override {
    if (auto made = ready(); !made) return std::vector<Result<HttpResponse>>(reqs.size(), fail(made.error()));
    return m_client->doRequests(reqs);
  }

private:
  std::optional<CurlClient> m_client;
};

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

// The most events of one target read from the spool at once.
constexpr int64_t kDeliveryPage = 200;

// What one target's turn may still do.
struct TurnBudget {
  int64_t left;                                    // events it may still send
  std::chrono::steady_clock::time_point deadline;  // no request starts after it
  size_t concurrency;                              // requests in flight once the target has answered
};

// Sends `events[from, from + n)` to the target of `p` at once and records
// their outcomes in their order; whether every request got an HTTP answer.
Result<bool> deliverWindow(const Deliverer& d, const Producer& p, const SecretKey& secret,
                           const std::vector<SpoolEvent>& events, size_t from, size_t n, DeliveryCounts& counts,
                           std::string& noAnswer, bool& secretUnusable) {
  TRY_ASSIGN(const Database* db, d.state.conn());
  std::vector<std::optional<AttemptTarget>> targets;
  std::vector<HttpRequest> requests;
  std::vector<size_t> sent;
  {
    // Counted together, before any is sent.
    TRY_ASSIGN(auto tx, Transaction::begin(*db));
    for (size_t i = from; i < from + n; ++i) {
      TRY_ASSIGN(std::optional<AttemptTarget> target, p.claim(d.state, events[i].eventId));
      auto req = p.request(secret, events[i].payload);
      if (!req) {
        // Nothing to send: the attempt fails here, like one that got no answer.
        auto report = p.record(d.state, events[i].eventId, fail(std::move(req).error()), target, d.warn);
        if (!report && !report.error().is(ErrEventNotFound)) return fail(std::move(report).error());
        if (report) counts += report->counts;
        if (noAnswer.empty()) noAnswer = report ? report->errorText : "cannot sign";
        secretUnusable = true;
        continue;
      }
      targets.push_back(target);
      requests.push_back(std::move(*req));
      sent.push_back(i);
    }
    if (auto done = tx.commit(); !done) {
      Error e = wrap("record delivery attempts", std::move(done).error());
      e.with(ErrAttemptNotRecorded);
      return fail(std::move(e));
    }
  }
  if (requests.empty()) return noAnswer.empty();
  auto responses = requests.size() == 1 ? std::vector<Result<HttpResponse>>{d.client.doRequest(requests.front())}
                                        : d.client.doRequests(requests);
  TRY_ASSIGN(auto tx, Transaction::begin(*db));
  for (size_t k = 0; k < sent.size(); ++k) {
    auto report = p.record(d.state, events[sent[k]].eventId, responses[k], targets[k], d.warn);
    // Deleted since it was listed: nothing to record.
    if (!report && report.error().is(ErrEventNotFound)) continue;
    if (!report) return fail(std::move(report).error());
    counts += report->counts;
    if (!report->answered && noAnswer.empty()) noAnswer = report->errorText;
  }
  if (auto done = tx.commit(); !done) {
    Error e = wrap("record delivery attempts", std::move(done).error());
    e.with(ErrAttemptNotRecorded);
    return fail(std::move(e));
  }
  return noAnswer.empty();
}

// A mail target's turn: one message at a time, in the order of its events,
// until the mail system refuses one, none is due, or the budget is spent.
Result<void> mailToTarget(const Deliverer& d, const TargetPlan& plan, const Producer& p, std::vector<SpoolEvent> events,
                          TurnBudget budget, DeliveryCounts& counts) {
  const TargetRoute route{plan.target.name, plan.filter};
  for (;;) {
    for (size_t i = 0; i < events.size(); ++i) {
      if (std::chrono::steady_clock::now() >= budget.deadline || budget.left <= 0) return {};
      auto report = p.attemptDelivery(d.state, events[i].eventId, d.warn);
      --budget.left;
      // Deleted since it was listed: nothing to send.
      if (!report && report.error().is(ErrEventNotFound)) continue;
      if (!report) return fail(std::move(report).error());
      counts += report->counts;
      if (!report->answered) {
        warnLeftPending(d, plan.target, TurnEnd::NoAnswer, report->errorText, events.size() - i - 1);
        return {};
      }
    }
    auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    TRY_ASSIGN(events, listEventsDueAtTarget(d.state, route, now, std::min(budget.left, kDeliveryPage)));
    if (events.empty()) return {};
  }
}

// One target's turn of a flush: its due events, page by page, until it stops
// answering, none is due, or the budget is spent.
Result<void> deliverToTarget(const Deliverer& d, const TargetPlan& plan, TurnBudget budget, DeliveryCounts& counts) {
  const TargetRoute route{plan.target.name, plan.filter};
  auto now = [] { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); };
  if (budget.left <= 0) return {};
  TRY_ASSIGN(auto events, listEventsDueAtTarget(d.state, route, now(), std::min(budget.left, kDeliveryPage)));
  if (events.empty()) return {};
  Producer p = producerFor(d, plan.target);
  if (auto made = ensureTargetSecretFile(plan.target); !made) {
    // Every event of the target would fail alike: one attempt says why.
    recordFailedAttempt(d.state, events.front().eventId, 0, made.error().text(), d.warn, p.attemptTarget());
    ++counts.failed;
    warnLeftPending(d, plan.target, TurnEnd::SecretNotMade, made.error().text(), events.size() - 1);
    return {};
  }
  if (isMailTargetUrl(plan.target.url)) return mailToTarget(d, plan, p, std::move(events), budget, counts);
  if (trimView(p.url).empty() || trimView(p.producerId).empty() || trimView(p.secretFile).empty())
    return fail(Error(ErrDeliveryNotConfigured));
  // The same trimmed path that ensureEventSecretFile creates, read once for the turn.
  auto secret = readEventSecret(trim(p.secretFile));
  if (!secret && !secret.error().is(ErrUnsafeEventSecret))
    return failWrap(std::move(secret).error(), "read event secret");
  if (!secret) {
    // A key someone else could have chosen signs nothing; like a secret file
    // that cannot be made, it fails this target only and the flush goes on.
    std::string why = wrap("read event secret", std::move(secret).error()).text();
    recordFailedAttempt(d.state, events.front().eventId, 0, why, d.warn, p.attemptTarget());
    ++counts.failed;
    warnLeftPending(d, plan.target, TurnEnd::SecretUnusable, why, events.size() - 1);
    return {};
  }
  if (d.clientReady) TRY(d.clientReady());
  // Alone until the target has answered: a dead one costs one time-out.
  size_t window = 1;
  for (;;) {
    for (size_t i = 0; i < events.size();) {
      if (std::chrono::steady_clock::now() >= budget.deadline) return {};
      size_t n = std::min({window, events.size() - i, static_cast<size_t>(budget.left)});
      std::string noAnswer;
      bool unusable = false;
      TRY_ASSIGN(bool answered, deliverWindow(d, p, *secret, events, i, n, counts, noAnswer, unusable));
      i += n;
      budget.left -= static_cast<int64_t>(n);
      if (!answered) {
        warnLeftPending(d, plan.target, unusable ? TurnEnd::SecretUnusable : TurnEnd::NoAnswer, noAnswer,
                        events.size() - i);
        return {};
      }
      if (budget.left <= 0) return {};
      window = budget.concurrency;
    }
    TRY_ASSIGN(events, listEventsDueAtTarget(d.state, route, now(), std::min(budget.left, kDeliveryPage)));
    if (events.empty()) return {};
  }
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
  return deliverOwedEvents(d, DeliveryBudget{limit > 0 ? limit : kDefaultDeliveryLimit, kFlushSeconds, 1});
}

Result<DeliveryCounts> deliverOwedEvents(const Deliverer& d, const DeliveryBudget& budget) {
  const auto deadline = std::chrono::steady_clock::now() + budget.time;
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

  const TurnBudget turn{budget.limit.value_or(INT64_MAX), deadline,
                        static_cast<size_t>(std::max<int64_t>(budget.concurrency, 1))};
  std::optional<Error> firstError;
  for (const auto& p : plan) {
    auto done = deliverToTarget(d, p, turn, counts);
    // A spool that cannot record what was sent gets nothing more sent, nor
    // does a flush whose HTTP client cannot be made.
    if (!done && (done.error().is(ErrAttemptNotRecorded) || done.error().is(ErrHttpClientUnavailable)))
      return fail(std::move(done).error());
    if (!done && !firstError) firstError = std::move(done).error();
  }
  if (firstError) return fail(std::move(*firstError));
  return counts;
}

Result<DeliveryReport> flushEvents(StateDb& state, int64_t limit, std::ostream& warn, const std::string& sendmailPath) {
  return flushEvents(state, DeliveryBudget{limit > 0 ? limit : kDefaultDeliveryLimit, kFlushSeconds, 1}, warn,
                     sendmailPath);
}

Result<DeliveryReport> flushEvents(StateDb& state, const DeliveryBudget& budget, std::ostream& warn,
                                   const std::string& sendmailPath) {
  // Checked before anything else: on a host without webhooks the flush timer
  // costs no lock file, no HTTP client and no output.
  TRY_ASSIGN(auto plan, currentPlan(state));
  if (plan.empty()) return DeliveryReport{DeliveryRun::NothingConfigured, {}};
  TRY_ASSIGN(auto lock, acquireDeliveryLock(state.path(), kDeliveryLockWait));
  if (!lock) return DeliveryReport{DeliveryRun::AnotherRunning, {}};
  // libcurl and its libraries are loaded only once a target has an event to send.
  OnDemandClient client;
  SendmailSender mailer(sendmailPath);
  Deliverer d{state, client, warn, [&client] { return client.ready(); }, &mailer};
  TRY_ASSIGN(DeliveryCounts counts, deliverOwedEvents(d, budget));
  return DeliveryReport{DeliveryRun::Done, counts};
}

Result<DeliveryReport> retryEventDelivery(StateDb& state, const SpoolEvent& ev, std::ostream& warn,
                                          const std::string& sendmailPath) {
  TRY_ASSIGN(auto lock, acquireDeliveryLock(state.path(), kDeliveryLockWait));
  if (!lock) return DeliveryReport{DeliveryRun::AnotherRunning, {}};
  TRY_ASSIGN(CurlClient client, CurlClient::create());
  SendmailSender mailer(sendmailPath);
  TRY_ASSIGN(DeliveryCounts counts, deliverEventToRoutes({state, client, warn, {}, &mailer}, ev));
  return DeliveryReport{DeliveryRun::Done, counts};
}

}  // namespace aw
