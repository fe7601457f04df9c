#include "lego/lego_reason.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/strings.hpp"

namespace aw {

namespace {

constexpr std::string_view kProblemUrn = "urn:ietf:params:acme:error:";

// Whether `line` begins with lego 4's log stamp "2027/01/04 15:18:25 ".
bool hasLogStamp(std::string_view line) {
  constexpr std::string_view shape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (shape[i] == 'd' ? !std::isdigit(c) : c != static_cast<unsigned char>(shape[i])) return false;
  }
  return true;
}

// `s` cut to `kLegoReasonLineBytes` at a character boundary, "…" marking a cut.
std::string boundedLine(std::string_view s) {
  if (s.size() <= kLegoReasonLineBytes) return std::string(s);
  return std::string(utf8Prefix(s, kLegoReasonLineBytes)) + "…";
}

// The value of Go's quoted text at the start of `s` ("a\"b" gives a"b); the
// text up to the next blank when it does not start with a quote.
std::string goValueAt(std::string_view s) {
  if (s.empty() || s.front() != '"') return std::string(s.substr(0, s.find(' ')));
  std::string out;
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '"') break;
    if (c != '\\' || i + 1 >= s.size()) {
      out += c;
      continue;
    }
    char e = s[++i];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += e; break;  // \" and \\, and what lego would not write
    }
  }
  return out;
}

// lego 5's record field `key`= in `record`; empty when it has none.
std::string recordField(std::string_view record, std::string_view key) {
  const std::string needle = fmt::format(" {}=", key);
  size_t at = record.find(needle);
  if (at == std::string_view::npos) {
    if (!record.starts_with(needle.substr(1))) return "";
    at = 0;
  } else {
    at += 1;
  }
  return goValueAt(record.substr(at + key.size() + 1));
}

bool isLego5ErrorRecord(std::string_view line) {
  return line.starts_with("level=ERROR ") || line.find(" level=ERROR ") != std::string_view::npos;
}

bool saysError(std::string_view trimmed) {
  return trimmed.find("[ERROR]") != std::string_view::npos || startsWithFold(trimmed, "error:") ||
         trimmed.find(" error: ") != std::string_view::npos;
}

}  // namespace

std::optional<AcmeProblem> parseAcmeProblem(std::string_view line) {
  const size_t urn = line.find(kProblemUrn);
  if (urn == std::string_view::npos) return std::nullopt;
  AcmeProblem p;
  // A log level in front ("[WARN] retry: acme: error: ...") is not the name.
  for (std::string_view level : {"[INFO] ", "[WARN] ", "[ERROR] "})
    if (line.starts_with(level)) {
      line.remove_prefix(level.size());
      return parseAcmeProblem(line);
    }
  if (line.starts_with('[')) {
    size_t close = line.find(']');
    if (close != std::string_view::npos && close < urn) p.identifier = std::string(line.substr(1, close - 1));
  }
  constexpr std::string_view statusWords = "acme: error: ";
  if (size_t at = line.find(statusWords); at != std::string_view::npos && at < urn) {
    int status = 0;
    for (size_t i = at + statusWords.size(); i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
      status = std::min(status * 10 + (line[i] - '0'), 999);
    p.status = status;
  }
  size_t end = urn + kProblemUrn.size();
  while (end < line.size() && std::isalnum(static_cast<unsigned char>(line[end]))) ++end;
  p.type = std::string(line.substr(urn + kProblemUrn.size(), end - urn - kProblemUrn.size()));
  if (p.type.empty()) return std::nullopt;
  std::string_view rest = line.substr(end);
  if (rest.starts_with(" :: ")) p.detail = std::string(rest.substr(4));
  return p;
}

std::string retryAfterOfDetail(std::string_view detail) {
  constexpr std::string_view words = "retry after ";
  std::string lower = toLower(detail);
  size_t at = lower.find(words);
  if (at == std::string::npos) return "";
  std::string_view rest = detail.substr(at + words.size());
  size_t end = rest.size();
  for (std::string_view stop : {std::string_view(": "), std::string_view(","), std::string_view(";")})
    end = std::min(end, rest.find(stop));
  std::string_view when = trimView(rest.substr(0, end));
  if (!when.empty() && when.back() == ':') when.remove_suffix(1);
  // A time fits in far less; anything longer is not one.
  if (when.empty() || when.size() > 64) return "";
  return escapeControl(when);
}

std::string LegoReason::text() const {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : "; ") + line;
  if (problemsLeftOut > 0)
    out += fmt::format("; {} more {}", problemsLeftOut, problemsLeftOut == 1 ? "problem" : "problems");
  return out;
}

bool LegoReason::hasProblem(std::string_view type) const {
  return std::any_of(problems.begin(), problems.end(), [&](const AcmeProblem& p) { return p.type == type; });
}

const AcmeProblem* LegoReason::validationProblem() const {
  for (const auto& p : problems)
    for (std::string_view type : kAcmeValidationProblems)
      if (p.type == type) return &p;
  return nullptr;
}

