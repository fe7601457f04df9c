#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "monitor/certificate_check.hpp"

namespace aw {

// The Prometheus text exposition of `report` for node_exporter's textfile
// collector, without timestamps: per certificate the x509 exporter's
// x509_cert_not_before, x509_cert_not_after and x509_cert_expired (labels
// filepath, subject_CN, issuer_CN, serial_number); per job
// acmewright_job_last_run_timestamp_seconds, _last_success_timestamp_seconds,
// _last_run_success, _certificate_not_before_seconds and
// _certificate_not_after_seconds (labels job, provider), each where known;
// and acmewright_events_pending. `now` decides x509_cert_expired.
[[nodiscard]] std::string renderMetrics(const CheckReport& report, SysTime now);

// `value` as a label value of the exposition format: '\', '"' and line feed
// escaped with a backslash, a byte that is not UTF-8 written as U+FFFD.
[[nodiscard]] std::string escapeLabelValue(std::string_view value);

// The common name of the distinguished name `dn` ("CN=a,O=b" gives "a"); empty without one.
[[nodiscard]] std::string commonName(std::string_view dn);

// Writes `text` to `path` as the textfile collector wants it: mode 0644,
// through a temporary file in the same directory renamed over `path`, so a
// scrape never sees half a file. Temporary files of earlier writers older
// than a minute (".<name>.XXXXXX", what a killed check left) are removed first.
[[nodiscard]] Result<void> writeMetricsTextfile(const std::string& path, std::string_view text);

}  // namespace aw
