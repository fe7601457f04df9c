#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/timetext.hpp"
#include "domain/spool_event.hpp"

namespace aw {

// Event types of a certificate that nears or passes the end of its validity.
inline constexpr const char* kEventCertificateExpiring = "acmewright.certificate_expiring";
inline constexpr const char* kEventCertificateExpired = "acmewright.certificate_expired";

// The points of a certificate's life that `check` announces once each.
enum class CertificateThreshold { Third, Sixth, Expired };

// "third", "sixth" or "expired": the stored and sent name of `threshold`.
[[nodiscard]] std::string_view certificateThresholdName(CertificateThreshold threshold);

// One job's certificate at the moment it passed a threshold.
struct CertificateCrossing {
  int64_t jobId = 0;
  std::string jobName;
  std::string provider;
  std::optional<std::vector<std::string>> domains;
  CertificateThreshold threshold = CertificateThreshold::Third;
  std::string path;          // the certificate file
  std::string sha256;        // of the leaf, lower-case hex
  std::string serialNumber;  // decimal
  std::string notBefore;     // RFC 3339
  std::string notAfter;
  double daysLeft = 0;  // negative once expired
  double lifetimeDays = 0;
};

// Completes `ev` (its type, status, severity, message, fingerprint and ID
// already set) as an event of job `jobName` outside any run: its payload,
// keys in byte order as in a run's event, with `raw` and the job's
// `domains` as the subject, created at `createdAt` on `sourceInstance`.
[[nodiscard]] SpoolEvent jobNoticeEvent(SpoolEvent ev, nlohmann::json raw, int64_t jobId, const std::string& jobName,
                                        const std::optional<std::vector<std::string>>& domains, SysTime createdAt,
                                        const std::string& sourceInstance);

// The pending event of `crossing`, created at `createdAt` on the host
// `sourceInstance`: `kEventCertificateExpiring` with severity "warning" at a
// third and "critical" at a sixth, `kEventCertificateExpired` ("critical")
// once expired. Its ID names the job, the threshold and the certificate, so it
// is the same for every check that sees the same crossing.
[[nodiscard]] SpoolEvent newCertificateEventAt(const CertificateCrossing& crossing, SysTime createdAt,
                                               const std::string& sourceInstance);

}  // namespace aw
