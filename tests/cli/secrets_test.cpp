/*
 * Drives the acmewright program's `secrets` subcommands inside throwaway sandboxes and checks exit
 * status, exact output and the files left on disk. A test makes its own sandbox, so state passes
 * from one run to the next only inside that test: the key file under secret/ and the store under
 * state/. The usual path is to store with `set`, read back with `get`, and compare the listing
 * with an expected array of pairs. Several tests replace the key file between runs, so the order
 * of their steps matters.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/sandbox.hpp"

namespace awtest {
namespace {

namespace fs = std::filesystem;

RunResult stdinRun(const Sandbox& sb, const std::vector<std::string>& args, const std::string& input) {
  RunOptions o;
  o.stdinData = input;
  return sb.run(args, o);
}

// The stored pairs as `secrets list --json` prints them.
aw::json listed(const Sandbox& sb) {
  // gtest's ASSERT macros need a function returning void, so a failed run is only recorded here
  // and the parse still goes ahead.
  auto r = sb.run({"secrets", "list", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  return aw::json::parse(r.out);
}

// Arrays compare element by element in order, so callers must give the pairs in the order the
// listing prints them. Starting from an explicit array makes an empty list compare as [] and not
// as null.
aw::json pairs(std::initializer_list<std::pair<const char*, const char*>> ps) {
  aw::json out = aw::json::array();
  for (const auto& [p, n] : ps) out.push_back({{"provider", p}, {"name", n}});
  return out;
}

TEST(SecretsCLI, ProvidersNeedNoConfiguration) {
  Sandbox sb;
  // Nothing writes this file, so a command that succeeds with it cannot have needed the
  // configuration.
  const std::vector<std::string> noConfig{"--config", sb.path("missing.json")};
  auto args = [&](std::vector<std::string> a) {
    a.insert(a.end(), noConfig.begin(), noConfig.end());
    return a;
  };
  auto table = sb.run(args({"secrets", "providers"}));
  ASSERT_EQ(table.status, 0) << table.err;
  // The exact text pins the layout too: a column is as wide as its longest cell plus two spaces,
  // so the first is 11 wide because of the 9 letters of "liquidweb". The last column gets no
  // padding.
  EXPECT_EQ(table.out,
            "PROVIDER   SECRET_NAME  ENV_VAR             DESCRIPTION\n"
            "godaddy    api_key      GODADDY_API_KEY     GoDaddy API key\n"
            "godaddy    api_secret   GODADDY_API_SECRET  GoDaddy API secret\n"
            "liquidweb  username     LWAPI_USERNAME      Liquid Web API username\n"
            "liquidweb  password     LWAPI_PASSWORD      Liquid Web API password\n"
            "eab        <job>        LEGO_EAB_HMAC       HMAC key of the job's external account binding (jobs add "
            "--eab-kid)\n");

  auto js = sb.run(args({"secrets", "providers", "--json"}));
  ASSERT_EQ(js.status, 0) << js.err;
  aw::json expected = aw::json::array();
  // The element type is deduced from the first entry alone, which is why that one spells out
  // std::tuple and the others can be plain braces.
  for (const auto& [p, n, v, d] :
       {std::tuple{"godaddy", "api_key", "GODADDY_API_KEY", "GoDaddy API key"},
        {"godaddy", "api_secret", "GODADDY_API_SECRET", "GoDaddy API secret"},
        {"liquidweb", "username", "LWAPI_USERNAME", "Liquid Web API username"},
        {"liquidweb", "password", "LWAPI_PASSWORD", "Liquid Web API password"},
        {"eab", "<job>", "LEGO_EAB_HMAC", "HMAC key of the job's external account binding (jobs add --eab-kid)"}})
    expected.push_back({{"provider", p}, {"name", n}, {"env_var", v}, {"description", d}});
  EXPECT_EQ(aw::json::parse(js.out), expected);
  // The parsed comparison above cannot see layout or the order of keys in an object, so the raw
  // prefix pins both: two-space indentation, and provider before name.
  EXPECT_TRUE(js.out.starts_with("[\n  {\n    \"provider\": \"godaddy\",\n    \"name\": \"api_key\",\n")) << js.out;
}

TEST(SecretsCLI, ProviderAndNameWordsAreNormalised) {
  Sandbox sb;
  struct Case {
    const char *provider, *name, *storedProvider, *storedName;
  };
  // Words are trimmed and lowercased, and `gd` is another word for godaddy. A dash is treated
  // differently in the two positions: "Liquid-Web" loses it and becomes liquidweb, while "API-Key"
  // turns it into an underscore and becomes api_key.
  const Case cases[] = {
      {"GoDaddy", "API-Key", "godaddy", "api_key"},
      {"gd", "api_secret", "godaddy", "api_secret"},
      {" Liquid-Web ", " UserName ", "liquidweb", "username"},
  };
  for (const auto& c : cases) {
    // The value carries the stored name, so reading it back through the normalised words shows
    // that the pair landed under exactly that name.
    std::string value = std::string("v-") + c.storedName;
    auto r = sb.run({"secrets", "set", c.provider, c.name, value});
    ASSERT_EQ(r.status, 0) << c.provider << " " << c.name << ": " << r.err;
    EXPECT_EQ(r.out, "");
    auto g = sb.run({"secrets", "get", c.storedProvider, c.storedName});
    ASSERT_EQ(g.status, 0) << g.err;
    // `get` adds one line feed of its own after the stored value, which the expected outputs in
    // the other tests also include.
    EXPECT_EQ(g.out, value + "\n");
  }
  // An empty provider word counts as godaddy.
  auto empty = sb.run({"secrets", "get", "", "api-key"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  // This is the value stored by the first case above, found again through an empty provider and a
  // dashed name.
  EXPECT_EQ(empty.out, "v-api_key\n");

  EXPECT_EQ(listed(sb), pairs({{"godaddy", "api_key"}, {"godaddy", "api_secret"}, {"liquidweb", "username"}}));
  auto table = sb.run({"secrets", "list"});
  EXPECT_EQ(table.out, "PROVIDER   NAME\ngodaddy    api_key\ngodaddy    api_secret\nliquidweb  username\n");
}

TEST(SecretsCLI, RefusedWordsStoreNothing) {
  Sandbox sb;
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The expected messages quote the words after normalisation where there is a known provider:
  // "Webroot" is reported as http, and "gd" with "Pass-Word" as godaddy/pass_word. An unknown
  // provider such as "route/53" is quoted instead.
  const Case cases[] = {
      // http is refused before the name is looked at, even a blank one.
      {{"secrets", "set", "http", "", "v"}, "provider http does not require stored secrets"},
      {{"secrets", "set", "Webroot", "api_key", "v"}, "provider http does not require stored secrets"},
      {{"secrets", "set", "liquidweb", "token", "v"},
       "unsupported secret liquidweb/token; run 'acmewright secrets providers'"},
      {{"secrets", "set", "gd", "Pass-Word", "v"},
       "unsupported secret godaddy/pass_word; run 'acmewright secrets providers'"},
      {{"secrets", "set", "godaddy", " \t", "v"}, "missing secret name"},
      {{"secrets", "set", "route/53", "api_key", "v"}, "unsupported provider \"route/53\""},
      {{"secrets", "set", "godaddy", "api_key", "v", "--value", "w"},
       "use either positional value or --value, not both"},
      {{"secrets", "set", "godaddy"}, "accepts between 2 and 3 arg(s), received 1"},
      {{"secrets", "get", "http", "api_key"}, "provider http does not require stored secrets"},
      {{"secrets", "delete", "liquidweb", "token", "--yes"},
       "unsupported secret liquidweb/token; run 'acmewright secrets providers'"},
  };
  for (const auto& c : cases) {
    auto r = sb.run(c.args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
  // A `get` for a supported pair creates the key even when nothing is stored, so the missing file
  // (mode -1) shows that the words are checked before the key is opened.
  EXPECT_EQ(fileMode(sb.path("secret/secret.key")), -1) << "no key is made for a refused command";
  EXPECT_EQ(listed(sb), aw::json::array());
}

TEST(SecretsCLI, ValueSources) {
  Sandbox sb;
  // Standard input is taken byte for byte, trailing line end included.
  const std::string piped = "pi\tped \r\n\n";
  ASSERT_EQ(stdinRun(sb, {"secrets", "set", "godaddy", "api_key"}, piped).status, 0);
  // The piped text already ends in two line feeds and `get` adds its own, so the output ends in
  // three.
  EXPECT_EQ(sb.run({"secrets", "get", "godaddy", "api_key"}).out, piped + "\n");

  // An empty --value is a value: standard input is not read.
  ASSERT_EQ(sb.run({"secrets", "set", "godaddy", "api_secret", "before"}).status, 0);
  auto empty = stdinRun(sb, {"secrets", "set", "godaddy", "api_secret", "--value", ""}, "from stdin");
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(sb.run({"secrets", "get", "godaddy", "api_secret"}).out, "\n");

  ASSERT_EQ(stdinRun(sb, {"secrets", "set", "lw", "username", "--value", "flagged"}, "ignored").status, 0);
  EXPECT_EQ(sb.run({"secrets", "get", "liquidweb", "username"}).out, "flagged\n");
  // Unlike the provider and name words, the value is not trimmed: the spaces on both sides must
  // come back.
  ASSERT_EQ(stdinRun(sb, {"secrets", "set", "lw", "username", " positional "}, "ignored").status, 0);
  EXPECT_EQ(sb.run({"secrets", "get", "liquidweb", "username"}).out, " positional \n");
}

TEST(SecretsCLI, DeleteNeedsYesAndReportsMissingPairs) {
  Sandbox sb;
  // With both --yes and the configuration missing, the complaint is about --yes, so that check
  // comes first. The run further down adds --yes to the same command and gets as far as the
  // configuration error.
  auto noConfig = sb.run({"secrets", "delete", "godaddy", "api_key", "--config", sb.path("missing.json")});
  EXPECT_EQ(noConfig.status, 1);
  EXPECT_EQ(noConfig.err, "refusing to delete without --yes\n");
  auto explicitNo = sb.run({"secrets", "delete", "godaddy", "api_key", "--yes=false"});
  EXPECT_EQ(explicitNo.err, "refusing to delete without --yes\n");

  auto missingConfig =
      sb.run({"secrets", "delete", "godaddy", "api_key", "--yes", "--config", sb.path("missing.json")});
  EXPECT_EQ(missingConfig.status, 1);
  EXPECT_TRUE(missingConfig.err.starts_with("config load failed: read config: ")) << missingConfig.err;

  ASSERT_EQ(sb.run({"secrets", "set", "godaddy", "api_key", "v"}).status, 0);
  // A second pair is stored so that the listing after the delete can show that only the named one
  // went.
  ASSERT_EQ(sb.run({"secrets", "set", "godaddy", "api_secret", "v"}).status, 0);
  auto del = sb.run({"secrets", "delete", "GoDaddy", "API-Key", "--yes"});
  ASSERT_EQ(del.status, 0) << del.err;
  EXPECT_EQ(del.out, "");
  EXPECT_EQ(listed(sb), pairs({{"godaddy", "api_secret"}}));

  // Deleting a second time and reading the deleted pair fail alike, and the message gives the
  // normalised pair even though the words were "gd" and "api-key".
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"secrets", "delete", "gd", "api_key", "--yes"}, {"secrets", "get", "gd", "api-key"}}) {
    auto r = sb.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "secret godaddy/api_key not found\n");
  }
}

TEST(SecretsCLI, GetOnAFreshSystemIsNotFoundAndLeavesAKey) {
  Sandbox sb;
  auto r = sb.run({"secrets", "get", "godaddy", "api_key"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "secret godaddy/api_key not found\n");
  // The lookup fails, yet the run has already created a key of the full 32 bytes.
  EXPECT_EQ(sb.read("secret/secret.key").size(), 32u);

  auto table = sb.run({"secrets", "list"});
  // With no rows the header sets the width itself, so PROVIDER is followed by two spaces here and
  // by three when liquidweb is listed.
  EXPECT_EQ(table.out, "PROVIDER  NAME\n");
  auto js = sb.run({"secrets", "list", "--json"});
  EXPECT_EQ(js.out, "[]\n");
}

TEST(SecretsCLI, KeyFileLifecycle) {
  Sandbox sb;
  ASSERT_EQ(sb.run({"secrets", "set", "godaddy", "api_key", "first"}).status, 0);
  EXPECT_EQ(sb.read("secret/secret.key").size(), 32u);
  EXPECT_EQ(fileMode(sb.path("secret/secret.key")), 0600);
  EXPECT_EQ(fileMode(sb.path("secret")), 0700);
  ASSERT_EQ(sb.run({"secrets", "set", "godaddy", "api_secret", "second"}).status, 0);
  // Saved after the second store. Since this copy later opens "first", which was sealed before
  // that store, it also shows that the second store reused the existing key.
  const std::string good = sb.read("secret/secret.key");

  const std::string kSize = "secret key file " + sb.path("secret/secret.key") + " must contain exactly 32 bytes\n";
  // One byte too few and one too many, so that neither a short key is padded nor a long one cut to
  // fit.
  for (size_t size : {31u, 33u}) {
    SCOPED_TRACE(size);
    sb.write("secret/secret.key", std::string(size, 'k'), 0600);
    auto set = sb.run({"secrets", "set", "godaddy", "api_key", "third"});
    EXPECT_EQ(set.status, 1);
    EXPECT_EQ(set.err, kSize);
    auto get = sb.run({"secrets", "get", "godaddy", "api_key"});
    EXPECT_EQ(get.status, 1);
    EXPECT_EQ(get.err, kSize);
    // Listing and deleting work without a valid key. The 31-byte round sees both pairs and then
    // deletes api_secret, so the 33-byte round sees one.
    EXPECT_EQ(listed(sb).size(), size == 31 ? 2u : 1u);
    if (size == 31) {
      auto del = sb.run({"secrets", "delete", "godaddy", "api_secret", "--yes"});
      EXPECT_EQ(del.status, 0) << del.err;
    }
  }

  sb.write("secret/secret.key", good, 0600);
  // The refused stores of "third" left the old value alone, and putting the right key back makes
  // it readable again.
  EXPECT_EQ(sb.run({"secrets", "get", "godaddy", "api_key"}).out, "first\n");

  std::string other = good;
  // Flipping a single bit keeps the length at 32 bytes, so the size check passes and the failure
  // has to come from decryption. The result is an error, not garbled text.
  other[0] = static_cast<char>(other[0] ^ 1);
  sb.write("secret/secret.key", other, 0600);
  auto replaced = sb.run({"secrets", "get", "godaddy", "api_key"});
  EXPECT_EQ(replaced.status, 1);
  EXPECT_EQ(replaced.err, "cipher: message authentication failed\n");
}

TEST(SecretsCLI, SimultaneousFirstStoresShareOneKey) {
  const std::vector<std::pair<std::string, std::string>> catalogue{
      {"godaddy", "api_key"}, {"godaddy", "api_secret"}, {"liquidweb", "username"}, {"liquidweb", "password"}};
  // Eight processes share four pairs, so each pair is written by two of them: process i and
  // process i + 4.
  constexpr size_t kProcesses = 8;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    Sandbox sb;
    // The database exists before the race (listing needs no key), so that
    // the processes race for the key file alone.
    ASSERT_EQ(sb.run({"secrets", "list"}).status, 0);
    ASSERT_EQ(fileMode(sb.path("secret/secret.key")), -1);
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them. No lock is needed.
    std::vector<RunResult> results(kProcesses);
    {
      std::vector<std::thread> threads;
      for (size_t i = 0; i < kProcesses; ++i) {
        // `i` is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
          const auto& [p, n] = catalogue[i % catalogue.size()];
          results[i] = sb.run({"secrets", "set", p, n, "value-" + std::to_string(i)});
        });
      }
      // The results are read only after this join.
      for (auto& t : threads) t.join();
    }
    for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sb.read("secret/secret.key").size(), 32u);
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(sb.path("secret"))) files.push_back(e.path().filename().string());
    // Whatever the losing processes did, no temporary file may stay beside the key.
    EXPECT_EQ(files, std::vector<std::string>{"secret.key"});
    for (size_t i = 0; i < catalogue.size(); ++i) {
      auto g = sb.run({"secrets", "get", catalogue[i].first, catalogue[i].second});
      ASSERT_EQ(g.status, 0) << g.err;
      // Either writer of a pair may come last, so pair 1 holds value-1 or value-5. A value sealed
      // with a key that lost the race would not open with the one on disk, so a successful `get`
      // also shows that the writers shared a key.
      std::set<std::string> written{"value-" + std::to_string(i) + "\n",
                                    "value-" + std::to_string(i + catalogue.size()) + "\n"};
      EXPECT_TRUE(written.contains(g.out)) << g.out;
    }
  }
}

TEST(SecretsCLI, ValuesNeverShowOutsideGet) {
  Sandbox sb;
  // Distinctive enough that finding it in an output or a file cannot be chance.
  const std::string value = "Tr4ce-Value-9f3c";
  std::vector<RunResult> seen;
  seen.push_back(sb.run({"secrets", "set", "godaddy", "api_key", value}));
  seen.push_back(stdinRun(sb, {"secrets", "set", "liquidweb", "password"}, value + "\n"));
  seen.push_back(sb.run({"secrets", "list"}));
  seen.push_back(sb.run({"secrets", "list", "--json"}));
  // From here on the commands fail, several of them with the value among their arguments, which an
  // error message could easily echo.
  seen.push_back(sb.run({"secrets", "set", "godaddy", "api_key", value, "--value", value}));
  seen.push_back(sb.run({"secrets", "set", "http", "api_key", value}));
  seen.push_back(sb.run({"secrets", "set", "godaddy", "token", value}));
  seen.push_back(sb.run({"secrets", "delete", "godaddy", "api_key"}));
  seen.push_back(sb.run({"secrets", "get", "godaddy", "api_secret"}));
  // Kept so that the real key can be put back at the end, after two wrong ones: 32 bytes that fit
  // in size but not in content, and 5 bytes that fail the size check.
  std::string key = sb.read("secret/secret.key");
  sb.write("secret/secret.key", std::string(32, 'x'), 0600);
  seen.push_back(sb.run({"secrets", "get", "godaddy", "api_key"}));
  sb.write("secret/secret.key", "short", 0600);
  seen.push_back(sb.run({"secrets", "set", "godaddy", "api_key", value}));
  seen.push_back(sb.run({"secrets", "get", "liquidweb", "password"}));

  for (const auto& r : seen) {
    EXPECT_EQ(r.out.find(value), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find(value), std::string::npos) << r.err;
  }
  // The value is sealed on disk: neither the database nor its journal holds it in clear.
  for (const auto& e : fs::directory_iterator(sb.path("state")))
    EXPECT_EQ(TempDir::readFile(e.path().string()).find(value), std::string::npos) << e.path();
  EXPECT_EQ(sb.read("acmewright.log").find(value), std::string::npos);

  // Reading the value back with the real key shows that it was stored all along. Without this, the
  // searches above would also pass if nothing had been saved.
  sb.write("secret/secret.key", key, 0600);
  EXPECT_EQ(sb.run({"secrets", "get", "godaddy", "api_key"}).out, value + "\n");
}

}  // namespace
}  // namespace awtest
