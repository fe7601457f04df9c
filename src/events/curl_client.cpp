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
    // Counts over the whole response, not per chunk: 65536 bytes in total still pass, one more
    // stops the transfer.
    sink->drained += n;
    if (sink->drained <= kMaxDrainedBody) return n;
    sink->cut = true;
    return 0;
  }
  // Cannot wrap below zero, since the body never grows past kMaxErrorBody. With 1000 bytes kept
  // and 100 arriving, room is 24: 24 are appended and the transfer stops. Exactly 24 arriving
  // would fit and let it go on.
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
  // The explicit length 3 keeps the NUL in the set; a view of the bare literal would end before
  // it.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return fail("http post: header {} holds a line break or NUL", name);
  return fmt::format("{}: {}", name, value);
}

// One easy handle with what a request on it needs until it ends.
struct Slot {
  std::unique_ptr<CURL, EasyFree> easy;
  char errorText[CURL_ERROR_SIZE] = {};
  BodySink sink;
  HeaderList headers{nullptr, SlistFree{}};
};

// Sets the options every request of the client shares on `slot`'s handle.
Result<void> configure(const CurlApi* api, Slot& slot, std::chrono::milliseconds timeout) {
  TRY(applyRequestRules(api, slot.easy.get(), slot.errorText, timeout));
  if (api->easySetopt(slot.easy.get(), CURLOPT_WRITEFUNCTION, onBody) != CURLE_OK)
    return fail("http client: cannot configure the curl handle");
  return {};
}

Result<std::unique_ptr<Slot>> newSlot(const CurlApi* api, std::chrono::milliseconds timeout) {
  auto slot = std::make_unique<Slot>();
  slot->easy = std::unique_ptr<CURL, EasyFree>(api->easyInit(), EasyFree{api});
  if (!slot->easy) return fail("http client: cannot create a curl handle");
  slot->headers = HeaderList(nullptr, SlistFree{api});
  TRY(configure(api, *slot, timeout));
  return slot;
}

// Puts `req` on `slot`'s handle, ready to be performed.
Result<void> setUp(const CurlApi* api, Slot& slot, const HttpRequest& req) {
  auto setopt = api->easySetopt;
  CURL* e = slot.easy.get();
  slot.headers.reset();
  auto append = [&](const std::string& line) -> Result<void> {
    curl_slist* next = api->slistAppend(slot.headers.get(), line.c_str());
    if (!next) return fail("http post: out of memory");
    (void)slot.headers.release();
    slot.headers.reset(next);
    return {};
  };
  for (const auto& [name, value] : req.headers) {
    TRY_ASSIGN(std::string line, headerLine(name, value));
    TRY(append(line));
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  TRY(append("Expect:"));

  slot.sink = BodySink{api, e, {}, 0, false};
  slot.errorText[0] = '\0';
  bool ok = setopt(e, CURLOPT_URL, req.url.c_str()) == CURLE_OK && setopt(e, CURLOPT_POST, 1L) == CURLE_OK &&
            setopt(e, CURLOPT_POSTFIELDS, req.body.data()) == CURLE_OK &&
            setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size())) == CURLE_OK &&
            setopt(e, CURLOPT_CUSTOMREQUEST, req.method == "POST" ? nullptr : req.method.c_str()) == CURLE_OK &&
            setopt(e, CURLOPT_HTTPHEADER, slot.headers.get()) == CURLE_OK &&
            setopt(e, CURLOPT_WRITEDATA, &slot.sink) == CURLE_OK;
  if (!ok) return fail("http post: cannot set up the request");
  return {};
}

// The response of the request on `slot` that ended with `rc`; the handle then
// keeps no pointer into the request, which need not outlive this call.
Result<HttpResponse> finish(const CurlApi* api, Slot& slot, CURLcode rc) {
  auto setopt = api->easySetopt;
  CURL* e = slot.easy.get();
  setopt(e, CURLOPT_HTTPHEADER, nullptr);
  setopt(e, CURLOPT_WRITEDATA, nullptr);
  setopt(e, CURLOPT_POSTFIELDS, nullptr);
  slot.headers.reset();
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && slot.sink.cut)) {
    std::string text = slot.errorText[0] != '\0' ? slot.errorText : api->easyStrerror(rc);
    return fail("http post: {}", text);
  }
  long code = 0;
  api->easyGetinfo(e, CURLINFO_RESPONSE_CODE, &code);
  return HttpResponse{static_cast<int>(code), std::move(slot.sink.body)};
}

