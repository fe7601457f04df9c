/*
 * Asks a CA over HTTP when it would like a certificate renewed. The fetch takes two GETs through
 * an HttpGetter: the directory names the resource, and the resource joined with the certificate ID
 * gives the answer to parse. The libcurl getter sets up one handle with its trust roots at
 * creation and uses it again for each request, while the callbacks gather one answer in a sink
 * that lives only as long as the call.
 */
#include "events/renewal_info_fetch.hpp"

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "events/curl_api.hpp"
#include "events/curl_client.hpp"
#include "sys/env.hpp"

namespace aw {

namespace {

// The most bytes of extra root certificates read, all files together.
constexpr size_t kMaxExtraRootBytes = 4 * 1024 * 1024;

struct EasyFree {
  const CurlApi* api = nullptr;
  void operator()(CURL* h) const { api->easyCleanup(h); }
};

struct GetSink {
  std::string body;
  std::string retryAfter;
  bool cut = false;
};

// Taking fewer bytes than offered makes libcurl end the transfer, so an oversized body is dropped
// early. A body of exactly kMaxRenewalInfoBody bytes still passes.
size_t onBody(char* data, size_t size, size_t count, void* userData) {
  auto* sink = static_cast<GetSink*>(userData);
  size_t n = size * count;
  if (sink->body.size() + n > kMaxRenewalInfoBody) {
    sink->cut = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

// Sees one header line per call, not null-terminated, so the view is bounded by n. Names are
// compared in lower case because HTTP ignores their case; if the header comes twice, the later
// value wins.
size_t onHeader(char* data, size_t size, size_t count, void* userData) {
  auto* sink = static_cast<GetSink*>(userData);
  size_t n = size * count;
  std::string_view line(data, n);
  constexpr std::string_view name = "retry-after:";
  if (line.size() > name.size() && toLower(line.substr(0, name.size())) == name)
    sink->retryAfter = std::string(trimView(line.substr(name.size())));
  return n;
}

// Both "x/info" and "x/info/" with the ID "abc" give "x/info/abc".
std::string joinResource(std::string_view base, std::string_view id) {
  std::string out(base);
  if (!out.ends_with('/')) out += '/';
  out += id;
  return out;
}

}  // namespace

// Lives on the heap because libcurl keeps pointers to errorText and roots: moving the owning
// pointer leaves their addresses unchanged.
struct CurlGetter::Handle {
  const CurlApi* api = nullptr;
  std::unique_ptr<CURL, EasyFree> easy;
  std::string roots;  // the extra roots, PEM, held for the handle's life
  char errorText[CURL_ERROR_SIZE] = {};
};

CurlGetter::CurlGetter(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}
CurlGetter::~CurlGetter() = default;

Result<std::unique_ptr<CurlGetter>> CurlGetter::create(const std::vector<std::string>& extraRootFiles) {
  TRY_ASSIGN(const CurlApi* api, curlApi());
  auto h = std::make_unique<Handle>();
  h->api = api;
  for (const auto& file : extraRootFiles) {
    auto text = readRegularFile(file, kMaxExtraRootBytes);
    if (!text) return failWrap(std::move(text).error(), "extra root certificates {}", escapeControl(file));
    if (h->roots.size() + text->size() > kMaxExtraRootBytes) return fail("extra root certificates: too large");
    h->roots += *text;
    // Keeps the last line of a file without a final line break from running into the first PEM
    // line of the next.
    h->roots += '\n';
  }
  h->easy = std::unique_ptr<CURL, EasyFree>(api->easyInit(), EasyFree{api});
  if (!h->easy) return fail("http client: cannot create a curl handle");
  CURL* e = h->easy.get();
  auto setopt = api->easySetopt;
  TRY(applyRequestRules(api, e, h->errorText, kDeliveryTimeout));
  bool ok =
      setopt(e, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK && setopt(e, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK;
  if (ok && !h->roots.empty()) {
    // The extra roots stand beside the system's directory of trusted certificates.
    curl_blob blob{h->roots.data(), h->roots.size(), CURL_BLOB_NOCOPY};
    // With CURL_BLOB_NOCOPY libcurl reads straight from roots, so the string must be complete here
    // and must not change afterwards.
    ok = setopt(e, CURLOPT_CAINFO_BLOB, &blob) == CURLE_OK;
  }
  if (!ok) return fail("http client: cannot configure the curl handle");
  return std::unique_ptr<CurlGetter>(new CurlGetter(std::move(h)));
}

// Any HTTP status counts as success here; judging it is left to the caller. The shared handle and
// error buffer mean that two threads must not call this at once on the same getter.
Result<HttpGetResponse> CurlGetter::get(const std::string& url) {
  const CurlApi* api = m_handle->api;
  auto setopt = api->easySetopt;
  CURL* e = m_handle->easy.get();
  GetSink sink;
  // Clears the text of an earlier request, which could otherwise be told as the reason for this
  // failure.
  m_handle->errorText[0] = '\0';
  bool ok = setopt(e, CURLOPT_URL, url.c_str()) == CURLE_OK && setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            setopt(e, CURLOPT_WRITEDATA, &sink) == CURLE_OK && setopt(e, CURLOPT_HEADERDATA, &sink) == CURLE_OK;
  if (!ok) return fail("http get: cannot set up the request");
  CURLcode rc = api->easyPerform(e);
  // The sink is local while the handle lives on, so its address must not stay behind in the
  // handle.
  setopt(e, CURLOPT_WRITEDATA, nullptr);
  setopt(e, CURLOPT_HEADERDATA, nullptr);
  // Tested before rc, since the cut itself makes libcurl report a mere write error that would hide
  // the real reason.
  if (sink.cut) return fail("http get: the answer is larger than {} bytes", kMaxRenewalInfoBody);
  if (rc != CURLE_OK) {
    std::string text = m_handle->errorText[0] != '\0' ? m_handle->errorText : api->easyStrerror(rc);
    return fail("http get: {}", text);
  }
  long code = 0;
  api->easyGetinfo(e, CURLINFO_RESPONSE_CODE, &code);
  return HttpGetResponse{static_cast<int>(code), std::move(sink.body), std::move(sink.retryAfter)};
}

// The value "a.pem:,b.pem" yields "a.pem" and "b.pem"; the empty piece between the separators is
// dropped. An unset variable gives one blank piece and so an empty list.
std::vector<std::string> legoExtraRootFiles() {
  std::vector<std::string> out;
  std::string value = getenv("LEGO_CA_CERTIFICATES", "");
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find_first_of(",:", start);
    if (end == std::string::npos) end = value.size();
    std::string part = trim(std::string_view(value).substr(start, end - start));
    if (!part.empty()) out.push_back(std::move(part));
    start = end + 1;
  }
  return out;
}

Result<RenewalInfoFetch> fetchRenewalInfo(HttpGetter& http, const std::string& directoryUrl, const std::string& certId,
                                          SysTime now) {
  RenewalInfoFetch out;
  // The default wait stands when the directory offers no resource; otherwise the Retry-After of
  // the second answer replaces it. A failure returns the error alone, without a next fetch time.
  out.nextFetchAt = renewalInfoNextFetch("", now);
  auto dir = http.get(directoryUrl);
  if (!dir) return failWrap(std::move(dir).error(), "renewal information: directory {}", escapeControl(directoryUrl));
  if (dir->statusCode != 200)
    return fail("renewal information: directory {} answered HTTP {}", escapeControl(directoryUrl), dir->statusCode);
  // Parses without exceptions: malformed text comes back as a discarded value, tested next.
  json doc = json::parse(dir->body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return fail("renewal information: directory {} is not a JSON object", escapeControl(directoryUrl));
  auto resource = doc.find("renewalInfo");
  // A missing, non-string or empty entry all mean that the CA does not offer the service.
  if (resource == doc.end() || !resource->is_string() || resource->get<std::string>().empty()) return out;
  out.offered = true;
  const std::string url = joinResource(resource->get<std::string>(), certId);
  auto answer = http.get(url);
  if (!answer) return failWrap(std::move(answer).error(), "renewal information: {}", escapeControl(url));
  out.nextFetchAt = renewalInfoNextFetch(answer->retryAfter, now);
  if (answer->statusCode == 404) return fail("renewal information: the CA does not know the certificate (HTTP 404)");
  if (answer->statusCode != 200)
    return fail("renewal information: {} answered HTTP {}", escapeControl(url), answer->statusCode);
  TRY_ASSIGN(out.answer, parseRenewalInfoAnswer(answer->body));
  return out;
}

}  // namespace aw
