/*
 * Tests the endpoints at which a renewed certificate is checked, the fetching of the leaf a server
 * presents, and the wait until it is the expected one. The parsing tests need no network; the
 * others start local TLS servers, or listeners that never answer, on 127.0.0.1. Certificates are
 * compared by the SHA-256 of their DER form. Several checks measure elapsed time, with margins
 * wide enough for a slow machine but narrow enough to show a wait that ends early or runs twice.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "base/digest.hpp"
#include "base/strings.hpp"
#include "domain/verify_endpoint.hpp"
#include "tls/served_verify.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"
#include "support/tls_server.hpp"
#include "tls/served_certificate.hpp"

namespace {

using namespace std::chrono_literals;

struct ParseCase {
  const char* text;
  const char* written;  // nullptr: refused
  const char* reason;   // the refusal's reason
};

TEST(VerifyEndpoint, ParsesWritesBackOrRefuses) {
  // Accepted endpoints are written back trimmed and in lower case, with the optional name before @
  // kept: " LB.Example.NET:443 " becomes lb.example.net:443. The port limits are tried just
  // outside the range, at 0 and 65536.
  const ParseCase cases[] = {
      {"127.0.0.1:8443", "127.0.0.1:8443", nullptr},
      {" LB.Example.NET:443 ", "lb.example.net:443", nullptr},
      {"Shop.Example.org@10.0.0.5:443", "shop.example.org@10.0.0.5:443", nullptr},
      {"[::1]:443", "[::1]:443", nullptr},
      {"www.example.org@[2001:DB8::1]:8443", "www.example.org@[2001:db8::1]:8443", nullptr},
      {"", nullptr, "empty"},
      {"example.org", nullptr, "no port (HOST:PORT)"},
      {"example.org:0", nullptr, "the port is not a number from 1 to 65535"},
      {"example.org:65536", nullptr, "the port is not a number from 1 to 65535"},
      {"example.org:44x", nullptr, "the port is not a number from 1 to 65535"},
      {"::1:443", nullptr, "an IPv6 address goes in brackets ([::1]:443)"},
      {"[example]:443", nullptr, "not an IPv6 address in brackets"},
      {"exa mple.org:443", nullptr, "the host is not a host name or address"},
      {"-x:443", nullptr, "the host is not a host name or address"},
      {"a\nb@example.org:443", nullptr, "the name before @ is not a host name"},
      {"@example.org:443", nullptr, "the name before @ is not a host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = aw::parseVerifyEndpoint(c.text);
    // A null `written` marks a refusal; the other rows end here, so `reason` is read only when it
    // is set.
    if (c.written) {
      ASSERT_TRUE(parsed) << parsed.error().text();
      EXPECT_EQ(aw::formatVerifyEndpoint(*parsed), c.written);
      continue;
    }
    ASSERT_FALSE(parsed);
    // The message repeats the input as given but with control characters escaped, so a line feed
    // in a name cannot break the line.
    EXPECT_EQ(parsed.error().text(),
              std::string("invalid verify endpoint ") + aw::escapeControl(c.text) + ": " + c.reason);
  }
}

TEST(VerifyEndpoint, DefaultNameAndDuplicates) {
  // A wildcard is not a name that can be asked for: the list with *.Example.org gives example.org.
  // An empty list gives an empty name, not an error.
  EXPECT_EQ(aw::defaultVerifyName({"*.Example.org", "example.org"}), "example.org");
  EXPECT_EQ(aw::defaultVerifyName({"www.example.org"}), "www.example.org");
  EXPECT_EQ(aw::defaultVerifyName({}), "");
  // Duplicates are found after normalisation, so LB:443 and lb:443 collide, and the message shows
  // the lower-case form.
  auto twice = aw::normalizeVerifyEndpoints({"LB:443", "lb:443"});
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text(), "invalid verify endpoint lb:443: given twice");
}

class ServedLeaf : public ::testing::Test {
protected:
  void SetUp() override {
    // The server may close the connection while the handshake writes.
    std::signal(SIGPIPE, SIG_IGN);
    // The tests hand this one key to each server, so a served leaf is recognised by its
    // certificate's hash and not by its key.
    key = tmp.path("key.pem");
    tmp.write("key.pem", awtest::makeKeyPem(awtest::KeyKind::P256));
  }
  // A certificate for `name` written to `file`; returns its SHA-256.
  std::string certificate(const std::string& file, const std::string& name, const std::string& serial) {
    awtest::CertSpec spec;
    spec.subject = {{"CN", name}};
    spec.dnsNames = {name};
    // The old and the renewed certificate name the same host; a different serial keeps their
    // hashes apart.
    spec.serial = serial;
    std::string pem = awtest::makeCertificatePem(spec);
    tmp.write(file, pem);
    // The hash is taken over the DER bytes, since that is the form a TLS server sends; the PEM
    // text would give another value.
    return aw::sha256Hex(awtest::derOf(pem));
  }
  // The last field stays empty because these tests pass the server name to the fetch separately.
  aw::VerifyEndpoint local(int port) { return {"127.0.0.1", static_cast<uint16_t>(port), ""}; }

  awtest::TempDir tmp;
  std::string key;
};

TEST_F(ServedLeaf, TheServedLeafAndTheOneChosenByName) {
  std::string first = certificate("a.pem", "a.example.org", "1");
  std::string second = certificate("b.pem", "b.example.org", "2");
  // The first pair is the default; the second is presented only to a client that asks for
  // b.example.org.
  awtest::TlsServer server({tmp.path("a.pem"), key, "b.example.org", tmp.path("b.pem"), key});

  // The server has no entry for a.example.org, so the default certificate answers.
  auto plain = aw::fetchServedLeaf(local(server.port()), "a.example.org", 10s);
  ASSERT_TRUE(plain) << plain.error().text();
  EXPECT_EQ(plain->sha256, first);
  EXPECT_EQ(plain->sha256.size(), 64u);

  auto byName = aw::fetchServedLeaf(local(server.port()), "b.example.org", 10s);
  ASSERT_TRUE(byName) << byName.error().text();
  EXPECT_EQ(byName->sha256, second);

  // An address is not sent as a server name; the default certificate answers.
  auto byAddress = aw::fetchServedLeaf(local(server.port()), "127.0.0.1", 10s);
  ASSERT_TRUE(byAddress) << byAddress.error().text();
  EXPECT_EQ(byAddress->sha256, first);
}

TEST_F(ServedLeaf, EndpointsThatServeNothing) {
  // Refused at once.
  int closed = awtest::closedPort();
  // The limit is 10 s, but a refusal needs no waiting and names the cause from the system.
  auto refused = aw::fetchServedLeaf(local(closed), "a.example.org", 10s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "cannot connect: Connection refused");

  // Takes the connection and never answers: the time-out holds.
  awtest::SilentListener silent;
  auto start = std::chrono::steady_clock::now();
  auto hung = aw::fetchServedLeaf(local(silent.port()), "a.example.org", 1500ms);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(hung);
  // The limit of 1500 ms appears as 2 s, because the text gives whole seconds; the wait itself is
  // checked below against the real limit.
  EXPECT_EQ(hung.error().text(), "TLS handshake failed: no answer within 2 s");
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 10s);

  // Ended from outside while waiting.
  aw::Context ctx;
  // The context is cancelled before the call, and its error takes the place of the time-out text.
  ctx.cancel();
  auto cancelled = aw::fetchServedLeaf(local(silent.port()), "a.example.org", 10s, ctx);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().text(), "context canceled");
}

// A reload that takes a moment: the old certificate first, then the new one.
TEST_F(ServedLeaf, VerificationWaitsForTheReloadWithinItsTime) {
  std::string old = certificate("old.pem", "www.example.org", "1");
  std::string renewed = certificate("new.pem", "www.example.org", "2");
  std::string other = certificate("other.pem", "other.example", "3");
  // An optional lets the test stop one server and start another on the same port within its own
  // scope.
  std::optional<awtest::TlsServer> server(std::in_place, awtest::TlsServer::Options{tmp.path("old.pem"), key});
  const int port = server->port();
  const std::string endpoint = "127.0.0.1:" + std::to_string(port);
  const std::vector<std::string> domains{"www.example.org"};

  // Until the join, only this thread touches `server`. Between the reset and the new server
  // nothing listens, so the verification may meet a refused connection as well as the old
  // certificate, and has to get past both.
  std::thread reload([&] {
    std::this_thread::sleep_for(1500ms);
    server.reset();
    server.emplace(awtest::TlsServer::Options{tmp.path("new.pem"), key}, port);
  });
  auto start = std::chrono::steady_clock::now();
  auto verified = aw::verifyServedCertificate({endpoint}, domains, renewed, 20s, {});
  // Joined before the first assertion: a failing ASSERT returns from the test, and destroying a
  // thread that is still joinable ends the whole process.
  reload.join();
  ASSERT_TRUE(verified) << verified.error().text();
  // The new certificate appears after 1500 ms at the earliest; the 100 ms of slack covers `start`
  // being taken after the thread was started.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);

  // Another certificate for as long as the time lasts.
  server.reset();
  server.emplace(awtest::TlsServer::Options{tmp.path("other.pem"), key}, port);
  // A wrong certificate is not final until the time is up, since a reload may still come. The
  // error then gives both hashes.
  auto differs = aw::verifyServedCertificate({endpoint}, domains, renewed, 2s, {});
  ASSERT_FALSE(differs);
  EXPECT_EQ(differs.error().text(), "served certificate at " + endpoint + " is not the renewed one: served SHA-256 " +
                                        other + ", expected " + renewed);
  EXPECT_NE(old, other);

  // Nothing there: the last reason is given once the time is up.
  server.reset();
  start = std::chrono::steady_clock::now();
  auto closed = aw::verifyServedCertificate({endpoint}, domains, renewed, 2s, {});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "served certificate at " + endpoint + ": cannot connect: Connection refused");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // A black hole costs the verification time, not more.
  awtest::SilentListener silent;
  start = std::chrono::steady_clock::now();
  auto hung = aw::verifyServedCertificate({"127.0.0.1:" + std::to_string(silent.port())}, domains, renewed, 3s, {});
  ASSERT_FALSE(hung);
  EXPECT_TRUE(hung.error().text().ends_with(": TLS handshake failed: no answer within 3 s")) << hung.error().text();
  // The limit is 3 s, so a second full attempt would reach 6 s and fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
}

}  // namespace
