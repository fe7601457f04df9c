// The GET of renewal information over libcurl, against the test receiver on 127.0.0.1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/renewal_info_fetch.hpp"
#include "support/env_guard.hpp"
#include "support/receiver.hpp"
#include "support/temp_dir.hpp"

namespace awtest {
namespace {

// One client makes the calls in turn, so a failed GET must not spoil the next one: the oversized
// body is followed by two more calls, each with its own error.
TEST(RenewalInfoClient, AnswersHeadersAndWhatItRefuses) {
  TempDir tmp;
  Receiver rx(tmp.path());
  auto client = aw::CurlGetter::create({});
  ASSERT_TRUE(client) << client.error().text();
  struct Case {
    std::string path;
    // Not compared when an error is expected, since the loop moves on first; the 0 of the
    // oversized case is only a filler.
    int status;
    std::string body;
    std::string retryAfter;
    std::string error;  // empty: answered
  };
  const std::vector<Case> cases = {
      {"/status?code=200&body=window&retry_after=21600", 200, "window", "21600", ""},
      {"/status?code=404&body=unknown", 404, "unknown", "", ""},
      {"/status?code=503&body=&retry_after=Thu,%2001%20Jan%202026%2003:00:00%20GMT", 503, "",
       "Thu, 01 Jan 2026 03:00:00 GMT", ""},
      {"/redirect", 301, "moved", "", ""},  // not followed
      {"/big?code=200&size=65536", 200, std::string(), "", ""},
      {"/big?code=200&size=65537", 0, "", "", "http get: the answer is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = (*client)->get(rx.url(c.path));
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->statusCode, c.status);
    // The table gives no body for /big, so only the length is compared. The limit itself still
    // passes: 65536 bytes are answered, while 65537 give an error and not a shortened body.
    if (c.path.starts_with("/big")) {
      EXPECT_EQ(r->body.size(), 65536u);
    } else {
      EXPECT_EQ(r->body, c.body);
    }
    // The header is handed on as raw text, number or date alike, and is empty when the server sent
    // none.
    EXPECT_EQ(r->retryAfter, c.retryAfter);
  }
  // Only the start is compared, as libcurl adds the port and further detail after the address.
  auto refused = (*client)->get("http://127.0.0.1:" + std::to_string(closedPort()) + "/");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("http get: Failed to connect to 127.0.0.1")) << refused.error().text();
  auto gopher = (*client)->get("gopher://127.0.0.1/");
  ASSERT_FALSE(gopher);
  EXPECT_TRUE(gopher.error().text().starts_with("http get: Protocol \"gopher\" not supported"))
      << gopher.error().text();
}

// A test CA's certificate is trusted through the extra roots, as lego trusts it through LEGO_CA_CERTIFICATES.
TEST(RenewalInfoClient, ExtraRootsLikeLegosAndNothingElse) {
  TempDir tmp;
  ASSERT_TRUE(makeSelfSignedCert(tmp.path("cert.pem"), tmp.path("key.pem")));
  Receiver tls(tmp.path(), {.tlsCert = tmp.path("cert.pem"), .tlsKey = tmp.path("key.pem")});
  const std::string url = tls.url("/status?code=200&body=ok", "https");

  // Without extra roots the same server must be turned down, or the success below would prove
  // nothing about the roots.
  auto plain = aw::CurlGetter::create({});
  ASSERT_TRUE(plain);
  auto unverified = (*plain)->get(url);
  ASSERT_FALSE(unverified);
  EXPECT_TRUE(unverified.error().text().starts_with("http get: SSL certificate problem: self-signed certificate"))
      << unverified.error().text();

  // A readable file without a certificate is passed over even when listed first, and cert.pem
  // after it still counts. A file that is absent makes create fail, before any GET.
  tmp.write("other.pem", "not a certificate\n");
  auto trusted = aw::CurlGetter::create({tmp.path("other.pem"), tmp.path("cert.pem")});
  ASSERT_TRUE(trusted) << trusted.error().text();
  auto ok = (*trusted)->get(url);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->statusCode, 200);
  EXPECT_EQ(ok->body, "ok");

  auto missing = aw::CurlGetter::create({tmp.path("none.pem")});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("extra root certificates " + tmp.path("none.pem") + ": "))
      << missing.error().text();

  struct Case {
    std::string value;
    std::vector<std::string> files;
  };
  // Commas and colons both part the list, blanks are trimmed and empty items dropped, so " /a.pem
  // , ," leaves one path.
  const std::vector<Case> cases = {
      {"", {}},
      {"/a.pem", {"/a.pem"}},
      {"/a.pem,/b.pem", {"/a.pem", "/b.pem"}},
      {"/a.pem:/b.pem", {"/a.pem", "/b.pem"}},
      {" /a.pem , ,", {"/a.pem"}},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.set("LEGO_CA_CERTIFICATES", c.value);
    EXPECT_EQ(aw::legoExtraRootFiles(), c.files) << c.value;
  }
}

}  // namespace
}  // namespace awtest
