#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace aw {

// One outgoing HTTP request.
struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order they were set
  std::string body;

  // Sets header `name` to `value`, replacing an earlier value of that name (names match without regard to case).
  void setHeader(std::string_view name, std::string_view value);
  // The value of header `name`, or "" when it is not set.
  [[nodiscard]] std::string header(std::string_view name) const;
};

// The response to one request.
struct HttpResponse {
  int statusCode = 0;
  std::string body;  // as much of the body as the client keeps (see the client)
};

// Sends one HTTP request; any object with this operation can stand in for the real client.
class HttpDoer {
public:
  virtual ~HttpDoer() = default;
  // Sends `req` and returns the response; a transport failure is an error.
  [[nodiscard]] virtual Result<HttpResponse> doRequest(const HttpRequest& req) = 0;
  // Sends every one of `reqs`, as many at once as the client can (the
  // default: one after another), and returns their outcomes in the order of
  // `reqs` once all have ended.
  [[nodiscard]] virtual std::vector<Result<HttpResponse>> doRequests(const std::vector<HttpRequest>& reqs) {
    std::vector<Result<HttpResponse>> out;
    out.reserve(reqs.size());
    for (const auto& req : reqs) out.push_back(doRequest(req));
    return out;
  }
};

}  // namespace aw
