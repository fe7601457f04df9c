/*
 * Renders a check's report as Prometheus gauges and puts the text in place for a scrape.
 * `renderMetrics` walks the jobs once and lets each metric family collect its own samples, then
 * joins the families one after another. Names taken from certificates pass through `commonName`,
 * which undoes the inventory's escaping, and then through `escapeLabelValue` as they are added,
 * which applies that of the exposition format. Writing the file is a separate step that takes the
 * finished text.
 */
#include "monitor/metrics_text.hpp"

#include <cctype>
#include <chrono>
#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "base/atomic_file.hpp"
#include "base/strings.hpp"

namespace aw {

namespace {

// A check writes the file in milliseconds: a temporary file older than this belongs to no check still at work.
constexpr std::chrono::seconds kStaleTemporaryAge{60};

// One metric family: its HELP and TYPE lines and its samples.
class Family {
public:
  // The header lines are written at construction, so a family without samples still has text. That
  // is why `renderMetrics` needs flags to leave out a family altogether.
  Family(std::string_view name, std::string_view help) : m_name(name) {
    m_text = fmt::format("# HELP {} {}\n# TYPE {} gauge\n", name, help, name);
  }
  // Adds a sample with `labels` (name and value pairs) and `value`.
  void add(std::initializer_list<std::pair<std::string_view, std::string_view>> labels, int64_t value) {
    // The separator starts as the opening brace and becomes a comma after the first label: a
    // family `x` with the label job="a" and the value 5 gives `x{job="a"} 5`, and without labels
    // just `x 5`.
    m_text += m_name;
    if (labels.size() != 0) {
      std::string_view sep = "{";
      for (const auto& [name, v] : labels) {
        m_text += fmt::format("{}{}=\"{}\"", sep, name, escapeLabelValue(v));
        sep = ",";
      }
      m_text += "}";
    }
    m_text += fmt::format(" {}\n", value);
  }
  [[nodiscard]] const std::string& text() const { return m_text; }

private:
  std::string m_name;
  std::string m_text;
};

int64_t unixSeconds(const ZonedTime& t) {
  return std::chrono::floor<std::chrono::seconds>(t.utc).time_since_epoch().count();
}

}  // namespace

std::string escapeLabelValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // An undecodable byte is replaced alone and the scan resumes at the next byte, so two bad bytes
  // in a row give two replacement characters and good text after them is kept.
  for (size_t i = 0; i < value.size();) {
    auto ch = decodeUtf8(value, i);
    if (!ch) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    // Looking at the first byte is enough: the bytes of a multi-byte UTF-8 character are all 0x80
    // or above, so none can be mistaken for a backslash, quote or line feed.
    char c = value[i];
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out.append(value.substr(i, ch->len));
    i += ch->len;
  }
  return out;
}

// Goes through the name one component at a time, up to each comma that is not escaped, and returns
// the first CN, even an empty one. The other components are parsed too, so that an escaped comma
// does not split them: "O=a\, b,CN=c" gives "c", not a component that starts at " b".
std::string commonName(std::string_view dn) {
  // The inventory writes each value escaped: a special character after a
  // backslash, a control character as a backslash and two hex digits. None
  // of the special characters is a hex digit.
  auto hexDigit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  size_t i = 0;
  while (i < dn.size()) {
    while (i < dn.size() && dn[i] == ' ') ++i;
    size_t end = i;
    std::string value;
    bool isCommonName = dn.substr(i).starts_with("CN=");
    if (isCommonName) end += 3;
    for (; end < dn.size() && dn[end] != ','; ++end) {
      if (dn[end] == '\\' && end + 1 < dn.size()) {
        // Hex is tried before the plain escape: "\0A" becomes one line feed byte. `end` is left on
        // the second digit, since the loop's own increment steps past it.
        if (end + 2 < dn.size() && hexDigit(dn[end + 1]) && hexDigit(dn[end + 2])) {
          value += static_cast<char>(std::stoi(std::string(dn.substr(end + 1, 2)), nullptr, 16));
          end += 2;
        } else {
          // Steps onto the escaped character, so that a comma taken here is not seen by the loop
          // condition as the end of the component. A lone backslash at the very end of the name is
          // kept as it is.
          value += dn[++end];
        }
        continue;
      }
      value += dn[end];
    }
    if (isCommonName) return value;
    i = end + 1;
  }
  return {};
}

