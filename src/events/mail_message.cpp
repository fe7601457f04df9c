#include "events/mail_message.hpp"

#include <chrono>
#include <cmath>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "events/certificate_event.hpp"
#include "events/run_event.hpp"

namespace aw {

namespace {

constexpr std::string_view kMailScheme = "mailto:";
// The longest subject written: a mail client shows less, and no header line comes near 998 bytes.
constexpr size_t kMaxSubjectChars = 200;
// Deeper than any payload the program writes; a stored one deeper is shown as text.
constexpr size_t kMaxPayloadDepth = 16;

// The signs besides letters and digits that the local part of an address may
// hold here: those of RFC 5322's dot-atom that cannot end or start a header.
bool isLocalChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view(".!#$&'*+/=^_`{|}~-").find(c) != std::string_view::npos;
}

bool isDomainChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.'; }

bool isPlainAddress(std::string_view a) {
  size_t at = a.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == a.size() || a.size() > 254) return false;
  std::string_view local = a.substr(0, at), domain = a.substr(at + 1);
  if (local.size() > 64 || local.front() == '.' || local.back() == '.' || local.front() == '-') return false;
  for (char c : local)
    if (!isLocalChar(c)) return false;
  if (domain.front() == '.' || domain.back() == '.' || domain.front() == '-' ||
      domain.find("..") != std::string_view::npos)
    return false;
  for (char c : domain)
    if (!isDomainChar(c)) return false;
  return true;
}

// The payload's fields a mail tells; missing ones stay empty.
struct MailFacts {
  ojson payload;  // null when the stored payload is not JSON
  std::string host;
  std::string job;
  std::vector<std::string> domains;
  std::string action;  // "run" or "renew"
  std::string outcome;
  std::string error;
  std::string occurredAt;
  int64_t runId = 0;
  std::optional<double> daysLeft;
  std::string notAfter;
};

std::string textAt(const ojson& o, std::string_view key) {
  if (!o.is_object()) return "";
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

MailFacts factsOf(const SpoolEvent& ev, std::string_view fallbackHost) {
  MailFacts f;
  if (jsonNestingDepth(ev.payload) <= kMaxPayloadDepth) f.payload = ojson::parse(ev.payload, nullptr, false);
  if (f.payload.is_discarded()) f.payload = nullptr;
  const ojson& p = f.payload;
  f.host = textAt(p, "source_instance");
  if (trimView(f.host).empty()) f.host = std::string(fallbackHost);
  f.occurredAt = textAt(p, "occurred_at");
  if (p.is_object() && p.contains("subject")) {
    const ojson& subject = p["subject"];
    f.job = textAt(subject, "name");
    if (subject.is_object() && subject.contains("domains") && subject["domains"].is_array())
      for (const auto& d : subject["domains"])
        if (d.is_string()) f.domains.push_back(d.get<std::string>());
  }
  if (f.job.empty()) f.job = ev.jobName;
  if (p.is_object() && p.contains("raw") && p["raw"].is_object()) {
    const ojson& raw = p["raw"];
    f.action = textAt(raw, "action");
    f.outcome = textAt(raw, "outcome");
    f.error = textAt(raw, "error");
    f.notAfter = textAt(raw, "not_after");
    if (raw.contains("run_id") && raw["run_id"].is_number_integer()) f.runId = raw["run_id"].get<int64_t>();
    if (raw.contains("days_left") && raw["days_left"].is_number()) f.daysLeft = raw["days_left"].get<double>();
  }
  if (f.runId == 0) f.runId = ev.runId;
  return f;
}

std::string whatHappened(const SpoolEvent& ev, const MailFacts& f) {
  const std::string& type = ev.eventType;
  if (type == kEventJobFailed) return f.action == "renew" ? "renewal failed" : "issue failed";
  if (type == kEventJobSucceeded || type == kEventJobRecovered) {
    if (f.outcome == "issued") return "issued";
    if (f.outcome == "unchanged") return "checked, not due";
    return "renewed";
  }
  if (type == kEventCertificateExpired) return "certificate expired";
  if (type == kEventCertificateExpiring) {
    if (!f.daysLeft || !std::isfinite(*f.daysLeft)) return "certificate expires soon";
    if (*f.daysLeft < 1) return "certificate expires in less than a day";
    auto days = static_cast<int64_t>(std::floor(std::min(*f.daysLeft, 1e9)));
    return fmt::format("certificate expires in {} day{}", days, days == 1 ? "" : "s");
  }
  return type;
}

// `s` on one line: every control character (C0, DEL) a blank, invalid UTF-8 as U+FFFD.
std::string oneLine(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto ch = decodeUtf8(s, i);
    if (!ch) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    if (ch->cp < 0x20 || ch->cp == 0x7f || (ch->cp >= 0x80 && ch->cp <= 0x9f)) out += ' ';
    else out += s.substr(i, ch->len);
    i += ch->len;
  }
  return out;
}

