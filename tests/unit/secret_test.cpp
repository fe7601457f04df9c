/*
 * Table-driven checks of how a typed provider and secret name become a catalogue entry, or a
 * refusal whose whole text is compared.
 */
#include <gtest/gtest.h>

#include <string>

#include "domain/secret.hpp"

namespace {

// Letter case, surrounding blanks and dash or underscore make no difference, and short provider
// names resolve: " GD " with " API-Secret\t" gives godaddy/api_secret.
TEST(NormalizeSecretRef, MapsTheWordsAsTypedToACatalogueEntry) {
  struct Case {
    std::string provider;
    std::string name;
    aw::SecretRef want;
  } cases[] = {
      {"godaddy", "api_key", {"godaddy", "api_key"}},
      {" GD ", " API-Secret\t", {"godaddy", "api_secret"}},
      {"Liquid-Web", "USERNAME", {"liquidweb", "username"}},
      {"lw", "PASSWORD", {"liquidweb", "password"}},
  };
  for (const auto& c : cases) {
    auto got = aw::normalizeSecretRef(c.provider, c.name);
    ASSERT_TRUE(got) << c.provider << "/" << c.name << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.provider << "/" << c.name;
  }
}

// An alias is resolved before the refusal is written, so `webroot` is reported as http. A line
// feed in a name is shown as a backslash and an n, which keeps the message on one line.
TEST(NormalizeSecretRef, Refusals) {
  struct Case {
    std::string provider;
    std::string name;
    std::string err;
  } cases[] = {
      {"http", "api_key", "provider http does not require stored secrets"},
      {"webroot", "api_key", "provider http does not require stored secrets"},
      {"route/53", "api_key", R"(unsupported provider "route/53")"},
      {"godaddy", " \t", "missing secret name"},
      {"godaddy", "username", "unsupported secret godaddy/username; run 'acmewright secrets providers'"},
      {"liquidweb", "a\nb", "unsupported secret liquidweb/a\\nb; run 'acmewright secrets providers'"},
  };
  for (const auto& c : cases) {
    auto got = aw::normalizeSecretRef(c.provider, c.name);
    ASSERT_FALSE(got) << c.provider << "/" << c.name;
    EXPECT_EQ(got.error().text(), c.err);
  }
}

}  // namespace