std::string renderMetrics(const CheckReport& report, SysTime now) {
  Family notBefore("x509_cert_not_before", "The timestamp of when the certificate becomes valid");
  Family notAfter("x509_cert_not_after", "The timestamp of when the certificate will expire");
  Family expired("x509_cert_expired", "Indicates if the certificate is expired");
  Family lastRun("acmewright_job_last_run_timestamp_seconds", "When the job's latest finished run ended");
  Family lastSuccess("acmewright_job_last_success_timestamp_seconds", "When the job's latest successful run ended");
  Family lastRunSuccess("acmewright_job_last_run_success", "Whether the job's latest finished run succeeded");
  Family jobNotBefore("acmewright_job_certificate_not_before_seconds",
                      "The start of the validity of the job's certificate");
  Family jobNotAfter("acmewright_job_certificate_not_after_seconds",
                     "The end of the validity of the job's certificate");
  Family pending("acmewright_events_pending", "Spooled events not delivered yet");
  Family served("acmewright_endpoint_served_matches",
                "Whether the endpoint serves the job's current certificate (1) or another or none (0)");
  bool anyEndpoint = false;
  Family windowStart("acmewright_job_renewal_window_start_seconds",
                     "The start of the renewal window the CA suggests for the job's certificate");
  Family windowEnd("acmewright_job_renewal_window_end_seconds",
                   "The end of the renewal window the CA suggests for the job's certificate");
  bool anyWindow = false;

  int64_t nowSeconds = std::chrono::floor<std::chrono::seconds>(now).time_since_epoch().count();
  for (const auto& j : report.jobs) {
    const CertificateInfo& c = j.certificate;
    bool readable = !c.missing && c.error.empty();
    if (readable) {
      // Both names are kept in variables because the labels are only views: temporaries would be
      // gone before the first `add` reads them.
      std::string subject = commonName(c.subject);
      std::string issuer = commonName(c.issuer);
      std::initializer_list<std::pair<std::string_view, std::string_view>> labels = {
          {"filepath", c.path}, {"issuer_CN", issuer}, {"serial_number", c.serialNumber}, {"subject_CN", subject}};
      notBefore.add(labels, c.notBeforeSeconds);
      notAfter.add(labels, c.notAfterSeconds);
      // The second of not_after itself already counts as expired, which agrees with
      // `judgeCertificate`, where nothing left is CRITICAL.
      expired.add(labels, nowSeconds >= c.notAfterSeconds ? 1 : 0);
      jobNotBefore.add({{"job", j.job}, {"provider", j.provider}}, c.notBeforeSeconds);
      jobNotAfter.add({{"job", j.job}, {"provider", j.provider}}, c.notAfterSeconds);
    }
    // A job without a finished run gets no sample here; a 0 would read as a run in 1970.
    if (j.runs && j.runs->lastRunAt) {
      lastRun.add({{"job", j.job}, {"provider", j.provider}}, unixSeconds(*j.runs->lastRunAt));
      lastRunSuccess.add({{"job", j.job}, {"provider", j.provider}}, j.runs->lastRunSuccess ? 1 : 0);
    }
    if (j.runs && j.runs->lastSuccessAt)
      lastSuccess.add({{"job", j.job}, {"provider", j.provider}}, unixSeconds(*j.runs->lastSuccessAt));
    // The stored record may still be that of an earlier certificate, for instance when renewal
    // information is switched off after a renewal, so its window is shown only if the fingerprints
    // agree.
    if (const auto& info = j.renewalInfo; readable && info && info->window && info->sha256 == c.sha256) {
      auto secondsOf = [](SysTime t) { return std::chrono::floor<std::chrono::seconds>(t).time_since_epoch().count(); };
      windowStart.add({{"job", j.job}, {"provider", j.provider}}, secondsOf(info->window->start));
      windowEnd.add({{"job", j.job}, {"provider", j.provider}}, secondsOf(info->window->end));
      anyWindow = true;
    }
    for (const auto& e : j.endpoints) {
      served.add({{"job", j.job}, {"endpoint", e.endpoint}}, e.state == ServedState::Matches ? 1 : 0);
      anyEndpoint = true;
    }
  }
  pending.add({}, report.eventsPending);

  std::string out;
  // The text format wants all lines of one metric together, so the families are joined whole here
  // instead of being written job by job.
  for (const Family* f : {&notBefore, &notAfter, &expired, &lastRun, &lastSuccess, &lastRunSuccess, &jobNotBefore,
                          &jobNotAfter, &pending})
    out += f->text();
  // Only hosts that verify endpoints get the family.
  if (anyEndpoint) out += served.text();
  // Only certificates whose CA offers renewal information have a window.
  if (anyWindow) out += windowStart.text() + windowEnd.text();
  return out;
}

Result<void> writeMetricsTextfile(const std::string& path, std::string_view text) {
  // A check killed before its rename leaves its temporary file beside the
  // textfile, and every later check would leave it there: the writer removes
  // old ones of its own names first, as far as it can.
  static_cast<void>(removeStaleTemporaries(path, kStaleTemporaryAge));
  // A failed write returns before the commit, so the rename is not reached and `path` keeps the
  // metrics of the check before.
  auto file = AtomicFile::create(path, 0644);
  if (!file) return failWrap(std::move(file).error(), "write metrics {}", escapeControl(path));
  TRY(file->write(text));
  if (auto r = file->commit(); !r) return failWrap(std::move(r).error(), "write metrics {}", escapeControl(path));
  return {};
}

}  // namespace aw
