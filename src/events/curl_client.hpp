#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/error.hpp"
#include "events/http.hpp"

namespace aw {

// The longest one delivery request may take, from connecting to the last byte of the response.
inline constexpr std::chrono::milliseconds kDeliveryTimeout{20000};

// The most bytes of a response body that are kept (and read) when the status is not 2xx.
inline constexpr size_t kMaxErrorBody = 1024;

// The HTTP client of event delivery, over one libcurl handle that is reused for
// every request, so a connection to a receiver stays open between requests.
// TLS peers are verified against the system trust store, redirects are not
// followed, only http and https are spoken, and every request is bounded by the
// time-out as a whole. The body of a 2xx response is not kept; of any other
// response at most `kMaxErrorBody` bytes are kept and the rest is not read.
// Move-only; one call at a time.
class CurlClient final : public HttpDoer {
public:
  // A client whose requests end after `timeout`; everything but tests uses the default.
  [[nodiscard]] static Result<CurlClient> create(std::chrono::milliseconds timeout = kDeliveryTimeout);

  CurlClient(CurlClient&&) noexcept;
  CurlClient& operator=(CurlClient&&) noexcept;
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;
  ~CurlClient() override;

  // Sends `req`; a transport failure (refused, time-out, TLS) is an error with libcurl's own text.
  [[nodiscard]] Result<HttpResponse> doRequest(const HttpRequest& req) override;
  // Sends all of `reqs` at once through libcurl's multi interface (on
  // handles of their own, kept for the next call with their connections),
  // each as `doRequest` would; their outcomes in the order of `reqs`.
  [[nodiscard]] std::vector<Result<HttpResponse>> doRequests(const std::vector<HttpRequest>& reqs) override;

  // The time-out of each request.
  [[nodiscard]] std::chrono::milliseconds timeout() const { return m_timeout; }

private:
  struct Handle;
  CurlClient(std::unique_ptr<Handle> handle, std::chrono::milliseconds timeout);
  std::unique_ptr<Handle> m_handle;
  std::chrono::milliseconds m_timeout;
};

}  // namespace aw
