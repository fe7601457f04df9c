/*
 * Checks the reading of lego's DNS help and the use made of it. One parser takes the provider
 * codes from the general help, another takes the variables from a provider's own help, and the
 * time-out variable found there is what an older lego gets on a retry. The last test covers
 * provider names as a user may type them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lego/lego_dnshelp.hpp"
#include "run/renew_retries.hpp"

namespace {

using Strings = std::vector<std::string>;

TEST(LegoDnsCodes, TheListAfterAllDnsCodes) {
  // The list may start on the heading's line or below it and may run over several lines, but a
  // blank line ends it: "d, e" is left out. Without the heading, a line with commas is not a list.
  struct Case {
    std::string text;
    Strings codes;
  } cases[] = {
      {"Credentials for DNS providers must be passed through environment variables.\n\n"
       "All DNS codes:\n  acme-dns, alidns, rfc2136, zonomi\n\nMore information: https://go-acme.github.io/lego/dns\n",
       {"acme-dns", "alidns", "rfc2136", "zonomi"}},
      {"All DNS codes:\n  a, b,\n  c\n\nd, e\n", {"a", "b", "c"}},
      {"All DNS codes: x, y\n", {"x", "y"}},
      {"no list here\nrfc2136, route53\n", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::parseLegoDnsCodes(c.text), c.codes) << c.text;
}

TEST(LegoProviderVariables, CredentialsThenAdditionalConfiguration) {
  const std::string text =
      "Configuration for DNS Update (RFC2136).\nCode:   'rfc2136'\n\n"
      "Credentials:\n"
      "  - \"DNSUPDATE_NAMESERVER\":  Network address in the form \"host\" or \"host:port\"\n\n"
      "Additional Configuration:\n"
      "  - \"DNSUPDATE_PROPAGATION_TIMEOUT\":   Maximum waiting time (Default: 60)\n"
      "  - \"not a variable\":  ignored\n"
      "  - \"DNSUPDATE_TSIG_SECRET\":   Secret \x1b[1mkey\n\n"
      "More information: https://go-acme.github.io/lego/dns/rfc2136\n"
      "  - \"AFTER_THE_SECTIONS\": not one of them\n";
  auto vars = aw::parseLegoProviderVariables(text);
  // Three of the five quoted names count: one has blanks in it and another stands after the line
  // that ends the sections.
  ASSERT_EQ(vars.size(), 3u);
  // The last value is true because the line stands under "Credentials:". The quotes inside the
  // description are kept, and the blanks before it are dropped.
  EXPECT_EQ(vars[0], (aw::LegoProviderVariable{"DNSUPDATE_NAMESERVER",
                                               R"(Network address in the form "host" or "host:port")", true}));
  EXPECT_EQ(vars[1].name, "DNSUPDATE_PROPAGATION_TIMEOUT");
  EXPECT_FALSE(vars[1].credential);
  // The escape byte comes back as the visible characters \x1b, so printing a description cannot
  // send a control sequence to the terminal.
  EXPECT_EQ(vars[2].description, "Secret \\x1b[1mkey");
  // Found by searching the parsed names. It could not be built from the provider's code, since the
  // code is rfc2136 but the variable starts with DNSUPDATE.
  EXPECT_EQ(aw::legoPropagationTimeoutVarOf(vars), "DNSUPDATE_PROPAGATION_TIMEOUT");
  EXPECT_EQ(aw::legoPropagationTimeoutVarOf({}), "");
}

// A lego before 4.19 takes the wait as the provider's own time-out variable,
// which lego's help names for a lego DNS provider.
TEST(LegoProviderRetries, OlderLegoGetsTheProvidersOwnTimeoutVariable) {
  const Strings action{"renew", "--days", "30"};
  const aw::Provider rfc2136 = aw::Provider::legoDns("rfc2136");
  // On the second attempt only the environment changes; the arguments are the global ones followed
  // by the action's.
  auto second = aw::legoRenewAttempt({"--dns", "rfc2136"}, action, rfc2136, 2, 300, aw::LegoFamily::V4Before419,
                                     "RFC2136_PROPAGATION_TIMEOUT");
  EXPECT_EQ(second.env, (aw::EnvVars{{"RFC2136_PROPAGATION_TIMEOUT", "300"}}));
  EXPECT_EQ(second.args, (Strings{"--dns", "rfc2136", "renew", "--days", "30"}));
  auto third =
      aw::legoRenewAttempt({}, action, rfc2136, 3, 300, aw::LegoFamily::V4Before419, "RFC2136_PROPAGATION_TIMEOUT");
  // The third attempt adds its flag before "renew".
  EXPECT_EQ(third.args, (Strings{"--dns.disable-cp", "renew", "--days", "30"}));
  // Without a name from lego's help, no variable is guessed.
  auto unnamed = aw::legoRenewAttempt({}, action, rfc2136, 2, 300, aw::LegoFamily::V4Before419);
  EXPECT_TRUE(unnamed.env.empty());
  // From 4.19 the wait flag, whatever the variable.
  auto newer =
      aw::legoRenewAttempt({}, action, rfc2136, 2, 300, aw::LegoFamily::V4From419, "RFC2136_PROPAGATION_TIMEOUT");
  EXPECT_TRUE(newer.env.empty());
  // The wait of 300 gains its unit here, "300s", while the variable above holds the bare number.
  EXPECT_EQ(newer.args, (Strings{"--dns.propagation-wait", "300s", "renew", "--days", "30"}));
}

TEST(ParseProvider, LegoCodesAndTheTlsAliases) {
  struct Case {
    std::string in;
    std::string name;
    bool lego;
  } cases[] = {
      {"tls", "tls", false},         {"TLS-ALPN", "tls", false},   {" tls-alpn-01 ", "tls", false},
      {"rfc2136", "rfc2136", true},  {"Route53", "route53", true}, {"acme-dns", "acme-dns", true},
      {"godaddy", "godaddy", false}, {"webroot", "http", false},
  };
  // Names are trimmed and lowercased before they are matched: " tls-alpn-01 " gives tls and
  // "Route53" gives route53.
  for (const auto& c : cases) {
    auto p = aw::parseProvider(c.in);
    ASSERT_TRUE(p) << c.in;
    EXPECT_EQ(aw::providerName(*p), c.name);
    // godaddy is a DNS provider but not counted as a lego one, so the two questions need separate
    // checks.
    EXPECT_EQ(aw::isLegoDnsProvider(*p), c.lego);
    EXPECT_EQ(aw::isDnsProvider(*p), c.name != "tls" && c.name != "http");
  }
  // Refused are a leading hyphen, a blank, 64 letters, a slash and a letter outside ASCII. An
  // accepted code becomes an argument after --dns, where a leading hyphen would look like a flag.
  for (const std::string& bad : Strings{"-rfc", "a b", std::string(64, 'a'), "x/y", "ü"})
    EXPECT_FALSE(aw::parseProvider(bad)) << bad;
}

}  // namespace
