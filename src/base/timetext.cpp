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
  out = v;
  pos += n;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Date and time of day "YYYY-MM-DD?HH:MM:SS" with `sep` between them.
bool dateTime(std::string_view s, size_t& pos, char sep, SysTime& out) {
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
  // Nanoseconds since 1970 in 64 bits cover 1678 to 2262; refuse what would overflow.
  if (!ymd.ok() || y < 1678 || y > 2261 || h > 23 || mi > 59 || sec > 59) return false;
  out = SysTime(sys_days(ymd)) + hours(h) + minutes(mi) + seconds(sec);
  return true;
}

}  // namespace

std::string formatTime(SysTime t) {
  auto day = floor<days>(t);
  year_month_day ymd{day};
  hh_mm_ss<nanoseconds> tod{t - day};
  // Written by hand: this runs once per row of the longer listings.
  char buf[40];
  char* p = buf;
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
    put(ns, 9);
    while (p[-1] == '0') --p;
  }
  *p++ = 'Z';
  return std::string(buf, p);
}

std::string nowString() { return formatTime(time_point_cast<nanoseconds>(system_clock::now())); }

Result<SysTime> parseRfc3339(std::string_view s) {
  size_t pos = 0;
  SysTime t;
  auto bad = [&] { return fail("parsing time {} as RFC 3339: invalid format", quote(s)); };
  if (!dateTime(s, pos, 'T', t)) return bad();
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t ns = 0;
    size_t n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n < 9) ns = ns * 10 + (s[pos] - '0'), ++n;
      ++pos;
    }
    if (pos == start) return bad();
    for (; n < 9; ++n) ns *= 10;
    t += nanoseconds(ns);
  }
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 || om > 59) return bad();
    t -= sign * (hours(oh) + minutes(om));
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  return t;
}

Result<SysTime> parseDbTime(std::string_view s) {
  if (auto t = parseRfc3339(s)) return t;
  size_t pos = 0;
  SysTime t;
  if (!dateTime(s, pos, ' ', t) || pos != s.size())
    return fail("parsing time {} as \"YYYY-MM-DD HH:MM:SS\": invalid format", quote(s));
  return t;
}

}  // namespace aw
