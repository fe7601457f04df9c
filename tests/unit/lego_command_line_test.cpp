/*
 * Checks what is handed to lego and what is learned from its files. The command line is built in
 * three steps, global arguments, action arguments and then the changes for a retry, and is
 * compared as one line for each lego family. The other tests cover the provider's environment
 * variables, the place of the account key, and whether a lego program contains a provider. The
 * last one runs on installed builds and skips itself when there are none.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "lego/accounts.hpp"
#include "lego/lego.hpp"
#include "run/credentials.hpp"
#include "lego/lego_probe.hpp"
#include "run/renew_retries.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

using aw::LegoAction;
using aw::LegoFamily;

// Joins with single blanks for readable failures. An argument with a blank inside would look like
// two, so the expected lines use none.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The values are given by position, so a field added in the middle of LegoJobOptions would shift
// those after it.
aw::LegoJobOptions dnsJob() {
  return {"/l", "shop",         "a@x.test",        aw::Provider::Godaddy,
          "",   {"1.1.1.1:53"}, {"*.shop.x.test"}, {"--key-type", "ec256"}};
}

// Every attempt's whole command line, per family: the words each family's
// lego takes, in the places it takes them.
TEST(LegoCommandLine, EachFamilysWholeList) {
  // The part shared by all version 4 rows: the global flags come first and each row adds the
  // command behind them. In version 5 the command leads and every flag follows it.
  const std::string v4 =
      "--path /l --filename shop --accept-tos --email a@x.test --dns godaddy --dns.resolvers "
      "1.1.1.1:53 --domains *.shop.x.test --key-type ec256";
  const std::string v5 =
      "run --path /l --cert.name shop --accept-tos --email a@x.test --dns godaddy --dns.resolvers "
      "1.1.1.1:53 --domains *.shop.x.test --key-type ec256";
  // The certificate matters in the version 5 run rows: with one present the line gains
  // --renew-force, without one it does not.
  struct Case {
    LegoFamily family;
    LegoAction action;
    aw::CertificateOnDisk certificate;
    int attempt;
    std::string want;
  } cases[] = {
      {LegoFamily::V4Before419, LegoAction::Run, aw::CertificateOnDisk::Present, 1, v4 + " run"},
      {LegoFamily::V4Before419, LegoAction::Renew, aw::CertificateOnDisk::Present, 3,
       v4 + " --dns.disable-cp renew --days 20 --no-random-sleep"},
      {LegoFamily::V4From419, LegoAction::Run, aw::CertificateOnDisk::Absent, 1, v4 + " run"},
      {LegoFamily::V4From419, LegoAction::Renew, aw::CertificateOnDisk::Present, 3,
       v4 + " --dns.propagation-wait 300s renew --days 20 --no-random-sleep"},
      {LegoFamily::V5, LegoAction::Run, aw::CertificateOnDisk::Absent, 1, v5 + " --no-random-sleep"},
      {LegoFamily::V5, LegoAction::Run, aw::CertificateOnDisk::Present, 1, v5 + " --renew-force --no-random-sleep"},
      {LegoFamily::V5, LegoAction::Renew, aw::CertificateOnDisk::Present, 1, v5 + " --renew-days 20 --no-random-sleep"},
      {LegoFamily::V5, LegoAction::Renew, aw::CertificateOnDisk::Present, 2,
       v5 + " --dns.propagation.wait 300s --renew-days 20 --no-random-sleep"},
      {LegoFamily::V5, LegoAction::Renew, aw::CertificateOnDisk::Present, 3,
       v5 + " --dns.propagation.wait 300s --renew-days 20 --no-random-sleep"},
  };
  awtest::EnvGuard env;
  // Cleared so that a value set in the shell that starts the tests cannot affect the arguments.
  env.unset("GODADDY_PROPAGATION_TIMEOUT");
  for (const auto& c : cases) {
    // Here 20 is the days for renewal and 300 the wait in seconds. The first attempt adds nothing.
    // Later ones put their flag after the global arguments and before the action's, so version 4
    // sees it ahead of "renew", where global flags belong.
    auto args = aw::legoArgsForRenewAttempt(aw::legoGlobalArgs(dnsJob(), c.family),
                                            aw::legoActionArgs(c.action, 20, c.family, c.certificate),
                                            aw::Provider::Godaddy, c.attempt, 300, c.family);
    EXPECT_EQ(joined(args), c.want) << aw::legoFamilyName(c.family) << " " << aw::legoActionName(c.action)
                                    << " attempt " << c.attempt;
  }
}

TEST(LegoProviderEnv, LiquidWebAlsoUnderTheNamesOlderReleasesRead) {
  awtest::EnvGuard env;
  for (const char* name : {"LWAPI_USERNAME", "LWAPI_PASSWORD", "LIQUID_WEB_USERNAME", "LIQUID_WEB_PASSWORD"})
    env.unset(name);
  // Only the password is stored, so the user name has to come from the environment. The second
  // provider's entry shows that its variables do not leak into the first one's result.
  const aw::StoredCredentials stored{{aw::Provider::LiquidWeb, {{"LWAPI_PASSWORD", "stored-pass"}}},
                                     {aw::Provider::Godaddy, {{"GODADDY_API_KEY", "k"}}}};
  auto text = [](const aw::EnvVars& vars) {
    std::string out;
    for (const auto& [k, v] : vars) out += (out.empty() ? "" : " ") + k + "=" + v;
    return out;
  };
  // The user name set here comes back only under its older name, while the stored password comes
  // back under both.
  env.set("LWAPI_USERNAME", "env-user");
  EXPECT_EQ(text(aw::legoProviderEnv(aw::Provider::LiquidWeb, stored)),
            "LWAPI_PASSWORD=stored-pass LIQUID_WEB_USERNAME=env-user LIQUID_WEB_PASSWORD=stored-pass");
  // What the environment gives under the older names stays, even empty.
  env.set("LIQUID_WEB_USERNAME", "");
  EXPECT_EQ(text(aw::legoProviderEnv(aw::Provider::LiquidWeb, stored)),
            "LWAPI_PASSWORD=stored-pass LIQUID_WEB_PASSWORD=stored-pass");
  // Nothing to copy: nothing added.
  env.unset("LWAPI_USERNAME");
  // With the environment cleared and nothing stored, no older name may appear with an empty value.
  EXPECT_EQ(text(aw::legoProviderEnv(aw::Provider::LiquidWeb, {})), "");
  EXPECT_EQ(text(aw::legoProviderEnv(aw::Provider::Godaddy, stored)), "GODADDY_API_KEY=k");
  EXPECT_EQ(text(aw::legoProviderEnv(aw::Provider::Http, stored)), "");
}

TEST(AccountKeyLayout, OnlyAKeyInKeysAloneIsLego4s) {
  awtest::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool want;
  } cases[] = {
      {"lego 4", {"keys/a@x.test.key"}, true},
      {"lego 5", {"a@x.test.key"}, false},
      {"migrated, keys/ left", {"keys/a@x.test.key", "a@x.test.key"}, false},
      {"no key at all", {}, false},
      {"another account's key", {"keys/b@x.test.key"}, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case has its own directory, acct1 and upwards, so a key written for one cannot answer
    // for another.
    std::string account = "acct" + std::to_string(++n) + "/a@x.test";
    // Written in every case, so "no key at all" means an account without its key and not a missing
    // directory.
    dir.write(account + "/account.json", "{}");
    for (const auto& f : c.files) dir.write(account + "/" + f, "k");
    EXPECT_EQ(aw::accountKeyOnlyInLego4Layout(dir.path(account), "a@x.test"), c.want) << c.name;
  }
}

TEST(LegoBinaryHasProvider, ReadsThePackagePathsOfAGoBuild) {
  awtest::TempDir dir;
  // A name across the border of the 1 MiB pieces it reads is found.
  std::string big(size_t{1} << 20, 'x');
  // Puts the 10 bytes of "/providers" at the very end of the first 1 MiB, so "/dns/liquidweb"
  // starts the next piece. A search that looked at each piece by itself would miss the name.
  big.replace(big.size() - 10, 10, "/providers");
  dir.write("across", big + "/dns/liquidweb.NewDNSProvider", 0755);
  dir.write("without", "github.com/go-acme/lego/v4/providers/dns/godaddy.NewDNSProvider\n", 0755);
  dir.write("script", "#!/bin/sh\nexec lego \"$@\"\n", 0755);
  EXPECT_EQ(aw::legoBinaryHasProvider(dir.path("across"), aw::Provider::LiquidWeb), std::optional<bool>(true));
  // The file names another DNS provider, so a missing one can be answered with a firm false. The
  // script below names none at all and gives no answer, the same as a file that does not exist.
  EXPECT_EQ(aw::legoBinaryHasProvider(dir.path("without"), aw::Provider::LiquidWeb), std::optional<bool>(false));
  EXPECT_EQ(aw::legoBinaryHasProvider(dir.path("without"), aw::Provider::Godaddy), std::optional<bool>(true));
  EXPECT_EQ(aw::legoBinaryHasProvider(dir.path("script"), aw::Provider::Godaddy), std::nullopt);
  EXPECT_EQ(aw::legoBinaryHasProvider(dir.path("none"), aw::Provider::Godaddy), std::nullopt);
}

// Debian's builds leave Liquid Web out. 4.9.1's dnshelp still describes it;
// the program itself tells. Skipped where a build is not there.
TEST(RealLego, DebiansBuildsLackLiquidWebAndHaveGoDaddy) {
  const std::string builds[] = {"/usr/bin/lego",
                                std::string(ACMEWRIGHT_TEST_SUPPORT_DIR) + "/../../.cache/legos/unstable/usr/bin/lego"};
  int checked = 0;
  for (const auto& lego : builds) {
    // Passes over a build that is absent or not executable, so a machine with just one of the two
    // still tests that one.
    if (::access(lego.c_str(), X_OK) != 0) continue;
    ++checked;
    EXPECT_EQ(aw::checkLegoProvider(lego, aw::Provider::LiquidWeb).first, aw::LegoProviderState::Missing) << lego;
    EXPECT_EQ(aw::checkLegoProvider(lego, aw::Provider::Godaddy).first, aw::LegoProviderState::Present) << lego;
  }
  // Without this the test would pass having checked nothing.
  if (checked == 0) GTEST_SKIP() << "no Debian lego here";
}

}  // namespace
