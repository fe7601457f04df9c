#include "events/curl_client.hpp"

#include "events/curl_api.hpp"

namespace aw {

namespace {

// How much of a 2xx body is read and dropped to keep the connection usable;
// a receiver that sends more loses the connection instead of holding us.
constexpr size_t kMaxDrainedBody = 64 * 1024;

struct EasyFree {
  const CurlApi* api = nullptr;
  void operator()(CURL* h) const { api->easyCleanup(h); }
};
struct SlistFree {
  const CurlApi* api = nullptr;
  void operator()(curl_slist* l) const { api->slistFreeAll(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// Where the body of one response goes.
struct BodySink {
  const CurlApi* api = nullptr;
  CURL* easy = nullptr;
  std::string body;
  size_t drained = 0;
  bool cut = false;  // the transfer was stopped on purpose, after the status arrived
};

bool isSuccess(long code) { return code >= 200 && code <= 299; }

size_t onBody(char* data, size_t size, size_t count, void* userData) {
  auto* sink = static_cast<BodySink*>(userData);
  size_t n = size * count;
  long code = 0;
  sink->api->easyGetinfo(sink->easy, CURLINFO_RESPONSE_CODE, &code);
  if (isSuccess(code)) {
    sink->drained += n;
    if (sink->drained <= kMaxDrainedBody) return n;
    sink->cut = true;
    return 0;
  }
  size_t room = kMaxErrorBody - sink->body.size();
  if (n <= room) {
    sink->body.append(data, n);
    return n;
  }
  sink->body.append(data, room);
  sink->cut = true;
  return 0;  // anything but `n` ends the transfer
}

// A header line, refused when the value could end the line early.
Result<std::string> headerLine(const std::string& name, const std::string& value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return fail("http post: header {} holds a line break or NUL", name);
  return fmt::format("{}: {}", name, value);
}

}  // namespace

struct CurlClient::Handle {
  const CurlApi* api = nullptr;
  std::unique_ptr<CURL, EasyFree> easy;
  char errorText[CURL_ERROR_SIZE] = {};
};

CurlClient::CurlClient(std::unique_ptr<Handle> handle, std::chrono::milliseconds timeout)
    : m_handle(std::move(handle)), m_timeout(timeout) {}
CurlClient::CurlClient(CurlClient&&) noexcept = default;
CurlClient& CurlClient::operator=(CurlClient&&) noexcept = default;
CurlClient::~CurlClient() = default;

Result<CurlClient> CurlClient::create(std::chrono::milliseconds timeout) {
  TRY_ASSIGN(const CurlApi* api, curlApi());
  auto h = std::make_unique<Handle>();
  h->api = api;
  h->easy = std::unique_ptr<CURL, EasyFree>(api->easyInit(), EasyFree{api});
  if (!h->easy) return fail("http client: cannot create a curl handle");
  CURL* e = h->easy.get();
  auto setopt = api->easySetopt;
  bool ok =
      setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK && setopt(e, CURLOPT_ERRORBUFFER, h->errorText) == CURLE_OK &&
      setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK && setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK && setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK &&
      setopt(e, CURLOPT_USERAGENT, "acmewright") == CURLE_OK && setopt(e, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK;
  if (!ok) return fail("http client: cannot configure the curl handle");
  return CurlClient(std::move(h), timeout);
}

Result<HttpResponse> CurlClient::doRequest(const HttpRequest& req) {
  const CurlApi* api = m_handle->api;
  auto setopt = api->easySetopt;
  CURL* e = m_handle->easy.get();
  HeaderList headers(nullptr, SlistFree{api});
  auto append = [&](const std::string& line) -> Result<void> {
    curl_slist* next = api->slistAppend(headers.get(), line.c_str());
    if (!next) return fail("http post: out of memory");
    (void)headers.release();
    headers.reset(next);
    return {};
  };
  for (const auto& [name, value] : req.headers) {
    TRY_ASSIGN(std::string line, headerLine(name, value));
    TRY(append(line));
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  TRY(append("Expect:"));

  BodySink sink;
  sink.api = api;
  sink.easy = e;
  m_handle->errorText[0] = '\0';
  bool ok = setopt(e, CURLOPT_URL, req.url.c_str()) == CURLE_OK && setopt(e, CURLOPT_POST, 1L) == CURLE_OK &&
            setopt(e, CURLOPT_POSTFIELDS, req.body.data()) == CURLE_OK &&
            setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size())) == CURLE_OK &&
            setopt(e, CURLOPT_CUSTOMREQUEST, req.method == "POST" ? nullptr : req.method.c_str()) == CURLE_OK &&
            setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK && setopt(e, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  if (!ok) return fail("http post: cannot set up the request");
  CURLcode rc = api->easyPerform(e);
  // The handle outlives this call; it must not keep pointers into it.
  setopt(e, CURLOPT_HTTPHEADER, nullptr);
  setopt(e, CURLOPT_WRITEDATA, nullptr);
  setopt(e, CURLOPT_POSTFIELDS, nullptr);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.cut)) {
    std::string text = m_handle->errorText[0] != '\0' ? m_handle->errorText : api->easyStrerror(rc);
    return fail("http post: {}", text);
  }
  long code = 0;
  api->easyGetinfo(e, CURLINFO_RESPONSE_CODE, &code);
  return HttpResponse{static_cast<int>(code), std::move(sink.body)};
}

}  // namespace aw
