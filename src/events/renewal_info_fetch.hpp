#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/timetext.hpp"
#include "domain/renewal_info.hpp"

namespace aw {

// The most bytes of a directory or renewal information answer that are read.
inline constexpr size_t kMaxRenewalInfoBody = 64 * 1024;

// The answer to one GET.
struct HttpGetResponse {
  int statusCode = 0;
  std::string body;        // at most `kMaxRenewalInfoBody` bytes
  std::string retryAfter;  // the Retry-After header; empty when there is none
};

// Sends GET requests; the real one is `CurlGetter`, tests put their own in its place.
class HttpGetter {
public:
  virtual ~HttpGetter() = default;
  // GETs `url`; a transport failure is an error.
  [[nodiscard]] virtual Result<HttpGetResponse> get(const std::string& url) = 0;
};

// GET over libcurl with the rules of event delivery: the system's trust
// store, peers verified, no redirects, http and https only, every request
// bounded by the delivery time-out as a whole. `extraRootFiles` adds CA
// certificates (PEM files) to the trust store, as LEGO_CA_CERTIFICATES does
// for lego: a test CA's.
class CurlGetter final : public HttpGetter {
public:
  [[nodiscard]] static Result<std::unique_ptr<CurlGetter>> create(const std::vector<std::string>& extraRootFiles);
  ~CurlGetter() override;
  CurlGetter(const CurlGetter&) = delete;
  CurlGetter& operator=(const CurlGetter&) = delete;
  [[nodiscard]] Result<HttpGetResponse> get(const std::string& url) override;

private:
  struct Handle;
  explicit CurlGetter(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> m_handle;
};

// The files of LEGO_CA_CERTIFICATES (paths separated by commas or colons), blank ones left out.
[[nodiscard]] std::vector<std::string> legoExtraRootFiles();

// What one fetch of a certificate's renewal information found.
struct RenewalInfoFetch {
  bool offered = false;                     // the directory names a renewalInfo resource
  std::optional<RenewalInfoAnswer> answer;  // set when offered and answered
  SysTime nextFetchAt;                      // from the answer's Retry-After, else the default wait
};

// Asks the CA whose ACME directory is `directoryUrl` for the renewal
// information of the certificate with ID `certId` at `now`. A directory
// without renewalInfo is not offered, no error. Fails with
// "renewal information: <reason>" when the directory or the answer cannot be
// had or read (the CA does not know the certificate: HTTP 404).
[[nodiscard]] Result<RenewalInfoFetch> fetchRenewalInfo(HttpGetter& http, const std::string& directoryUrl,
                                                        const std::string& certId, SysTime now);

}  // namespace aw
