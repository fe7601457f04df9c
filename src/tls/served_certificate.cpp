/*
 * Finds out which leaf certificate a TLS endpoint serves, by running a client handshake over a
 * non-blocking socket and hashing what the server presents. Control goes from `fetchServedLeaf` to
 * `connectTo` for the socket, then through the handshake loop to the digest. Both stages block
 * only in `waitFor` between socket calls and work towards one deadline fixed at the start, so time
 * spent connecting is taken from the handshake. OpenSSL's error queue is shared state for the
 * thread, which is why it is emptied both before handshake steps and after an error text is taken.
 */
#include "tls/served_certificate.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "base/digest.hpp"
#include "base/unique_fd.hpp"

namespace aw {

namespace {

using Clock = std::chrono::steady_clock;

// Deleters for `std::unique_ptr`, so that each early return below releases what was acquired up to
// then.
struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

// Why the last OpenSSL call failed, from its error queue, which is emptied.
std::string sslErrorText(std::string_view fallback) {
  // Takes the oldest queued error, which is usually the root cause; the entries after it are
  // dropped below.
  unsigned long code = ERR_get_error();
  std::string text;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text = buf;
  }
  ERR_clear_error();
  return text.empty() ? std::string(fallback) : text;
}

// How a wait ended; `waitError` turns each outcome but Ready into an error.
enum class Wait { Ready, TimedOut, Cancelled, Failed };

// Waits until `fd` has `events` or the deadline passes or `cancel` ends.
Wait waitFor(int fd, short events, Clock::time_point deadline, const std::optional<Context>& cancel) {
  for (;;) {
    // Recomputed on each pass, so a signal or a capped poll does not extend the deadline. Less
    // than one millisecond left truncates to 0 and counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Wait::TimedOut;
    // poll skips a negative descriptor, so -1 stands for having no context to watch.
    pollfd fds[2] = {{fd, events, 0}, {cancel ? cancel->doneFd() : -1, POLLIN, 0}};
    // The cap keeps the cast to int in range; a longer wait simply goes round again.
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 60'000)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::Failed;
    // Looked at before the socket, so cancellation wins when both are ready at once.
    if (cancel && cancel->done()) return Wait::Cancelled;
    // Errors and hang-ups set `revents` too, so Ready means the next socket call will not block,
    // not that it will succeed.
    if (n > 0 && fds[0].revents != 0) return Wait::Ready;
  }
}

Error waitError(Wait w, std::chrono::milliseconds timeout, const std::optional<Context>& cancel) {
  if (w == Wait::Cancelled && cancel && cancel->err()) return *cancel->err();
  // Rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 10000 ms stays 10.
  if (w == Wait::TimedOut) return Error(fmt::format("no answer within {} s", (timeout.count() + 999) / 1000));
  return Error(fmt::format("poll: {}", std::strerror(errno)));
}

// One TCP connection to the first address of `endpoint` that takes it.
Result<UniqueFd> connectTo(const VerifyEndpoint& endpoint, Clock::time_point deadline,
                           std::chrono::milliseconds timeout, const std::optional<Context>& cancel) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is already a number, so no service name lookup is wanted.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(endpoint.port);
  if (int rc = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); rc != 0)
    return fail("cannot connect: {}: {}", endpoint.host, ::gai_strerror(rc));
  std::unique_ptr<addrinfo, AddrInfoFree> addresses(found);

  std::string lastError = "no address";
  // An address that fails at once or is refused hands over to the next one, and the last reason is
  // reported if none connects. A timeout or cancellation ends the loop instead, since the deadline
  // is common to all addresses.
  for (addrinfo* a = addresses.get(); a != nullptr; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (fd.get() < 0) {
      lastError = std::strerror(errno);
      continue;
    }
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) return fd;
    if (errno != EINPROGRESS) {
      lastError = std::strerror(errno);
      continue;
    }
    Wait w = waitFor(fd.get(), POLLOUT, deadline, cancel);
    if (w != Wait::Ready) {
      Error e = waitError(w, timeout, cancel);
      if (w == Wait::TimedOut) return fail("cannot connect: {}", e.text());
      return fail(std::move(e));
    }
    // A non-blocking connect becomes writable on failure as well, so SO_ERROR decides. A refused
    // connection yields ECONNREFUSED here, and the next address is tried.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    if (soError == 0) return fd;
    lastError = std::strerror(soError);
  }
  return fail("cannot connect: {}", lastError);
}

