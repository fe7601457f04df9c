#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "domain/ca_options.hpp"
#include "domain/job_rules.hpp"
#include "domain/secret.hpp"
#include "lego/lego_ca_options.hpp"
#include "support/builders.hpp"

// The CA and certificate options of a job: their rules, the one answer to
// "which CA does this job use", and where each lego family takes them.

namespace {

using aw::KeyType;
using aw::LegoFamily;
using Args = std::vector<std::string>;

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ACMEWRIGHT_TEST_SUPPORT_DIR) + "/../unit/fixtures/" + name);
  if (!in) ADD_FAILURE() << "missing fixture " << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CaOptionRules, KeyTypesInAnyCaseAndTheRefusal) {
  struct Case {
    const char* word;
    std::optional<KeyType> want;
  } cases[] = {
      {"EC256", KeyType::Ec256},     {"ec384", KeyType::Ec384},     {" rsa2048 ", KeyType::Rsa2048},
      {"Rsa3072", KeyType::Rsa3072}, {"RSA4096", KeyType::Rsa4096}, {"rsa8192", KeyType::Rsa8192},
      {"ec521", std::nullopt},       {"rsa1024", std::nullopt},     {"EC 256", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = aw::parseKeyType(c.word);
    if (c.want) {
      ASSERT_TRUE(got) << c.word << ": " << got.error().text();
      EXPECT_EQ(*got, *c.want) << c.word;
      EXPECT_EQ(aw::parseKeyType(aw::keyTypeName(*got)).value(), *got);
    } else {
      ASSERT_FALSE(got) << c.word;
      EXPECT_EQ(got.error().text(), fmt::format("invalid key type \"{}\" (use EC256, EC384, RSA2048, RSA3072, "
                                                "RSA4096, RSA8192)",
                                                c.word));
    }
  }
}

TEST(CaOptionRules, AcmeServerIsAnHttpsDirectoryUrl) {
  struct Case {
    const char* url;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" https://127.0.0.1:14000/dir ", "https://127.0.0.1:14000/dir"},
      {"https://acme.zerossl.com/v2/DV90", "https://acme.zerossl.com/v2/DV90"},
      {"http://127.0.0.1:14000/dir", nullptr},
      {"https://", nullptr},
      {"https:///dir", nullptr},
      {"letsencrypt", nullptr},
      {"https://ca.example/dir x", nullptr},
      {"https://ca.example/\ndir", nullptr},
  };
  for (const auto& c : cases) {
    auto got = aw::normalizeAcmeServer(c.url);
    if (c.want) {
      ASSERT_TRUE(got) << c.url << ": " << got.error().text();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.url;
      EXPECT_EQ(got.error().text(),
                "invalid ACME server " + aw::quote(c.url) + " (use the https:// URL of the CA's directory)");
    }
  }
}

TEST(CaOptionRules, EachFieldOfAJobIsCheckedWithTheJobsName) {
  struct Case {
    const char* name;
    void (*set)(aw::JobDraft&);
    const char* error;
  } cases[] = {
      {"server", [](aw::JobDraft& d) { d.server = "ftp://ca"; },
       "job web: invalid ACME server \"ftp://ca\" (use the https:// URL of the CA's directory)"},
      {"eab kid with a blank", [](aw::JobDraft& d) { d.eabKid = "kid one"; },
       "job web: invalid EAB key ID \"kid one\""},
      {"eab kid that reads as an option", [](aw::JobDraft& d) { d.eabKid = "--hmac=x"; },
       "job web: invalid EAB key ID \"--hmac=x\""},
      {"key type", [](aw::JobDraft& d) { d.keyType = "ed25519"; },
       "job web: invalid key type \"ed25519\" (use EC256, EC384, RSA2048, RSA3072, RSA4096, RSA8192)"},
      {"profile", [](aw::JobDraft& d) { d.profile = "short lived"; }, "job web: invalid profile \"short lived\""},
      {"preferred chain", [](aw::JobDraft& d) { d.preferredChain = "ISRG\tRoot"; },
       "job web: invalid preferred chain \"ISRG\\tRoot\""},
      {"server twice",
       [](aw::JobDraft& d) {
         d.server = "https://ca.example/dir";
         d.extraArgs = Args{"--server=https://other.example/dir"};
       },
       "job web: the ACME server is set both as --server and in extra_args; keep one"},
      {"server twice, short form",
       [](aw::JobDraft& d) {
         d.server = "https://ca.example/dir";
         d.extraArgs = Args{"-s", "https://other.example/dir"};
       },
       "job web: the ACME server is set both as --server and in extra_args; keep one"},
  };
  for (const auto& c : cases) {
    aw::JobDraft draft = aw::draftOf(awtest::httpJob("web"));
    c.set(draft);
    auto got = aw::normalizeJobForStore(draft);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.error) << c.name;
  }
}

