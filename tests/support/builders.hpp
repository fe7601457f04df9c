#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/timetext.hpp"
#include "domain/event_target.hpp"
#include "domain/job.hpp"
#include "domain/provider.hpp"
#include "domain/spool_event.hpp"
#include "support/words.hpp"

namespace awtest {

// The records tests store and hand to the code under test, each built in one
// place with the values most tests use, so that a test names only what it
// varies. A job's provider is chosen as an aw::Provider and written here.

// What a test varies in an HTTP-01 job; a field left out takes the default beside it.
struct HttpJobOptions {
  int64_t id = 0;
  std::string email;                   // none
  aw::TextList domains;                // absent: {"<name>.example.org"}
  std::optional<std::string> webroot;  // absent: "/var/www/<name>"
  std::optional<bool> enabled;         // absent: enabled
  std::string schedule;                // none
};

// An HTTP-01 job `name` with the options `o`.
inline aw::JobConfig httpJob(const std::string& name, HttpJobOptions o = {}) {
  aw::JobConfig j;
  j.id = o.id;
  j.name = name;
  j.email = std::move(o.email);
  j.provider = aw::Provider::Http;
  j.domains = std::move(o.domains).value_or(std::vector<std::string>{name + ".example.org"});
  j.httpWebroot = o.webroot ? std::move(*o.webroot) : "/var/www/" + name;
  j.enabled = o.enabled;
  j.schedule = std::move(o.schedule);
  return j;
}

// What a test varies in a DNS-01 job; a field left out takes the default beside it.
struct DnsJobOptions {
  int64_t id = 0;
  std::string email;  // none
  aw::Provider provider = aw::Provider::Godaddy;
  aw::TextList domains;         // absent: {"<name>.example.org"}
  aw::TextList resolvers;       // absent
  std::optional<bool> enabled;  // absent: enabled
  std::string schedule;         // none
};

// A DNS-01 job `name` with the options `o`; `o.provider` must be a DNS provider.
inline aw::JobConfig dnsJob(const std::string& name, DnsJobOptions o = {}) {
  aw::JobConfig j;
  j.id = o.id;
  j.name = name;
  j.email = std::move(o.email);
  j.provider = o.provider;
  j.domains = std::move(o.domains).value_or(std::vector<std::string>{name + ".example.org"});
  j.dnsResolvers = std::move(o.resolvers);
  j.enabled = o.enabled;
  j.schedule = std::move(o.schedule);
  return j;
}

// What a test varies in an event target; a field left out takes the default beside it.
struct TargetOptions {
  std::optional<std::string> url;  // absent: "https://<name>.example/hook"
  std::string producerId = "acmewright";
  std::optional<std::string> secretFile;  // absent: "/etc/acmewright/<name>.secret"
  bool enabled = true;
};

// The webhook target `name` with the options `o`.
inline aw::EventTarget target(const std::string& name, TargetOptions o = {}) {
  aw::EventTarget t;
  t.name = name;
  t.url = o.url ? std::move(*o.url) : "https://" + name + ".example/hook";
  t.producerId = std::move(o.producerId);
  t.secretFile = o.secretFile ? std::move(*o.secretFile) : "/etc/acmewright/" + name + ".secret";
  t.enabled = o.enabled;
  return t;
}

// The creation time of an `event` unless a test gives one: 2025-03-01T08:00:00Z.
inline const aw::SysTime kEventTime{std::chrono::sys_days{std::chrono::year{2025} / 3 / 1} + std::chrono::hours(8)};

// What a test varies in a spooled event; a field left out takes the default beside it.
struct EventOptions {
  std::optional<std::string> eventId;  // absent: "acmewright-web-<run ID>"
  int64_t jobId = 0;
  std::string type = "acmewright.job_failed";
  std::string status = "error";
  std::string severity = "error";
  std::string message = "acmewright run failed for web";
  std::optional<std::string> payload;  // absent: {"event_type":TYPE,"producer_event_id":ID}
  aw::SysTime createdAt = kEventTime;
};

// The pending event of run `runId` of the job web (fingerprint "acmewright:web") with the options `o`.
inline aw::SpoolEvent event(int64_t runId, EventOptions o = {}) {
  aw::SpoolEvent ev;
  ev.eventId = o.eventId ? std::move(*o.eventId) : "acmewright-web-" + std::to_string(runId);
  ev.jobId = o.jobId;
  ev.jobName = "web";
  ev.runId = runId;
  ev.eventType = std::move(o.type);
  ev.status = std::move(o.status);
  ev.severity = std::move(o.severity);
  ev.fingerprint = "acmewright:web";
  ev.message = std::move(o.message);
  ev.payload = o.payload ? std::move(*o.payload)
                         : R"({"event_type":")" + ev.eventType + R"(","producer_event_id":")" + ev.eventId + R"("})";
  ev.createdAt = o.createdAt;
  return ev;
}

}  // namespace awtest
