/*
 * Checks how IP addresses are told from DNS names, brought to one spelling and matched with the
 * providers that accept them. Text that normalizeIpIdentifier turns into an address is of kind Ip,
 * and whatever it rejects counts as Dns, even if it is no valid name. The normalised list of the
 * second test then feeds the check of each provider. A last test compares lego release numbers
 * taken from version texts.
 */
#include <gtest/gtest.h>

#include "domain/identifier.hpp"
#include "domain/job_rules.hpp"
#include "lego/lego.hpp"
#include "lego/lego_family.hpp"

// IP addresses as identifiers of their own kind: their one spelling, the
// providers that can validate them and the legos that can ask for them.

namespace {

TEST(IpIdentifier, OneSpellingForEachAddressAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<std::string> ip;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"192.0.2.256", std::nullopt},
      {"1.2.3", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"[::1]", std::nullopt},
      {"::1%eth0", std::nullopt},
      {"web.example.org", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // An empty optional means "not an address". The kind is derived from the same expectation, so
    // "1.2.3" and the empty string are expected to be Dns.
    EXPECT_EQ(aw::normalizeIpIdentifier(c.text), c.ip) << c.text;
    EXPECT_EQ(aw::identifierKind(c.text), c.ip ? aw::IdentifierKind::Ip : aw::IdentifierKind::Dns) << c.text;
  }
}

TEST(IpIdentifier, NormalisedBesideDomainsAndRefusedForDnsProviders) {
  // Both spellings of 2001:db8::1 collapse into one entry at the place of the first, so four
  // inputs leave three names in their order.
  auto ids = aw::normalizeDomains({"web.example.org", " 2001:DB8::1 ", "2001:db8:0::1", "127.0.0.1"});
  ASSERT_TRUE(ids) << ids.error().text();
  EXPECT_EQ(*ids, (std::vector<std::string>{"web.example.org", "2001:db8::1", "127.0.0.1"}));
  EXPECT_TRUE(aw::hasIpIdentifier(*ids));
  EXPECT_FALSE(aw::hasIpIdentifier({"web.example.org"}));

  struct Case {
    aw::Provider provider;
    bool takes;
  } cases[] = {{aw::Provider::Http, true}, {aw::Provider::Godaddy, false}, {aw::Provider::LiquidWeb, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(aw::providerTakesIpIdentifiers(c.provider), c.takes);
    auto checked = aw::checkIdentifierKinds("web", c.provider, *ids);
    EXPECT_EQ(checked.has_value(), c.takes);
    if (c.takes) continue;
    EXPECT_EQ(checked.error().text(), "job web: 2001:db8::1 is an IP address, which a " +
                                          std::string(aw::providerName(c.provider)) +
                                          " job cannot validate (use an http or tls job)");
  }
  // lego writes the file of an IPv6 address with "-" for ":".
  EXPECT_EQ(aw::legoDomainFileBase("2001:db8::1"), "2001-db8--1");
}

TEST(LegoReleaseAtLeast, OnlyANamedRelease) {
  struct Case {
    std::string version;
    bool atLeast411;
  } cases[] = {
      {"lego version 4.9.1 linux/amd64", false},
      {"lego version 4.10.2 linux/amd64", false},
      {"lego version 4.11.0 linux/amd64", true},
      {"lego version v4.35.2+dev-release linux/amd64", true},
      {"lego version 5.3.1 linux/amd64", true},
      {"lego version dev linux/amd64", false},
      {"", false},
  };
  // The parts are compared as numbers: 9 is below 11 although "9" sorts after "1", and 5.3 passes
  // because its major number is higher. A text without a release number gives false.
  for (const auto& c : cases) EXPECT_EQ(aw::legoReleaseAtLeast(c.version, 4, 11), c.atLeast411) << c.version;
}

}  // namespace