bool isIpAddress(const std::string& name) {
  // Sized for the 16 bytes of an IPv6 address, which also holds the 4 of IPv4; the parsed value
  // itself is not used.
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, name.c_str(), buf) == 1 || ::inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

Result<ServedLeaf> fetchServedLeaf(const VerifyEndpoint& endpoint, std::string_view name,
                                   std::chrono::milliseconds timeout, const std::optional<Context>& cancel) {
  // Only the TLS client is needed: no configuration file, no providers.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
  // Taken before connecting, so that both stages share `timeout`.
  const Clock::time_point deadline = Clock::now() + timeout;
  TRY_ASSIGN(UniqueFd fd, connectTo(endpoint, deadline, timeout, cancel));

  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return fail("TLS handshake failed: {}", sslErrorText("cannot make a TLS context"));
  // Which leaf is served is the question, not whether it is trusted.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  // Declared after `fd` and `ctx`, so it is destroyed before them. SSL_set_fd does not take
  // ownership of the descriptor, which stays with `fd`.
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl || SSL_set_fd(ssl.get(), fd.get()) != 1)
    return fail("TLS handshake failed: {}", sslErrorText("cannot start TLS"));
  // The copy gives SSL_ctrl a null-terminated, writable string, which a string_view does not
  // promise. Server name indication carries host names only, so an empty name or an IP literal
  // sends none.
  std::string sni(name);
  if (!sni.empty() && !isIpAddress(sni) &&
      SSL_ctrl(ssl.get(), SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, sni.data()) != 1)
    return fail("TLS handshake failed: {}", sslErrorText("server name refused"));

  for (;;) {
    // SSL_get_error also consults the error queue, so a stale entry would make a mere want-read
    // look like a failure.
    ERR_clear_error();
    int rc = SSL_connect(ssl.get());
    if (rc == 1) break;
    int why = SSL_get_error(ssl.get(), rc);
    short events = 0;
    // On a non-blocking socket these two results mean the handshake is unfinished; calling
    // SSL_connect again on the same object after the wait resumes it.
    if (why == SSL_ERROR_WANT_READ) events = POLLIN;
    else if (why == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    else if (why == SSL_ERROR_SYSCALL && errno != 0 && ERR_peek_error() == 0)
      return fail("TLS handshake failed: {}", std::strerror(errno));
    else return fail("TLS handshake failed: {}", sslErrorText("the connection was closed"));
    if (Wait w = waitFor(fd.get(), events, deadline, cancel); w != Wait::Ready) {
      Error e = waitError(w, timeout, cancel);
      if (w == Wait::TimedOut) return fail("TLS handshake failed: {}", e.text());
      return fail(std::move(e));
    }
  }

  // The get1 form returns a counted reference, so `leaf` has to free it.
  std::unique_ptr<X509, X509Free> leaf(SSL_get1_peer_certificate(ssl.get()));
  if (!leaf) return fail("TLS handshake failed: the server sent no certificate");
  // With a null pointer i2d_X509 allocates the buffer itself, which must go back through
  // OPENSSL_free. The digest is computed first because it reads that buffer in place.
  unsigned char* der = nullptr;
  int len = i2d_X509(leaf.get(), &der);
  if (len <= 0) return fail("TLS handshake failed: {}", sslErrorText("cannot encode the certificate"));
  std::string sha = sha256Hex(std::string_view(reinterpret_cast<const char*>(der), static_cast<size_t>(len)));
  OPENSSL_free(der);
  return ServedLeaf{std::move(sha)};
}

}  // namespace aw