std::string legoReasonSuffix(const LegoReason& reason) {
  if (reason.empty()) return "";
  const std::string text = reason.text();
  std::string out = ": " + text;
  if (!reason.retryAfter.empty() && text.find("retry after " + reason.retryAfter) == std::string::npos)
    out += "; retry after " + reason.retryAfter;
  return out;
}

LegoOutputWatch::LegoOutputWatch() : m_out(*this, false), m_err(*this, true) {}

Result<void> LegoOutputWatch::Stream::write(std::string_view data) {
  for (char c : data) {
    if (c == '\n') {
      m_watch.takeLine(m_line, m_isStderr);
      m_line.clear();
      m_dropping = false;
    } else if (m_line.size() < kLegoOutputLineBytes) {
      m_line += c;
    } else {
      m_dropping = true;
    }
  }
  return {};
}

void LegoOutputWatch::takeLine(std::string_view line, bool isStderr) { takeLineInto(m_found, line, isStderr); }

void LegoOutputWatch::takeErrorText(Findings& f, std::string_view text) {
  std::string_view trimmed = trimView(text);
  if (trimmed.empty()) return;
  if (auto problem = parseAcmeProblem(trimmed)) {
    // lego says the same problem again when it retries a request itself, and
    // once more when it gives up: the last saying stands for all of them.
    for (size_t i = 0; i < f.problems.size(); ++i) {
      const AcmeProblem& seen = f.problems[i];
      if (seen.identifier == problem->identifier && seen.type == problem->type && seen.detail == problem->detail) {
        f.problems.erase(f.problems.begin() + static_cast<std::ptrdiff_t>(i));
        f.problemLines.erase(f.problemLines.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
    }
    f.problemLines.push_back(boundedLine(trimmed));
    f.problems.push_back(std::move(*problem));
    if (f.problems.size() > kLegoReasonLines) {
      f.problemLines.pop_front();
      f.problems.pop_front();
      ++f.problemsLeftOut;
    }
    return;
  }
  f.lastErrorLine = boundedLine(trimmed);
}

void LegoOutputWatch::takeLineInto(Findings& f, std::string_view line, bool isStderr) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const bool stamped = hasLogStamp(line);
  std::string_view text = stamped ? line.substr(20) : line;
  std::string_view trimmed = trimView(text);
  if (trimmed.empty()) return;

  if (isLego5ErrorRecord(trimmed)) {
    std::string value = recordField(trimmed, "error");
    if (value.empty()) value = recordField(trimmed, "msg");
    // One record may carry the problems of several names, a line each.
    std::string_view rest = value;
    while (!rest.empty()) {
      size_t nl = rest.find('\n');
      takeErrorText(f, rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    return;
  }

  if (parseAcmeProblem(trimmed) || saysError(trimmed)) takeErrorText(f, trimmed);
  if (!isStderr) return;
  // lego 4 ends with log.Fatal: one stamped entry, sometimes with
  // tab-indented continuation lines. A line without a stamp that follows no
  // stamped entry is not lego's log: it stands alone.
  if (!stamped && f.lastEntryStamped && !f.lastEntry.empty()) {
    if (f.lastEntry.size() < kLegoReasonLines) f.lastEntry.push_back(boundedLine(trimmed));
    return;
  }
  f.lastEntry.assign(1, boundedLine(trimmed));
  f.lastEntryStamped = stamped;
  f.lastEntryIsInfo = trimmed.starts_with("[INFO]") || trimmed.starts_with("[WARN]");
}

LegoReason LegoOutputWatch::reasonOf(const Findings& f) {
  LegoReason r;
  if (!f.problems.empty()) {
    for (const auto& line : f.problemLines) r.lines.push_back(escapeControl(line));
    r.problems.assign(f.problems.begin(), f.problems.end());
    r.problemsLeftOut = f.problemsLeftOut;
    for (const auto& p : r.problems)
      if (p.type == kAcmeRateLimited && r.retryAfter.empty()) r.retryAfter = retryAfterOfDetail(p.detail);
  } else if (!f.lastErrorLine.empty()) {
    r.lines.push_back(escapeControl(f.lastErrorLine));
  } else if (!f.lastEntry.empty() && !f.lastEntryIsInfo) {
    std::string joined;
    for (const auto& line : f.lastEntry) joined += (joined.empty() ? "" : " ") + line;
    r.lines.push_back(escapeControl(boundedLine(joined)));
  }
  return r;
}

LegoReason LegoOutputWatch::reason() const {
  Findings f = m_found;
  // A last line without a line feed (lego killed mid-write) counts too.
  if (!m_out.pending().empty()) takeLineInto(f, m_out.pending(), false);
  if (!m_err.pending().empty()) takeLineInto(f, m_err.pending(), true);
  return reasonOf(f);
}

}  // namespace aw
