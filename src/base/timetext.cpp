#include "base/timetext.hpp"

namespace aw {

namespace {

using namespace std::chrono;

// Reads exactly `n` decimal digits at `s[pos]`, advancing `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  // Stored only after all n digits have matched, so a failed read leaves both out and pos as they
  // were.
  out = v;
  pos += n;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Date and time of day "YYYY-MM-DD?HH:MM:SS" with `sep` between them, as
// seconds since 1970: any four-digit year, so the caller judges the range
// after the zone offset has moved the instant.
bool dateTime(std::string_view s, size_t& pos, char sep, sys_seconds& out) {
  int y, mo, d, h, mi, sec;
  if (!digits(s, pos, 4, y) || !expect(s, pos, '-') || !digits(s, pos, 2, mo) || !expect(s, pos, '-') ||
      !digits(s, pos, 2, d))
    return false;
  if (pos >= s.size() || (s[pos] != sep && !(sep == 'T' && s[pos] == 't'))) return false;
  ++pos;
  if (!digits(s, pos, 2, h) || !expect(s, pos, ':') || !digits(s, pos, 2, mi) || !expect(s, pos, ':') ||
      !digits(s, pos, 2, sec))
    return false;
  year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 59) return false;
  out = sys_seconds(sys_days(ymd)) + hours(h) + minutes(mi) + seconds(sec);
  return true;
}

constexpr sys_seconds kEarliestSecond = floor<seconds>(kEarliestTime);
constexpr sys_seconds kLatestSecond = floor<seconds>(kLatestTime);

// What a text read as RFC 3339 gave: an instant, a well-formed text outside
// the range, or a malformed one.
enum class Parsed { Ok, OutOfRange, Malformed };

// Reads `s` as RFC 3339 into `out`; an instant outside the range is left at
// the end of the range it passed.
Parsed parseText(std::string_view s, SysTime& out) {
  size_t pos = 0;
  sys_seconds whole;
  if (!dateTime(s, pos, 'T', whole)) return Parsed::Malformed;
  int64_t ns = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 9) ns = ns * 10 + (s[pos] - '0'), ++n;
      ++pos;
    }
    if (pos == start) return Parsed::Malformed;
    for (; n < 9; ++n) ns *= 10;
  }
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 || om > 59)
      return Parsed::Malformed;
    whole -= sign * (hours(oh) + minutes(om));
  } else {
    return Parsed::Malformed;
  }
  if (pos != s.size()) return Parsed::Malformed;
  if (whole < kEarliestSecond) {
    out = kEarliestTime;
    return Parsed::OutOfRange;
  }
  if (whole > kLatestSecond) {
    out = kLatestTime;
    return Parsed::OutOfRange;
  }
  out = SysTime(whole) + nanoseconds(ns);
  return Parsed::Ok;
}

}  // namespace

std::string formatTime(SysTime t) {
  // floor rounds towards the past, so the time of day is not negative before 1970: one nanosecond
  // before the epoch gives 1969-12-31 and 23:59:59.999999999.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> tod{t - day};
  // Written by hand: this runs once per row of the longer listings.
  char buf[40];
  char* p = buf;
  // Fills the field from its right end, which pads with zeros: 7 at width 2 gives "07".
  auto put = [&p](int64_t v, int width) {
    for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = static_cast<char>('0' + v % 10);
    p += width;
  };
  int y = static_cast<int>(ymd.year());
  // Nanoseconds since 1970 in 64 bits span the years 1677 to 2262: always four digits.
  put(y, 4);
  *p++ = '-';
  put(static_cast<unsigned>(ymd.month()), 2);
  *p++ = '-';
  put(static_cast<unsigned>(ymd.day()), 2);
  *p++ = 'T';
  put(tod.hours().count(), 2);
  *p++ = ':';
  put(tod.minutes().count(), 2);
  *p++ = ':';
  put(tod.seconds().count(), 2);
  if (auto ns = tod.subseconds().count(); ns != 0) {
    *p++ = '.';
    // 250000000 is written as nine digits and then cut to "25"; as ns is not zero, the trimming
    // stops before the point.
    put(ns, 9);
    while (p[-1] == '0') --p;
  }
  *p++ = 'Z';
  return std::string(buf, p);
}

std::string nowString() { return formatTime(time_point_cast<nanoseconds>(system_clock::now())); }

bool timeInRange(SysTime t) { return t >= kEarliestTime && t <= kLatestTime; }

Result<void> checkTimeRange(SysTime t) {
  if (timeInRange(t)) return {};
  return fail("time {} lies outside the years 1678 to 2261; check the system clock", formatTime(t));
}

Result<SysTime> parseRfc3339(std::string_view s) {
  SysTime t;
  switch (parseText(s, t)) {
    case Parsed::Ok: return t;
    case Parsed::OutOfRange: return fail("parsing time {} as RFC 3339: outside the years 1678 to 2261", quote(s));
    case Parsed::Malformed: break;
  }
  return fail("parsing time {} as RFC 3339: invalid format", quote(s));
}

Result<SysTime> parseStoredTime(std::string_view s) {
  SysTime t;
  if (parseText(s, t) == Parsed::Malformed) return parseRfc3339(s);
  return t;
}

Result<SysTime> parseDbTime(std::string_view s) {
  if (auto t = parseRfc3339(s)) return t;
  size_t pos = 0;
  sys_seconds t;
  if (!dateTime(s, pos, ' ', t) || pos != s.size() || t < kEarliestSecond || t > kLatestSecond)
    return fail("parsing time {} as \"YYYY-MM-DD HH:MM:SS\": invalid format", quote(s));
  return SysTime(t);
}

}  // namespace aw
