/*
 * Turns a CA's renewal-information reply into a record and answers questions about that record.
 * parseRenewalInfoAnswer checks the reply body, mergeRenewalAnswer folds the parsed answer into a
 * record and keeps or picks the renewal moment, and renewalWindowPhase and
 * renewalRequestedByWindow compare the record with a given time. renewalInfoNextFetch works apart
 * from these, on the Retry-After text alone. The current time and the random value come in as
 * arguments; nothing here reads a clock or draws a number.
 */
#include "domain/renewal_info.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "base/json.hpp"
#include "base/strings.hpp"

namespace aw {

namespace {

Result<SysTime> windowTime(const json& window, const char* key) {
  auto it = window.find(key);
  // The type is checked before the value is read, because get<std::string>() throws on a JSON
  // value that is not a string.
  if (it == window.end() || !it->is_string()) return fail("renewal information: suggestedWindow.{} is not a time", key);
  auto t = parseRfc3339(it->get<std::string>());
  if (!t) return fail("renewal information: suggestedWindow.{}: {}", key, t.error().text());
  return *t;
}

bool printableUrl(std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return false;
  if (url.size() > 2048) return false;
  // The range leaves out spaces, control characters, DEL and non-ASCII bytes. Where char is
  // signed, bytes from 0x80 up are negative and fail the first comparison.
  return std::ranges::all_of(url, [](char c) { return c > 0x20 && c < 0x7f; });
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), the only form Retry-After takes besides seconds.
std::optional<SysTime> parseHttpDate(std::string_view text) {
  // strptime needs a terminated string, which a string_view does not promise, hence the copy.
  std::string s(text);
  std::tm tm{};
  const char* end = ::strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  // strptime stops at the first character it did not use, so text after "GMT" makes the date
  // unreadable.
  if (!end || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local time zone.
  time_t t = ::timegm(&tm);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return SysTime(std::chrono::seconds(t));
}

}  // namespace

Result<RenewalInfoAnswer> parseRenewalInfoAnswer(std::string_view body) {
  // The last argument turns exceptions off: malformed text gives a discarded value, which the next
  // line tests.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("renewal information: not a JSON object");
  auto window = doc.find("suggestedWindow");
  if (window == doc.end() || !window->is_object()) return fail("renewal information: no suggestedWindow");
  RenewalInfoAnswer answer;
  TRY_ASSIGN(answer.window.start, windowTime(*window, "start"));
  TRY_ASSIGN(answer.window.end, windowTime(*window, "end"));
  if (answer.window.end <= answer.window.start) return fail("renewal information: the window ends before it starts");
  // The URL is optional, so one that is absent, not a string or refused by printableUrl leaves the
  // field empty and the answer still succeeds.
  if (auto url = doc.find("explanationURL"); url != doc.end() && url->is_string()) {
    std::string text = url->get<std::string>();
    if (printableUrl(text)) answer.explanationUrl = std::move(text);
  }
  return answer;
}

SysTime renewalInfoNextFetch(std::string_view retryAfter, SysTime now) {
  std::string_view value = trimView(retryAfter);
  std::chrono::seconds wait = kDefaultRenewalInfoWait;
  int64_t seconds = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
  // The whole value must be a number. A date stops from_chars at its first letter and falls
  // through to parseHttpDate.
  if (!value.empty() && ec == std::errc() && end == value.data() + value.size()) {
    wait = std::chrono::seconds(std::clamp<int64_t>(seconds, 0, kMaxRenewalInfoWait.count()));
  } else if (!value.empty() && ec == std::errc::result_out_of_range) {
    // A number too large for 64 bits is still a request to wait long, so it gets the longest wait
    // and not the default.
    wait = kMaxRenewalInfoWait;
  } else if (auto at = parseHttpDate(value)) {
    auto delta = std::chrono::duration_cast<std::chrono::seconds>(*at - now);
    wait = std::clamp(delta, std::chrono::seconds(0), kMaxRenewalInfoWait);
  }
  // Raises short waits to the minimum: "0", "-5" and a past date all become one minute. "172800"
  // (two days) has already been cut to 24 hours, and a blank value keeps the six-hour default.
  wait = std::clamp(wait, kMinRenewalInfoWait, kMaxRenewalInfoWait);
  return now + wait;
}

SysTime pickRenewalMoment(const RenewalWindow& window, uint64_t random) {
  const auto span = (window.end - window.start).count();
  // An empty or reversed window yields its start. A negative span must not reach the unsigned cast
  // below, where it would become huge.
  if (span <= 0) return window.start;
  // The spread over the window in whole nanoseconds, without overflow.
  auto offset = static_cast<int64_t>(static_cast<unsigned __int128>(random) * static_cast<uint64_t>(span) >> 64);
  // The offset is random / 2^64 of the span, rounded down, so it stays below the span. With a span
  // of 1000, random 0 gives 0, 2^63 gives 500 and the largest value gives 999.
  return window.start + SysTime::duration(offset);
}

// The caller must set `sha256` in `fresh` beforehand, as it is compared with the previous record.
// The job, certificate ID and fetch times in `fresh` pass through untouched.
RenewalInfoRecord mergeRenewalAnswer(const std::optional<RenewalInfoRecord>& previous, RenewalInfoRecord fresh,
                                     const RenewalInfoAnswer& answer, uint64_t random) {
  fresh.offered = true;
  fresh.window = answer.window;
  fresh.explanationUrl = answer.explanationUrl;
  fresh.error.clear();
  // Keeping the moment stops each repeated fetch from drawing a new one. A replaced certificate
  // has another hash and so gets a new draw, as does a stored moment outside the window.
  const bool same = previous && previous->sha256 == fresh.sha256 && previous->window == answer.window &&
                    previous->chosenAt && *previous->chosenAt >= answer.window.start &&
                    *previous->chosenAt < answer.window.end;
  fresh.chosenAt = same ? previous->chosenAt : std::optional<SysTime>(pickRenewalMoment(answer.window, random));
  return fresh;
}

RenewalWindowPhase renewalWindowPhase(const std::optional<RenewalInfoRecord>& record, SysTime now) {
  if (!record || !record->window) return RenewalWindowPhase::None;
  // The start belongs to Open and the end to Passed, matching the half-open range
  // pickRenewalMoment draws from.
  if (now < record->window->start) return RenewalWindowPhase::Ahead;
  if (now < record->window->end) return RenewalWindowPhase::Open;
  return RenewalWindowPhase::Passed;
}

std::string_view renewalWindowPhaseName(RenewalWindowPhase phase) {
  switch (phase) {
    case RenewalWindowPhase::None: return "none";
    case RenewalWindowPhase::Ahead: return "ahead";
    case RenewalWindowPhase::Open: return "open";
    case RenewalWindowPhase::Passed: return "passed";
  }
  return "none";
}

bool renewalRequestedByWindow(const std::optional<RenewalInfoRecord>& record, std::string_view sha256, SysTime now) {
  // An empty hash is refused first; otherwise it would equal the empty `sha256` of a record that
  // names no leaf.
  if (!record || !record->window || !record->chosenAt || sha256.empty()) return false;
  // The window's end is not consulted, so the request stands after the window has passed, until
  // the leaf or the record changes.
  return record->sha256 == sha256 && now >= *record->chosenAt;
}

}  // namespace aw
