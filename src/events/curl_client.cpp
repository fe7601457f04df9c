#include "events/curl_client.hpp"

#include <mutex>

#include <curl/curl.h>

namespace aw {

namespace {

// How much of a 2xx body is read and dropped to keep the connection usable;
// a receiver that sends more loses the connection instead of holding us.
constexpr size_t kMaxDrainedBody = 64 * 1024;

struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

// Where the body of one response goes.
struct BodySink {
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
  curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &code);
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

Result<void> globalInit() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) return fail("http client: {}", curl_easy_strerror(rc));
  return {};
}

// A header line, refused when the value could end the line early.
Result<std::string> headerLine(const std::string& name, const std::string& value) {
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return fail("http post: header {} holds a line break or NUL", name);
  return fmt::format("{}: {}", name, value);
}

}  // namespace

struct CurlClient::Handle {
  std::unique_ptr<CURL, EasyFree> easy;
  char errorText[CURL_ERROR_SIZE] = {};
};

CurlClient::CurlClient(std::unique_ptr<Handle> handle, std::chrono::milliseconds timeout)
    : m_handle(std::move(handle)), m_timeout(timeout) {}
CurlClient::CurlClient(CurlClient&&) noexcept = default;
CurlClient& CurlClient::operator=(CurlClient&&) noexcept = default;
CurlClient::~CurlClient() = default;

Result<CurlClient> CurlClient::create(std::chrono::milliseconds timeout) {
  TRY(globalInit());
  auto h = std::make_unique<Handle>();
  h->easy.reset(curl_easy_init());
  if (!h->easy) return fail("http client: cannot create a curl handle");
  CURL* e = h->easy.get();
  bool ok = curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_ERRORBUFFER, h->errorText) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_USERAGENT, "acmewright") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK;
  if (!ok) return fail("http client: cannot configure the curl handle");
  return CurlClient(std::move(h), timeout);
}

Result<HttpResponse> CurlClient::doRequest(const HttpRequest& req) {
  CURL* e = m_handle->easy.get();
  HeaderList headers;
  auto append = [&](const std::string& line) -> Result<void> {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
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
  sink.easy = e;
  m_handle->errorText[0] = '\0';
  bool ok = curl_easy_setopt(e, CURLOPT_URL, req.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size())) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, req.method == "POST" ? nullptr : req.method.c_str()) ==
                CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  if (!ok) return fail("http post: cannot set up the request");
  CURLcode rc = curl_easy_perform(e);
  // The handle outlives this call; it must not keep pointers into it.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.cut)) {
    std::string text = m_handle->errorText[0] != '\0' ? m_handle->errorText : curl_easy_strerror(rc);
    return fail("http post: {}", text);
  }
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  return HttpResponse{static_cast<int>(code), std::move(sink.body)};
}

}  // namespace aw
