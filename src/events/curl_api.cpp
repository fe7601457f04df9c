/*
 * Loads libcurl at run time and hands out its functions as a table of pointers, so callers need no
 * link to the library. The first request for the table opens the library, binds every entry and
 * runs curl's global initialisation, in that order; the outcome, table or error, is kept for the
 * whole process. The common request options are set through the same table, on a handle the caller
 * has made.
 */
#include "events/curl_api.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace aw {

namespace {

// The soname of libcurl's current ABI; the development symlink (libcurl.so)
// is not there on a host without the -dev package.
constexpr const char* kLibraryName = "libcurl.so.4";

// An empty `error` is the only sign of success; otherwise `api` may be partly filled and is not
// handed out.
struct Loaded {
  CurlApi api{};
  std::string error;
};

// `Fn` comes from the table's field and the cast trusts it, so each declaration in `CurlApi` must
// match libcurl's own signature.
template <typename Fn>
bool bind(void* library, const char* name, Fn& out, std::string& error) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    if (error.empty()) error = std::string(kLibraryName) + " has no " + name;
    return false;
  }
  // POSIX guarantees that a dlsym result converts to a function pointer.
  out = reinterpret_cast<Fn>(symbol);
  return true;
}

Loaded load() {
  Loaded l;
  // Never unloaded: the table lives as long as the process.
  void* library = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    // dlerror may return null; the library name then keeps the error from being empty, which would
    // read as success.
    l.error = why != nullptr ? why : kLibraryName;
    return l;
  }
  CurlApi& a = l.api;
  std::string& e = l.error;
  // A single & runs every bind even after one has failed, where && would stop. The order is
  // unspecified, so with several symbols absent any one of them may be the one named.
  bool ok =
      bind(library, "curl_global_init", a.globalInit, e) & bind(library, "curl_easy_init", a.easyInit, e) &
      bind(library, "curl_easy_cleanup", a.easyCleanup, e) & bind(library, "curl_easy_setopt", a.easySetopt, e) &
      bind(library, "curl_easy_perform", a.easyPerform, e) & bind(library, "curl_easy_getinfo", a.easyGetinfo, e) &
      bind(library, "curl_easy_strerror", a.easyStrerror, e) & bind(library, "curl_slist_append", a.slistAppend, e) &
      bind(library, "curl_slist_free_all", a.slistFreeAll, e) & bind(library, "curl_url", a.url, e) &
      bind(library, "curl_url_cleanup", a.urlCleanup, e) & bind(library, "curl_url_set", a.urlSet, e) &
      bind(library, "curl_url_get", a.urlGet, e) & bind(library, "curl_free", a.free, e) &
      bind(library, "curl_multi_init", a.multiInit, e) & bind(library, "curl_multi_cleanup", a.multiCleanup, e) &
      bind(library, "curl_multi_add_handle", a.multiAddHandle, e) &
      bind(library, "curl_multi_remove_handle", a.multiRemoveHandle, e) &
      bind(library, "curl_multi_perform", a.multiPerform, e) & bind(library, "curl_multi_poll", a.multiPoll, e) &
      bind(library, "curl_multi_info_read", a.multiInfoRead, e) &
      bind(library, "curl_multi_strerror", a.multiStrerror, e);
  // Must come before the initialisation, which calls `globalInit` and perhaps `easyStrerror`:
  // after a failed bind either may still be null.
  if (!ok) return l;
  if (CURLcode rc = a.globalInit(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) e = a.easyStrerror(rc);
  return l;
}

}  // namespace

Result<const CurlApi*> curlApi() {
  static std::once_flag once;
  static Loaded loaded;
  // Threads that arrive during the first load wait for it. A failed load also counts as done, so
  // it is not tried again.
  std::call_once(once, [] { loaded = load(); });
  if (!loaded.error.empty()) return fail("http client: cannot load libcurl: {}", loaded.error);
  return &loaded.api;
}

// curl keeps the `errorText` pointer, so the buffer must live as long as the handle uses it. A
// `timeout` of zero would mean no limit to libcurl.
Result<void> applyRequestRules(const CurlApi* api, CURL* easy, char* errorText, std::chrono::milliseconds timeout) {
  auto setopt = api->easySetopt;
  // easySetopt is variadic and converts nothing, so numeric options must be passed as long, hence
  // the L suffixes and the cast. A libcurl that does not know an option returns an error, and the
  // request is refused instead of running without that rule.
  bool ok =
      setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK && setopt(easy, CURLOPT_ERRORBUFFER, errorText) == CURLE_OK &&
      setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK && setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK &&
      setopt(easy, CURLOPT_USERAGENT, "acmewright") == CURLE_OK;
  if (!ok) return fail("http client: cannot configure the curl handle");
  return {};
}

}  // namespace aw