TEST(CaOptionRules, StoredFormOfEveryFieldAndItsJsonRoundTrip) {
  aw::JobDraft draft = aw::draftOf(awtest::httpJob("web"));
  draft.server = " https://127.0.0.1:14000/dir ";
  draft.eabKid = " kid-1 ";
  draft.keyType = "rsa3072";
  draft.profile = " shortlived ";
  draft.preferredChain = " ISRG Root X1 ";
  draft.reuseKey = true;
  draft.commandArgs = Args{"--must-staple", " --not-after 2030 "};
  auto job = aw::normalizeJobForStore(draft);
  ASSERT_TRUE(job) << job.error().text();
  EXPECT_EQ(job->server, "https://127.0.0.1:14000/dir");
  EXPECT_EQ(job->eabKid, "kid-1");
  EXPECT_EQ(job->keyType, KeyType::Rsa3072);
  EXPECT_EQ(job->profile, "shortlived");
  EXPECT_EQ(job->preferredChain, "ISRG Root X1");
  EXPECT_TRUE(job->reuseKey);
  // The command arguments are lego's words: kept verbatim, like the extra arguments.
  EXPECT_EQ(job->commandArgs, (Args{"--must-staple", " --not-after 2030 "}));

  aw::ojson o = aw::jobToJson(*job);
  EXPECT_EQ(o["server"], "https://127.0.0.1:14000/dir");
  EXPECT_EQ(o["eab_kid"], "kid-1");
  EXPECT_EQ(o["key_type"], "RSA3072");
  EXPECT_EQ(o["profile"], "shortlived");
  EXPECT_EQ(o["preferred_chain"], "ISRG Root X1");
  EXPECT_EQ(o["reuse_key"], true);
  auto back = aw::jobFromJson(aw::json::parse(o.dump()), "jobs[0]");
  ASSERT_TRUE(back) << back.error().text();
  auto again = aw::normalizeJobForStore(*back);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(*again, *job);

  // A job that names none of them keeps lego's defaults.
  aw::ojson plain = aw::jobToJson(awtest::httpJob("plain"));
  EXPECT_EQ(plain["server"], "");
  EXPECT_EQ(plain["key_type"], "");
  EXPECT_EQ(plain["reuse_key"], false);
  EXPECT_TRUE(plain["command_args"].is_null());
}

TEST(CaOptionRules, EabSecretIsNamedByTheJob) {
  auto ref = aw::normalizeSecretRef(" EAB ", " Web.Prod ");
  ASSERT_TRUE(ref) << ref.error().text();
  EXPECT_EQ(ref->provider, "eab");
  EXPECT_EQ(ref->name, "Web.Prod");  // a job's name keeps its case
  auto bad = aw::normalizeSecretRef("eab", "web/x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid job name \"web/x\" for an EAB secret");
  // The catalogue rule is untouched for the providers.
  EXPECT_EQ(aw::normalizeSecretRef("gd", "api-key").value(), (aw::SecretRef{"godaddy", "api_key"}));
}

