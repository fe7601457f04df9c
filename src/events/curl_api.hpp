#pragma once

#include <chrono>

#include <curl/curl.h>

#include "base/error.hpp"

namespace aw {

// The libcurl functions event delivery uses. libcurl and the thirty-odd
// libraries it pulls in are loaded only by the commands that deliver or check
// a URL, not at every start of the program.
struct CurlApi {
  CURLcode (*globalInit)(long flags);
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL* easy);
  CURLcode (*easySetopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easyPerform)(CURL* easy);
  CURLcode (*easyGetinfo)(CURL* easy, CURLINFO info, ...);
  const char* (*easyStrerror)(CURLcode code);
  curl_slist* (*slistAppend)(curl_slist* list, const char* line);
  void (*slistFreeAll)(curl_slist* list);
  CURLU* (*url)();
  void (*urlCleanup)(CURLU* url);
  CURLUcode (*urlSet)(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
  CURLUcode (*urlGet)(const CURLU* url, CURLUPart part, char** content, unsigned int flags);
  void (*free)(void* p);
  // The multi interface: several requests in flight on one thread.
  CURLM* (*multiInit)();
  CURLMcode (*multiCleanup)(CURLM* multi);
  CURLMcode (*multiAddHandle)(CURLM* multi, CURL* easy);
  CURLMcode (*multiRemoveHandle)(CURLM* multi, CURL* easy);
  CURLMcode (*multiPerform)(CURLM* multi, int* running);
  CURLMcode (*multiPoll)(CURLM* multi, curl_waitfd* extra, unsigned int extraCount, int timeoutMs, int* ready);
  CURLMsg* (*multiInfoRead)(CURLM* multi, int* left);
  const char* (*multiStrerror)(CURLMcode code);
};

// libcurl, loaded and initialised on the first call (later calls return the
// same table, or the same error: "http client: cannot load libcurl: <reason>").
[[nodiscard]] Result<const CurlApi*> curlApi();

// Gives `easy` the rules every request of acmewright follows, deliveries and
// the CA's renewal information alike: no signals, errors into `errorText`
// (CURL_ERROR_SIZE bytes), HTTP and HTTPS only, no redirects, peers verified
// against the trusted roots, at most `timeout` in all, acmewright's user agent.
// Fails with "http client: cannot configure the curl handle".
[[nodiscard]] Result<void> applyRequestRules(const CurlApi* api, CURL* easy, char* errorText,
                                             std::chrono::milliseconds timeout);

}  // namespace aw
