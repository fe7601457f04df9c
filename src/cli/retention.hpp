#pragma once

#include <ostream>

#include "cli/session.hpp"
#include "config/config.hpp"
#include "store/retention.hpp"

namespace aw {

// The retention of the settings: events_retention_days and history_retention_days.
[[nodiscard]] RetentionDays retentionOf(const GlobalConfig& global);

// Which rows a service's retention pass covers.
enum class ServiceRows {
  Events,            // the flush, every few minutes: the spool it delivers
  EventsAndHistory,  // check, every few hours: the runs too, whose pass reads every old run a job keeps
};

// The retention pass of a service start (the flush and check timers): a
// bounded share of what the settings no longer keep leaves the state
// database. A failure is one warning line on `warn`, never the service's failure.
void pruneForService(Session& s, ServiceRows rows, std::ostream& warn);

}  // namespace aw