TEST(AcmeDirectory, JobFieldThenExtraArgumentThenSettingThenLegosDefault) {
  const std::string def = "https://acme-v02.api.letsencrypt.org/directory";
  struct Case {
    const char* name;
    std::string field;
    std::string global;
    Args extra;
    std::string want;    // acmeDirectoryUrl
    std::string passed;  // what acmewright passes as --server; empty: none
  } cases[] = {
      {"nothing set", "", "", {}, def, ""},
      {"setting", "", "https://g.example/dir", {}, "https://g.example/dir", "https://g.example/dir"},
      {"field over setting",
       "https://f.example/dir",
       "https://g.example/dir",
       {},
       "https://f.example/dir",
       "https://f.example/dir"},
      {"extra argument", "", "", {"--server=https://x.example/dir"}, "https://x.example/dir", ""},
      {"extra argument over setting",
       "",
       "https://g.example/dir",
       {"-s", "https://x.example/dir"},
       "https://x.example/dir",
       ""},
      {"extra argument, blank form",
       "",
       "https://g.example/dir",
       {"--server https://x.example/dir"},
       "https://x.example/dir",
       ""},
      {"another option only",
       "",
       "https://g.example/dir",
       {"--servers=1"},
       "https://g.example/dir",
       "https://g.example/dir"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(aw::acmeDirectoryUrl(c.field, c.global, c.extra), c.want) << c.name;
    EXPECT_EQ(aw::legoServerToPass(c.field, c.global, c.extra), c.passed) << c.name;
  }
  aw::JobConfig job = awtest::httpJob("web");
  job.extraArgs = Args{"--server", "https://x.example/dir"};
  EXPECT_EQ(aw::jobAcmeDirectory(job, "https://g.example/dir"), "https://x.example/dir");
}

TEST(LegoCaOptions, EabTravelsInTheEnvironmentWhereLegoReadsIt) {
  auto env = aw::legoEab(LegoFamily::V4From419, "kid-1", "c2VjcmV0");
  EXPECT_TRUE(env.args.empty());
  EXPECT_EQ(env.env, (aw::EnvVars{{"LEGO_EAB", "true"}, {"LEGO_EAB_KID", "kid-1"}, {"LEGO_EAB_HMAC", "c2VjcmV0"}}));
  EXPECT_EQ(aw::legoEab(LegoFamily::V5, "kid-1", "c2VjcmV0").env, env.env);
  auto old = aw::legoEab(LegoFamily::V4Before419, "kid-1", "c2VjcmV0");
  EXPECT_TRUE(old.env.empty());
  EXPECT_EQ(old.args, (Args{"--eab", "--kid", "kid-1", "--hmac", "c2VjcmV0"}));
  // A registered account needs no key, but lego still wants to be told of the binding.
  EXPECT_EQ(aw::legoEab(LegoFamily::V4From419, "kid-1", "").env,
            (aw::EnvVars{{"LEGO_EAB", "true"}, {"LEGO_EAB_KID", "kid-1"}}));
  EXPECT_EQ(aw::legoEab(LegoFamily::V4Before419, "kid-1", "").args, (Args{"--eab", "--kid", "kid-1"}));
}

TEST(LegoCaOptions, CommandOptionsInTheirOrderAndReuseKeyOnlyWhenRenewing) {
  aw::JobConfig job = awtest::httpJob("web");
  EXPECT_TRUE(aw::legoCommandOptionArgs(job, aw::LegoAction::Renew).empty());
  job.profile = "shortlived";
  job.preferredChain = "ISRG Root X1";
  job.reuseKey = true;
  job.commandArgs = Args{"--must-staple"};
  EXPECT_EQ(aw::legoCommandOptionArgs(job, aw::LegoAction::Renew),
            (Args{"--profile", "shortlived", "--preferred-chain", "ISRG Root X1", "--reuse-key", "--must-staple"}));
  // lego 4's run has no --reuse-key, and a new certificate has no key to keep.
  EXPECT_EQ(aw::legoCommandOptionArgs(job, aw::LegoAction::Run),
            (Args{"--profile", "shortlived", "--preferred-chain", "ISRG Root X1", "--must-staple"}));
  EXPECT_EQ(aw::legoCaGlobalArgs("https://ca.example/dir", KeyType::Rsa4096),
            (Args{"--server", "https://ca.example/dir", "--key-type", "rsa4096"}));
  EXPECT_TRUE(aw::legoCaGlobalArgs("", std::nullopt).empty());
}

TEST(LegoCaOptions, WhatTheRealLegosOffer) {
  using Set = std::set<KeyType>;
  const Set all(std::begin(aw::kKeyTypes), std::end(aw::kKeyTypes));
  auto debian12 = aw::legoCertOptionSupportFromHelp(LegoFamily::V4Before419, fixture("lego-4.9.1-debian12.help.txt"),
                                                    fixture("lego-4.9.1-debian12.run-help.txt"),
                                                    fixture("lego-4.9.1-debian12.renew-help.txt"));
  Set withoutRsa3072 = all;
  withoutRsa3072.erase(KeyType::Rsa3072);
  EXPECT_EQ(debian12.keyTypes, withoutRsa3072);
  EXPECT_EQ(debian12.profile, false);
  EXPECT_EQ(debian12.preferredChain, true);
  EXPECT_EQ(debian12.reuseKey, true);

  auto unstable = aw::legoCertOptionSupportFromHelp(
      LegoFamily::V4From419, fixture("lego-4.35.2-debian-unstable.help.txt"),
      fixture("lego-4.35.2-debian-unstable.run-help.txt"), fixture("lego-4.35.2-debian-unstable.renew-help.txt"));
  EXPECT_EQ(unstable, (aw::LegoCertOptionSupport{all, true, true, true}));

  // Help that could not be read tells nothing, and refuses nothing.
  EXPECT_EQ(aw::legoCertOptionSupportFromHelp(LegoFamily::V4From419, "", "", ""), aw::LegoCertOptionSupport{});
}

TEST(LegoCaOptions, RefusalOfEachOptionTheLegoLacks) {
  aw::LegoCertOptionSupport old{std::set<KeyType>{KeyType::Ec256, KeyType::Rsa2048}, false, false, false};
  struct Case {
    const char* name;
    void (*set)(aw::JobConfig&);
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"no options", [](aw::JobConfig&) {}, nullptr},
      {"offered key type", [](aw::JobConfig& j) { j.keyType = KeyType::Ec256; }, nullptr},
      {"key type", [](aw::JobConfig& j) { j.keyType = KeyType::Rsa3072; },
       "job web: lego at /usr/bin/lego has no key type RSA3072 (it offers EC256, RSA2048)"},
      {"profile", [](aw::JobConfig& j) { j.profile = "tlsserver"; },
       "job web: lego at /usr/bin/lego has no --profile (lego 4.22 and later have it)"},
      {"preferred chain", [](aw::JobConfig& j) { j.preferredChain = "ISRG Root X1"; },
       "job web: lego at /usr/bin/lego has no --preferred-chain"},
      {"reuse key", [](aw::JobConfig& j) { j.reuseKey = true; }, "job web: lego at /usr/bin/lego has no --reuse-key"},
      // Command arguments are the administrator's own words: lego judges them itself.
      {"command arguments",
       [](aw::JobConfig& j) {
         j.commandArgs = Args{"--profile", "x"};
       },
       nullptr},
  };
  for (const auto& c : cases) {
    aw::JobConfig job = awtest::httpJob("web");
    c.set(job);
    auto got = aw::checkLegoCertOptions(job, old, "/usr/bin/lego");
    if (!c.error) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().text();
      // Unknown support never refuses.
      EXPECT_TRUE(aw::checkLegoCertOptions(job, {}, "/usr/bin/lego")) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().text(), c.error) << c.name;
      EXPECT_TRUE(aw::checkLegoCertOptions(job, {}, "/usr/bin/lego")) << c.name;
    }
  }
}

}  // namespace
