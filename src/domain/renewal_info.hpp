#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/timetext.hpp"

namespace aw {

// The CA's renewal information of one certificate (ACME renewal information,
// RFC 9773): the window in which it asks for the certificate to be renewed,
// and the moment inside it that acmewright chose.

// The window the CA suggests, from `start` to `end`.
struct RenewalWindow {
  SysTime start;
  SysTime end;
  bool operator==(const RenewalWindow&) const = default;
};

// One answer of the CA's renewalInfo resource.
struct RenewalInfoAnswer {
  RenewalWindow window;
  std::string explanationUrl;  // empty when the CA gave none
};

// The answer in `body` (`{"suggestedWindow": {"start": ..., "end": ...},
// "explanationURL": ...}`); fails with "renewal information: <reason>" when it
// is no such object, a time is not RFC 3339, or the end is not after the start.
// An explanation URL that is not an http(s) URL of printable characters is dropped.
[[nodiscard]] Result<RenewalInfoAnswer> parseRenewalInfoAnswer(std::string_view body);

// The shortest and longest wait before the renewal information is asked for
// again, whatever the CA's Retry-After says, and the wait when it says nothing.
inline constexpr std::chrono::seconds kMinRenewalInfoWait = std::chrono::minutes(1);
inline constexpr std::chrono::seconds kMaxRenewalInfoWait = std::chrono::hours(24);
inline constexpr std::chrono::seconds kDefaultRenewalInfoWait = std::chrono::hours(6);

// When to ask again after an answer at `now` whose Retry-After header is
// `retryAfter` (delay seconds or an HTTP date; blank or unreadable: the
// default wait), kept between the shortest and longest wait.
[[nodiscard]] SysTime renewalInfoNextFetch(std::string_view retryAfter, SysTime now);

// A moment inside `window` picked by `random` (any 64-bit value, spread
// evenly): from its start up to, not including, its end.
[[nodiscard]] SysTime pickRenewalMoment(const RenewalWindow& window, uint64_t random);

// What acmewright keeps of one job's renewal information.
struct RenewalInfoRecord {
  int64_t jobId = 0;
  std::string sha256;    // the leaf the information is about
  std::string certId;    // the certificate's renewal information ID
  bool offered = false;  // the CA's directory names a renewalInfo resource
  std::optional<RenewalWindow> window;
  std::optional<SysTime> chosenAt;  // inside `window`, chosen once and kept while the window stays
  std::string explanationUrl;
  std::optional<SysTime> fetchedAt;    // the last time the CA was asked, answered or not
  std::optional<SysTime> nextFetchAt;  // when to ask again
  std::string error;                   // why the last attempt failed; empty when it did not
};

// `previous` (nullopt: none) updated with `answer` fetched at `fetchedAt`: the
// chosen moment stays when the window is the same window of the same
// certificate, and is picked anew with `random` otherwise.
[[nodiscard]] RenewalInfoRecord mergeRenewalAnswer(const std::optional<RenewalInfoRecord>& previous,
                                                   RenewalInfoRecord fresh, const RenewalInfoAnswer& answer,
                                                   uint64_t random);

// Where `now` stands against a window.
enum class RenewalWindowPhase {
  None,    // no window is known
  Ahead,   // it has not opened
  Open,    // it has opened and not ended
  Passed,  // its end has passed
};

// The phase of `record`'s window at `now` (None for nullopt).
[[nodiscard]] RenewalWindowPhase renewalWindowPhase(const std::optional<RenewalInfoRecord>& record, SysTime now);

// "none", "ahead", "open" or "passed".
[[nodiscard]] std::string_view renewalWindowPhaseName(RenewalWindowPhase phase);

// Whether the CA's window asks for the certificate whose leaf is `sha256` to
// be renewed at `now`: `record` is about that leaf and its chosen moment has
// passed. This is one input of a run's decision to renew.
[[nodiscard]] bool renewalRequestedByWindow(const std::optional<RenewalInfoRecord>& record, std::string_view sha256,
                                            SysTime now);

}  // namespace aw