// The first `n` code points of the valid UTF-8 text `s`.
std::string firstCodePoints(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < n; ++count) {
    auto ch = decodeUtf8(s, i);
    i += ch ? ch->len : 1;
  }
  return std::string(s.substr(0, i));
}

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    auto byte = [&in](size_t k) -> uint32_t { return k < in.size() ? static_cast<unsigned char>(in[k]) : 0u; };
    uint32_t n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// The header value `s` (one line already): as it is when ASCII, else as
// RFC 2047 encoded words of whole characters, one per folded line.
std::string headerText(std::string_view s) {
  if (isAscii(s)) return std::string(s);
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    // 39 bytes make 52 characters of base64: even the first line, after
    // "Subject: ", stays within 78.
    size_t end = i;
    while (end < s.size()) {
      auto ch = decodeUtf8(s, end);
      size_t len = ch ? ch->len : 1;
      if (end + len - i > 39) break;
      end += len;
    }
    if (!out.empty()) out += "\n ";
    out += "=?UTF-8?B?" + base64(s.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

// RFC 5322's date of `t`, in UTC.
std::string mailDate(SysTime t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto days = std::chrono::floor<std::chrono::days>(secs);
  std::chrono::year_month_day ymd{days};
  std::chrono::hh_mm_ss hms{secs - days};
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::chrono::weekday wd{days};
  return fmt::format("{}, {:02d} {} {} {:02d}:{:02d}:{:02d} +0000", kDays[wd.c_encoding()],
                     static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()), hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// `s` reduced to the characters a Message-ID's left part takes here.
std::string idPart(std::string_view s) {
  std::string out;
  for (char c : s)
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') out += c;
  return out.empty() ? "event" : out.substr(0, 200);
}

}  // namespace

bool isMailTargetUrl(std::string_view url) {
  std::string_view u = trimView(url);
  return u.size() >= kMailScheme.size() && toLower(u.substr(0, kMailScheme.size())) == kMailScheme;
}

Result<std::vector<std::string>> mailRecipients(std::string_view url) {
  std::string_view rest = trimView(url);
  if (!isMailTargetUrl(rest)) return fail("--url mailto: names no address");
  rest.remove_prefix(kMailScheme.size());
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (;;) {
    size_t comma = rest.find(',');
    std::string_view piece = trimView(rest.substr(0, comma));
    if (!piece.empty()) {
      if (!isPlainAddress(piece)) return fail("invalid mail address {}", quote(piece));
      if (seen.insert(toLower(piece)).second) out.emplace_back(piece);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (out.empty()) return fail("--url mailto: names no address");
  return out;
}

std::string mailWhatHappened(const SpoolEvent& ev) { return whatHappened(ev, factsOf(ev, "")); }

std::string mailSubject(const SpoolEvent& ev, std::string_view fallbackHost) {
  MailFacts f = factsOf(ev, fallbackHost);
  std::string subject = oneLine(fmt::format("[acmewright] {}: {} {}", f.host, f.job, whatHappened(ev, f)));
  if (codePointCount(subject) > kMaxSubjectChars) subject = firstCodePoints(subject, kMaxSubjectChars - 3) + "...";
  return subject;
}

std::string mailBody(const SpoolEvent& ev, std::string_view fallbackHost) {
  MailFacts f = factsOf(ev, fallbackHost);
  // Every value on one line of its own: a reason with line feeds cannot
  // pass for a line of this text.
  auto line = [](std::string_view label, std::string_view value) {
    return fmt::format("{:<10}{}\n", label, escapeControl(value));
  };
  std::string body = escapeControl(ev.message.empty() ? whatHappened(ev, f) : ev.message) + ".\n\n";
  body += line("Job:", f.job);
  if (!f.domains.empty()) body += line("Names:", fmt::format("{}", fmt::join(f.domains, ", ")));
  body += line("Host:", f.host);
  body += line("Outcome:", whatHappened(ev, f));
  if (!f.error.empty()) body += line("Reason:", f.error);
  if (!f.notAfter.empty()) body += line("Expires:", f.notAfter);
  if (!f.occurredAt.empty()) body += line("When:", f.occurredAt);
  if (f.runId > 0) body += line("Run:", std::to_string(f.runId));

  std::vector<std::string> next;
  // Job names follow the name pattern; one that does not is left out of a command line.
  bool plainJob = !f.job.empty() && f.job.find_first_not_of(
                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                        "0123456789._-") == std::string::npos;
  if (ev.eventType == kEventJobFailed) {
    if (f.runId > 0) next.push_back(fmt::format("acmewright history show {}", f.runId));
    next.push_back("acmewright doctor");
  } else if (ev.eventType == kEventCertificateExpiring || ev.eventType == kEventCertificateExpired) {
    if (plainJob) next.push_back(fmt::format("acmewright history {}", f.job));
    if (plainJob) next.push_back(fmt::format("acmewright renew {}", f.job));
    next.push_back("acmewright doctor");
  }
  if (!next.empty()) {
    body += "\nWhat to run next:\n";
    for (const auto& n : next) body += "  " + n + "\n";
  }
  body += "\nThe event as JSON:\n";
  body += f.payload.is_null() ? escapeControl(ev.payload) : indentJson(f.payload);
  body += "\n";
  return body;
}

std::string buildMailMessage(const SpoolEvent& ev, const std::vector<std::string>& recipients,
                             std::string_view fallbackHost, SysTime now) {
  std::string out;
  // Every header value is one line: the addresses by their rule, the rest
  // through `oneLine` or built here from safe characters alone.
  out += fmt::format("To: {}\n", fmt::join(recipients, ", "));
  out += "Subject: " + headerText(mailSubject(ev, fallbackHost)) + "\n";
  out += "Date: " + mailDate(now) + "\n";
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  out += fmt::format("Message-ID: <{}.{}@acmewright.invalid>\n", idPart(ev.eventId), nanos);
  out += "MIME-Version: 1.0\n";
  out += "Content-Type: text/plain; charset=utf-8\n";
  out += "Content-Transfer-Encoding: quoted-printable\n";
  out += "Auto-Submitted: auto-generated\n";
  out += "X-Acmewright-Event: " + idPart(ev.eventId) + "\n";
  out += "\n";
  out += quotedPrintable(mailBody(ev, fallbackHost));
  return out;
}

std::string quotedPrintable(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    std::string_view lineText = text.substr(start, last ? std::string_view::npos : end - start);
    if (last && lineText.empty()) break;
    std::string line;
    auto emit = [&](std::string piece) {
      // A soft break keeps each written line within 76 characters, "=" included.
      if (line.size() + piece.size() > 75) {
        out += line + "=\n";
        line.clear();
      }
      line += piece;
    };
    for (size_t i = 0; i < lineText.size(); ++i) {
      auto c = static_cast<unsigned char>(lineText[i]);
      bool atEnd = i + 1 == lineText.size();
      bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !atEnd);
      // A "." alone at the start of a line ends the message for some relays.
      if (c == '.' && line.empty()) literal = false;
      emit(literal ? std::string(1, static_cast<char>(c)) : fmt::format("={:02X}", c));
    }
    out += line + "\n";
    if (last) break;
    start = end + 1;
  }
  return out;
}

}  // namespace aw
