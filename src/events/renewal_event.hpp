#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/timetext.hpp"
#include "domain/renewal_info.hpp"
#include "domain/spool_event.hpp"

namespace aw {

// The event type of a CA that asks for a certificate to be renewed.
inline constexpr const char* kEventRenewalRequested = "acmewright.renewal_requested";

// One job's certificate whose renewal window, as the CA suggests it, has opened.
struct RenewalRequest {
  int64_t jobId = 0;
  std::string jobName;
  std::string provider;
  std::optional<std::vector<std::string>> domains;
  std::string path;    // the certificate file
  std::string sha256;  // of the leaf, lower-case hex
  std::string serialNumber;
  std::string certId;  // its renewal information ID
  RenewalWindow window;
  std::optional<SysTime> chosenAt;
  std::string explanationUrl;  // empty when the CA gave none
};

// The pending `kEventRenewalRequested` event (severity "warning") of
// `request`, created at `createdAt` on `sourceInstance`. Its ID names the job,
// the certificate and the window, so each window is announced once.
[[nodiscard]] SpoolEvent newRenewalRequestedEventAt(const RenewalRequest& request, SysTime createdAt,
                                                    const std::string& sourceInstance);

// The notice name under which the window `window` is recorded as announced.
[[nodiscard]] std::string renewalNoticeName(const RenewalWindow& window);

}  // namespace aw