struct MultiFree {
  const CurlApi* api = nullptr;
  void operator()(CURLM* m) const { api->multiCleanup(m); }
};

}  // namespace

struct CurlClient::Handle {
  const CurlApi* api = nullptr;
  std::unique_ptr<Slot> single;              // the handle of one request at a time
  std::vector<std::unique_ptr<Slot>> slots;  // the handles of requests sent together
  std::unique_ptr<CURLM, MultiFree> multi;   // what sends them, with its own connections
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
  TRY_ASSIGN(h->single, newSlot(api, timeout));
  return CurlClient(std::move(h), timeout);
}

Result<HttpResponse> CurlClient::doRequest(const HttpRequest& req) {
  const CurlApi* api = m_handle->api;
  Slot& slot = *m_handle->single;
  if (auto ready = setUp(api, slot, req); !ready) {
    (void)finish(api, slot, CURLE_OK);
    return fail(std::move(ready).error());
  }
  return finish(api, slot, api->easyPerform(slot.easy.get()));
}

std::vector<Result<HttpResponse>> CurlClient::doRequests(const std::vector<HttpRequest>& reqs) {
  if (reqs.size() <= 1) return HttpDoer::doRequests(reqs);
  const CurlApi* api = m_handle->api;
  std::vector<Result<HttpResponse>> out(reqs.size(), Result<HttpResponse>(fail("http post: not sent")));
  auto failAll = [&](const std::string& why) {
    for (auto& r : out) r = fail("http post: {}", why);
    return out;
  };
  if (!m_handle->multi) {
    m_handle->multi = std::unique_ptr<CURLM, MultiFree>(api->multiInit(), MultiFree{api});
    if (!m_handle->multi) return failAll("cannot create a curl multi handle");
  }
  CURLM* multi = m_handle->multi.get();
  while (m_handle->slots.size() < reqs.size()) {
    auto slot = newSlot(api, m_timeout);
    if (!slot) return failAll(slot.error().text());
    m_handle->slots.push_back(std::move(*slot));
  }
  std::vector<bool> added(reqs.size(), false);
  for (size_t i = 0; i < reqs.size(); ++i) {
    Slot& slot = *m_handle->slots[i];
    if (auto ready = setUp(api, slot, reqs[i]); !ready) {
      out[i] = fail(std::move(ready).error());
      continue;
    }
    if (CURLMcode rc = api->multiAddHandle(multi, slot.easy.get()); rc != CURLM_OK) {
      out[i] = fail("http post: {}", api->multiStrerror(rc));
      continue;
    }
    added[i] = true;
  }
  // Every transfer ends by itself: each is bounded by the client's time-out.
  for (int running = 1; running > 0;) {
    if (CURLMcode rc = api->multiPerform(multi, &running); rc != CURLM_OK) {
      for (size_t i = 0; i < reqs.size(); ++i)
        if (added[i]) out[i] = fail("http post: {}", api->multiStrerror(rc));
      break;
    }
    for (int left = 0;;) {
      CURLMsg* msg = api->multiInfoRead(multi, &left);
      if (msg == nullptr) break;
      if (msg->msg != CURLMSG_DONE) continue;
      for (size_t i = 0; i < reqs.size(); ++i)
        if (added[i] && m_handle->slots[i]->easy.get() == msg->easy_handle)
          out[i] = finish(api, *m_handle->slots[i], msg->data.result);
    }
    if (running > 0) (void)api->multiPoll(multi, nullptr, 0, 1000, nullptr);
  }
  for (size_t i = 0; i < reqs.size(); ++i) {
    if (!added[i]) continue;
    api->multiRemoveHandle(multi, m_handle->slots[i]->easy.get());
    (void)finish(api, *m_handle->slots[i], CURLE_OK);
  }
  return out;
}

}  // namespace aw
