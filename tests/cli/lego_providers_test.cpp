/*
 * Follows a lego provider code through its whole use, against a sandboxed fake lego: storing a
 * job, storing its secrets, running it, checking it with doctor and generating its systemd units.
 * A DNS code is compared with the list from lego dnshelp when a job is added, updated or imported,
 * and is stored unchecked when no list can be had; doctor looks at it again later. The answer to
 * dnshelp --code names the variables that secrets may be stored under and that a run passes to
 * that job's lego alone. The http and tls listener jobs are tested for their addresses, their lego
 * flags and the right to bind a port. Files under fake/ steer the fake and must be in place before
 * the command that reads them.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/sandbox.hpp"
#include "sys/process.hpp"

namespace awtest {
namespace {

using Strings = std::vector<std::string>;

// What the fake lego says of rfc2136 beyond its first lines, as lego 4.9.1 does.
constexpr const char* kRfc2136Help =
    "Credentials:\n"
    "  - \"RFC2136_NAMESERVER\":      Network address in the form \"host\" or \"host:port\"\n"
    "  - \"RFC2136_TSIG_KEY\":        Name of the secret key as defined in DNS server configuration.\n"
    "  - \"RFC2136_TSIG_SECRET\":     Secret key payload.\n"
    "\n"
    "Additional Configuration:\n"
    "  - \"RFC2136_PROPAGATION_TIMEOUT\":  Maximum waiting time for DNS propagation\n"
    "\n"
    "More information: https://go-acme.github.io/lego/dns/rfc2136\n";

// Builds a "jobs add" command that lacks only its provider and listener flags. The job is named
// dns, whatever the provider, which is why the refusals below start with "job dns:".
Strings addArgs(std::initializer_list<std::string> more) {
  Strings out{"jobs",           "add",         "dns", "--domain", "*.example.org", "--email", "a@example.org",
              "--dns-resolver", "127.0.0.1:53"};
  out.insert(out.end(), more);
  return out;
}

// A case ends in one of three ways. With a provider and no err it is stored, with an err it is
// refused with that text, and with both empty it is refused by lego's list, in a message that
// holds the sandbox's path and so cannot stand in the table.
TEST(LegoProviders, StoreTimeRefusalsAndAcceptances) {
  // The listener cases mark out [ADDR]:PORT. ":80" and "[::1]:8080" pass, while "80" has no colon,
  // "host:0" has port 0, "a b:443" has a blank in the address and "::1:443" is an IPv6 address
  // without its brackets.
  struct Case {
    Strings args;
    std::string err;  // empty: stored
    // The code as stored, which can differ from the one typed: Route53 becomes route53, and
    // tls-alpn-01 becomes tls.
    std::string provider;
  } cases[] = {
      {addArgs({"--provider", "rfc2136"}), "", "rfc2136"},
      {addArgs({"--provider", "Route53"}), "", "route53"},
      {addArgs({"--provider", "acme-dns"}), "", "acme-dns"},
      {addArgs({"--provider", "route54"}), "", ""},
      {addArgs({"--provider", "cloud/flare"}), R"(unsupported provider "cloud/flare")", ""},
      {addArgs({"--provider", "tls-alpn-01"}), "", "tls"},
      {addArgs({"--provider", "tls", "--tls-listen", "127.0.0.1:5001"}), "", "tls"},
      {addArgs({"--provider", "http", "--http-listen", ":80"}), "", "http"},
      {addArgs({"--provider", "http", "--http-listen", "[::1]:8080"}), "", "http"},
      {addArgs({"--provider", "http"}), "job dns: missing http_webroot", ""},
      {addArgs({"--provider", "http", "--http-listen", ":80", "--http-webroot", "/srv/www"}),
       "job dns: use either http_webroot or http_listen, not both", ""},
      {addArgs({"--provider", "rfc2136", "--http-listen", ":80"}), "job dns: http_listen needs provider http", ""},
      {addArgs({"--provider", "http", "--tls-listen", ":443", "--http-webroot", "/srv"}),
       "job dns: tls_listen needs provider tls", ""},
      {addArgs({"--provider", "http", "--http-listen", "80"}), R"(job dns: invalid http_listen "80" (use [ADDR]:PORT))",
       ""},
      {addArgs({"--provider", "http", "--http-listen", "host:0"}),
       R"(job dns: invalid http_listen "host:0" (use [ADDR]:PORT))", ""},
      {addArgs({"--provider", "tls", "--tls-listen", "a b:443"}),
       R"(job dns: invalid tls_listen "a b:443" (use [ADDR]:PORT))", ""},
      {addArgs({"--provider", "tls", "--tls-listen", "::1:443"}),
       R"(job dns: invalid tls_listen "::1:443" (use [ADDR]:PORT))", ""},
  };
  for (const auto& c : cases) {
    // A sandbox for each case, since they all add a job of the same name.
    Sandbox sb;
    auto r = sb.run(c.args);
    SCOPED_TRACE(c.args.back());
    if (c.provider.empty() && !c.err.empty()) {
      expectError(r, c.err);
      // A refusal must leave nothing behind: showing the job fails because it was never stored.
      EXPECT_EQ(sb.run({"jobs", "show", "dns"}).status, 1);
      continue;
    }
    if (c.provider.empty()) {
      // route54 is no code of the fake lego's list.
      expectError(r, "unsupported provider \"route54\": not a DNS provider of lego at " + sb.path("fakebin/lego") +
                         " (lego dnshelp lists them)");
      EXPECT_EQ(sb.run({"jobs", "show", "dns"}).status, 1);
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    auto shown = aw::json::parse(sb.run({"jobs", "show", "dns", "--json"}).out);
    EXPECT_EQ(shown["provider"], c.provider);
  }
}

// Uses route54, which is refused as long as lego can list its codes. Without a list the code is
// taken as given, so a broken or absent lego does not stop a job from being stored.
TEST(LegoProviders, ACodeIsStoredWhenLegoCannotBeAsked) {
  struct Case {
    std::string name;
    // Breaks lego in the sandbox before the job is added. An empty list counts as no answer, not
    // as proof that the code does not exist.
    std::function<void(Sandbox&)> setup;
  } cases[] = {
      {"lego fails", [](Sandbox& sb) { sb.write("fake/lego.dnshelp", ""); }},
      {"lego missing",
       [](Sandbox& sb) {
         sb.global["lego_bin"] = sb.path("no-such-lego");
         // The changed lego_bin reaches the command only through the configuration file, so the
         // file is written again.
         sb.writeConfig();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    c.setup(sb);
    auto r = sb.run(addArgs({"--provider", "route54"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(aw::json::parse(sb.run({"jobs", "show", "dns", "--json"}).out)["provider"], "route54");
  }
}

// Takes the same unknown code through the two other ways into the store and expects the same
// refusal as from "jobs add".
TEST(LegoProviders, UpdateAndImportCheckTheCodeToo) {
  Sandbox sb;
  ASSERT_EQ(sb.run(addArgs({"--provider", "rfc2136"})).status, 0);
  expectError(sb.run({"jobs", "update", "dns", "--provider", "route54"}),
              "unsupported provider \"route54\": not a DNS provider of lego at " + sb.path("fakebin/lego") +
                  " (lego dnshelp lists them)");
  // The refused update has left the old provider in place.
  EXPECT_EQ(aw::json::parse(sb.run({"jobs", "show", "dns", "--json"}).out)["provider"], "rfc2136");
  // A change of another field does not ask lego again.
  ASSERT_EQ(sb.run({"jobs", "update", "dns", "--days", "20"}).status, 0);
  sb.write("import.json", R"({"jobs": [{"name": "x", "provider": "route54", "domains": ["x.example.org"]}]})");
  expectError(sb.run({"jobs", "import", sb.path("import.json")}),
              "unsupported provider \"route54\": not a DNS provider of lego at " + sb.path("fakebin/lego") +
                  " (lego dnshelp lists them)");
  sb.write(
      "import.json",
      R"({"jobs": [{"name": "x", "provider": "tls", "tls_listen": "127.0.0.1:5001", "domains": ["x.example.org"]}]})");
  // A tls job names no DNS provider; import accepts it and keeps its listener address.
  ASSERT_EQ(sb.run({"jobs", "import", sb.path("import.json")}).status, 0);
  EXPECT_EQ(aw::json::parse(sb.run({"jobs", "show", "x", "--json"}).out)["tls_listen"], "127.0.0.1:5001");
}

// The names allowed for a lego provider's secrets come from lego's own description of it, not from
// a fixed table.
TEST(LegoProviders, SecretsOfALegoProviderAreItsVariables) {
  Sandbox sb;
  // Must be there before the first "secrets set", which looks the name up in this text.
  sb.write("fake/dnshelp.rfc2136", kRfc2136Help);
  struct Case {
    // Element 2 is the provider, 3 the secret's name and 4 its value. The name is brought into the
    // variable's form before it is looked up, so rfc2136-tsig-secret is stored as
    // RFC2136_TSIG_SECRET.
    Strings args;
    std::string err;  // empty: stored
  } cases[] = {
      {{"secrets", "set", "rfc2136", "rfc2136-tsig-secret", "s3cret"}, ""},
      {{"secrets", "set", "RFC2136", "RFC2136_TSIG_KEY", "k"}, ""},
      {{"secrets", "set", "rfc2136", "RFC2136_NO_SUCH", "v"},
       "unsupported secret rfc2136/RFC2136_NO_SUCH: lego at " + sb.path("fakebin/lego") +
           " names no such variable (lego dnshelp --code rfc2136)"},
      {{"secrets", "set", "rfc2136", "tsig secret", "v"},
       "invalid secret name \"tsig secret\" for provider rfc2136: use a variable that lego dnshelp --code rfc2136 "
       "names"},
      {{"secrets", "set", "rfc2136", " ", "v"}, "missing secret name"},
      {{"secrets", "set", "tls-alpn", "x", "v"}, "provider tls does not require stored secrets"},
  };
  // The cases share one sandbox, so that the listing after the loop shows what all of them
  // together have stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[3]);
    auto r = sb.run(c.args);
    if (c.err.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
    } else {
      expectError(r, c.err);
    }
  }
  auto listed = sb.run({"secrets", "list"});
  // Exactly the two accepted secrets, so no refused case left a trace. They come sorted by name,
  // although TSIG_SECRET was stored first.
  EXPECT_EQ(listed.out, "PROVIDER  NAME\nrfc2136   RFC2136_TSIG_KEY\nrfc2136   RFC2136_TSIG_SECRET\n");
  EXPECT_EQ(sb.run({"secrets", "get", "rfc2136", "RFC2136_TSIG_SECRET"}).out, "s3cret\n");
}

TEST(LegoProviders, SecretsProvidersListsTheCatalogueThenEachProviderInUse) {
  Sandbox sb;
  sb.write("fake/dnshelp.rfc2136", kRfc2136Help);
  // The fake can already describe rfc2136, but no job uses it yet, so it must not be listed.
  auto before = aw::json::parse(sb.run({"secrets", "providers", "--json"}).out);
  ASSERT_EQ(before.size(), 5u);  // the catalogue and the EAB keys
  ASSERT_EQ(sb.run(addArgs({"--provider", "rfc2136"})).status, 0);
  auto r = sb.run({"secrets", "providers"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The two rows must follow each other. A lego provider has no short secret name like liquidweb's
  // "password", so its variable fills both columns, and the description is taken from lego's help.
  EXPECT_NE(
      r.out.find("liquidweb  password                     LWAPI_PASSWORD               Liquid Web API password\n"
                 "rfc2136    RFC2136_NAMESERVER           RFC2136_NAMESERVER           Network address in the form "
                 "\"host\" or \"host:port\"\n"),
      std::string::npos)
      << r.out;
  auto after = aw::json::parse(sb.run({"secrets", "providers", "--json"}).out);
  // The 5 entries from before and the 4 variables in kRfc2136Help, three credentials and one
  // additional setting.
  ASSERT_EQ(after.size(), 9u);
  // The new entries take indexes 4 to 7, between the catalogue and the EAB key, which moves to 8.
  // Index 7 is therefore the last variable in the help text.
  EXPECT_EQ(after[4]["provider"], "rfc2136");
  EXPECT_EQ(after[7]["env_var"], "RFC2136_PROPAGATION_TIMEOUT");
  EXPECT_EQ(after[8]["provider"], "eab");
}

// Gives the dns job one variable from the secret store and one from the environment file, then
// runs it together with a webroot job that must see neither.
TEST(LegoProviders, OnlyTheJobsLegoGetsItsProvidersSecretsAndFileVariables) {
  Sandbox sb;
  sb.write("fake/dnshelp.rfc2136", kRfc2136Help);
  ASSERT_EQ(sb.run(addArgs({"--provider", "rfc2136"})).status, 0);
  ASSERT_EQ(sb.run({"jobs", "add", "web", "--provider", "http", "--domain", "web.example.org", "--http-webroot",
                    sb.path("www"), "--email", "a@example.org"})
                .status,
            0);
  ASSERT_EQ(sb.run({"secrets", "set", "rfc2136", "RFC2136_TSIG_SECRET", " stored-secret\n"}).status, 0);
  sb.write("acmewright.env", "RFC2136_NAMESERVER=127.0.0.1:5353\n");
  RunOptions o;
  // Makes the fake write the environment it was given to fake/lego.environ, under a heading "== "
  // and the job's name.
  o.env["FAKE_RECORD_ENV"] = "1";
  auto r = sb.run({"issue", "--all"}, o);
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  const std::string environ = sb.read("fake/lego.environ");
  auto dnsAt = environ.find("== dns\n");
  auto webAt = environ.find("== web\n");
  // These have to be ASSERTs: the offsets go to substr below, which throws when it is given npos.
  ASSERT_NE(dnsAt, std::string::npos);
  ASSERT_NE(webAt, std::string::npos);
  // Cuts out one job's part, from its heading to just before the next one. The newline there is
  // lost in the cut and put back, so that the part's last variable can still be found as
  // "\nNAME=value\n".
  auto section = [&](size_t from) {
    size_t next = environ.find("\n== ", from + 1);
    return environ.substr(from, next == std::string::npos ? std::string::npos : next - from) + "\n";
  };
  EXPECT_NE(section(dnsAt).find("\nRFC2136_TSIG_SECRET=stored-secret\n"), std::string::npos) << section(dnsAt);
  EXPECT_NE(section(dnsAt).find("\nRFC2136_NAMESERVER=127.0.0.1:5353\n"), std::string::npos);
  // Searching for the prefix covers the stored secret and the variable from the environment file
  // at once.
  EXPECT_EQ(section(webAt).find("RFC2136_"), std::string::npos) << section(webAt);
  // The job's lego is told the provider by its code.
  bool sawDns = false;
  for (const auto& argv : sb.legoArgv())
    for (size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == "--dns" && argv[i + 1] == "rfc2136") sawDns = true;
  EXPECT_TRUE(sawDns);
}

// lego 4 takes the address with --http.port or --tls.port, lego 5 with --http.address or
// --tls.address. A tls job stored without an address listens on :443.
TEST(LegoProviders, ListenerJobsGiveLegoItsOwnListener) {
  struct Case {
    Strings flags;
    bool lego5;
    Strings expected;
  } cases[] = {
      {{"--provider", "http", "--http-listen", "127.0.0.1:5002"}, false, {"--http", "--http.port", "127.0.0.1:5002"}},
      {{"--provider", "tls"}, false, {"--tls", "--tls.port", ":443"}},
      {{"--provider", "tls-alpn", "--tls-listen", "127.0.0.1:5001"}, false, {"--tls", "--tls.port", "127.0.0.1:5001"}},
      {{"--provider", "http", "--http-listen", ":8080"}, true, {"--http", "--http.address", ":8080"}},
      {{"--provider", "tls", "--tls-listen", ":8443"}, true, {"--tls", "--tls.address", ":8443"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags.back());
    Sandbox sb;
    if (c.lego5) sb.useLego5();
    Strings args{"jobs", "add", "web", "--domain", "web.example.org", "--email", "a@example.org"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    ASSERT_EQ(sb.run(args).status, 0);
    auto r = sb.run({"issue", "web"});
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    auto argv = sb.legoArgv();
    ASSERT_FALSE(argv.empty());
    const Strings& last = argv.back();
    // Looks for the expected arguments next to each other and in order, wherever they stand, so
    // that the value is sure to belong to its flag.
    auto at = std::search(last.begin(), last.end(), c.expected.begin(), c.expected.end());
    EXPECT_NE(at, last.end());
    // A listener job serves the challenge itself and must not be given a webroot as well.
    EXPECT_EQ(std::find(last.begin(), last.end(), "--http.webroot"), last.end());
  }
}

// Each of the three credentials comes from a different source: the environment file, the process
// environment and the secret store.
TEST(LegoProviders, DoctorSaysWhereEachOfLegosCredentialVariablesComesFrom) {
  Sandbox sb;
  sb.write("fake/dnshelp.rfc2136", kRfc2136Help);
  ASSERT_EQ(sb.run(addArgs({"--provider", "rfc2136"})).status, 0);
  ASSERT_EQ(sb.run({"secrets", "set", "rfc2136", "RFC2136_TSIG_SECRET", "top-secret"}).status, 0);
  sb.write("acmewright.env", "RFC2136_NAMESERVER=127.0.0.1:5353\n");
  RunOptions o;
  o.env["RFC2136_TSIG_KEY"] = "key-name";
  auto r = sb.run({"doctor"}, o);
  EXPECT_NE(r.out.find("lego credentials (RFC2136_NAMESERVER from environment file, RFC2136_TSIG_KEY from "
                       "environment, RFC2136_TSIG_SECRET from secret store)"),
            std::string::npos)
      << r.out;
  // Doctor names variables and their sources but must not print their values.
  EXPECT_EQ(r.out.find("top-secret"), std::string::npos);
  EXPECT_EQ(r.out.find("127.0.0.1:5353"), std::string::npos);
  // The help text lists this one under "Additional Configuration", and only the variables under
  // "Credentials" are reported.
  EXPECT_EQ(r.out.find("RFC2136_PROPAGATION_TIMEOUT"), std::string::npos) << "not a credential";

  // Run without the options above, so RFC2136_TSIG_KEY has no source left and must be reported as
  // not set.
  auto bare = sb.run({"doctor"});
  EXPECT_NE(bare.out.find("RFC2136_TSIG_KEY not set"), std::string::npos) << bare.out;

  // A lego that cannot describe the provider: doctor says so.
  sb.write("fake/lego.missing-providers", "rfc2136\n");
  auto missing = sb.run({"doctor"});
  EXPECT_NE(missing.out.find("lego credentials unknown (lego dnshelp --code rfc2136: exit status 1)"),
            std::string::npos)
      << missing.out;
}

// Moves one stored code from "unknown" to "missing" by changing only what lego answers, to show
// that doctor keeps the two apart.
TEST(LegoProviders, DoctorSaysWhetherLegoHasEachStoredCode) {
  Sandbox sb;
  // Stored while lego could not be asked.
  sb.write("fake/lego.dnshelp", "");
  ASSERT_EQ(sb.run(addArgs({"--provider", "route54"})).status, 0);
  // An empty list says nothing about route54, so the result is "unknown" and the warning gives the
  // reason.
  auto unknown = sb.run({"doctor"});
  EXPECT_NE(unknown.out.find("lego_provider route54: unknown"), std::string::npos) << unknown.out;
  EXPECT_NE(unknown.err.find("WARN: lego DNS provider route54 unknown: lego dnshelp: lists no DNS codes"),
            std::string::npos)
      << unknown.err;
  // Asked again with its list, lego lacks it; acme-dns, whose Go package is acmedns, it has.
  std::remove(sb.path("fake/lego.dnshelp").c_str());
  ASSERT_EQ(sb.run({"jobs", "add", "other", "--provider", "acme-dns", "--domain", "o.example.org", "--dns-resolver",
                    "127.0.0.1:53"})
                .status,
            0);
  auto missing = sb.run({"doctor"});
  EXPECT_NE(missing.err.find("WARN: lego has no DNS provider route54 (job dns); lego dnshelp lists its codes"),
            std::string::npos)
      << missing.err;
  EXPECT_NE(missing.out.find("lego_provider acme-dns: ok"), std::string::npos) << missing.out;
}

// Generates the units of four jobs and checks the capability in each, then has systemd verify the
// files where it is installed.
TEST(LegoProviders, OnlyAListenerJobsServiceKeepsTheRightToBindItsPort) {
  Sandbox sb;
  // The schedule matters here, because a timer file is expected beside each service below.
  const Strings common{"--domain", "a.example.org", "--email", "a@example.org", "--schedule", "03:15"};
  struct Job {
    std::string name;
    Strings flags;
    // True where lego opens the port itself. With a webroot lego only writes files, and with DNS
    // it does not listen for the challenge.
    bool binds;
  } jobs[] = {
      {"alpn", {"--provider", "tls"}, true},
      {"listen", {"--provider", "http", "--http-listen", ":80"}, true},
      {"web", {"--provider", "http", "--http-webroot", "/srv/www"}, false},
      {"dns", {"--provider", "rfc2136", "--dns-resolver", "127.0.0.1:53"}, false},
  };
  for (const auto& j : jobs) {
    Strings args{"jobs", "add", j.name};
    args.insert(args.end(), j.flags.begin(), j.flags.end());
    args.insert(args.end(), common.begin(), common.end());
    ASSERT_EQ(sb.run(args).status, 0) << j.name;
  }
  auto r = sb.run({"systemd", "generate", "--units-dir", sb.path("units"), "--binary", ACMEWRIGHT_BIN});
  ASSERT_EQ(r.status, 0) << r.err;
  Strings units;
  for (const auto& j : jobs) {
    SCOPED_TRACE(j.name);
    const std::string text = sb.read("units/acmewright-" + j.name + ".service");
    // Compares in both directions: the line must be there for a listener job and absent for the
    // others.
    EXPECT_EQ(text.find("AmbientCapabilities=CAP_NET_BIND_SERVICE\n") != std::string::npos, j.binds) << text;
    // The rest of the hardening stays.
    for (const char* kept : {"NoNewPrivileges=yes\n", "ProtectSystem=strict\n", "PrivateDevices=yes\n"})
      EXPECT_NE(text.find(kept), std::string::npos) << kept;
    units.push_back(sb.path("units/acmewright-" + j.name + ".service"));
  }
  // Skipping comes after the text checks, so those still count on a machine without systemd.
  if (!aw::lookPath("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  Strings argv{"systemd-analyze", "verify"};
  argv.insert(argv.end(), units.begin(), units.end());
  // Drops the 8 characters of ".service" to name the timer, so acmewright-web.service gives
  // acmewright-web.timer.
  for (const auto& u : units) argv.push_back(u.substr(0, u.size() - 8) + ".timer");
  auto verified = runProgram(argv, {"PATH=/usr/bin:/bin", "LANG=C"});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  // systemd names a setting it does not know in its messages, so the capability's name must not
  // turn up there.
  EXPECT_EQ(verified.err.find("AmbientCapabilities"), std::string::npos) << verified.err;
}

}  // namespace
}  // namespace awtest
