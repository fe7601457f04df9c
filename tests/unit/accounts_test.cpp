#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "cli/accounts.hpp"
#include "lego/lego.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kProd = "acme-v02.api.letsencrypt.org-directory";
constexpr const char* kStaging = "acme-staging-v02.api.letsencrypt.org-directory";

// A lego data directory made in the test: accounts/<server>/<email>/account.json and keys.
class Accounts : public ::testing::Test {
protected:
  awtest::TempDir tmp;
  std::string lego = tmp.path("lego");

  std::string accountDir(const std::string& server, const std::string& email) {
    return lego + "/accounts/" + server + "/" + email;
  }

  // Registers `email` with `server`, "account.json" last changed at `mtime` (seconds since the epoch).
  void registerAccount(const std::string& server, const std::string& email, time_t mtime = 1767323045) {
    std::string rel = "lego/accounts/" + server + "/" + email;
    tmp.write(rel + "/account.json", R"({"email":")" + email + "\"}", 0600);
    tmp.write(rel + "/keys/" + email + ".key", "-----BEGIN EC PRIVATE KEY-----\n", 0600);
    touch(accountDir(server, email) + "/account.json", mtime);
  }

  static void touch(const std::string& path, time_t mtime) {
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  std::vector<std::string> emails() {
    auto list = aw::listAcmeAccounts(lego);
    EXPECT_TRUE(list) << list.error().text();
    std::vector<std::string> out;
    if (list)
      for (const auto& a : *list) out.push_back(a.email + " @ " + a.authority);
    return out;
  }
};

TEST_F(Accounts, ListsEveryRegistrationSortedByEmailThenAuthority) {
  registerAccount(kStaging, "zed@example.com", 1700000000);
  registerAccount(kProd, "admin@example.com", 1767323045);
  registerAccount(kStaging, "admin@example.com", 1767323046);
  tmp.write("lego/accounts/" + std::string(kProd) + "/notes.txt", "ignored");
  tmp.write("lego/accounts/" + std::string(kProd) + "/Account.JSON", "ignored: the name is case-sensitive");

  auto list = aw::listAcmeAccounts(lego);
  ASSERT_TRUE(list) << list.error().text();
  std::vector<aw::AcmeAccount> want = {
      {"admin@example.com", kStaging, accountDir(kStaging, "admin@example.com"), "2026-01-02T03:04:06Z"},
      {"admin@example.com", kProd, accountDir(kProd, "admin@example.com"), "2026-01-02T03:04:05Z"},
      {"zed@example.com", kStaging, accountDir(kStaging, "zed@example.com"), "2023-11-14T22:13:20Z"},
  };
  EXPECT_EQ(*list, want);
}

TEST_F(Accounts, LegoPathIsTrimmedAndCleaned) {
  registerAccount(kProd, "admin@example.com");
  auto list = aw::listAcmeAccounts("  " + tmp.path("lego/./") + "  ");
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].path, accountDir(kProd, "admin@example.com"));
}

TEST_F(Accounts, MissingAccountsDirectoryIsAnEmptyList) {
  auto list = aw::listAcmeAccounts(lego);
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_TRUE(list->empty());
}

TEST_F(Accounts, AnEmptyOrCurrentDirectoryLegoPathIsNotConfigured) {
  for (const std::string path : {"", "   ", ".", "./", " . "}) {
    auto list = aw::listAcmeAccounts(path);
    ASSERT_FALSE(list) << "'" << path << "'";
    EXPECT_EQ(list.error().text(), "lego path is not configured");
  }
}

TEST_F(Accounts, AnAccountFileDirectlyInAccountsIsNamedAfterTheDirectories) {
  tmp.write("lego/accounts/account.json", "{}");
  auto list = aw::listAcmeAccounts(lego);
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].email, "accounts");
  EXPECT_EQ((*list)[0].authority, "lego");
  EXPECT_EQ((*list)[0].path, lego + "/accounts");
}

TEST_F(Accounts, UnreadableDirectoriesEndTheListing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  registerAccount(kProd, "admin@example.com");
  std::string server = lego + "/accounts/" + kProd;
  ::chmod(server.c_str(), 0);
  auto list = aw::listAcmeAccounts(lego);
  ::chmod(server.c_str(), 0700);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text(), "open " + server + ": permission denied");
}

TEST_F(Accounts, ALegoPathThatIsAFileFailsTheListing) {
  tmp.write("lego", "a file, not the data directory");
  auto list = aw::listAcmeAccounts(lego);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().text(), "stat " + lego + "/accounts: not a directory");
}

TEST_F(Accounts, SymbolicLinksAreNotFollowed) {
  tmp.write("elsewhere/victim@example.com/account.json", "{}");
  fs::create_directories(lego + "/accounts/" + kProd);
  fs::create_directory_symlink(tmp.path("elsewhere"), lego + "/accounts/" + kProd + "/linked");
  EXPECT_TRUE(emails().empty());

  auto n = aw::deleteAcmeAccount(lego, "victim@example.com");
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 0);
  EXPECT_TRUE(fs::exists(tmp.path("elsewhere/victim@example.com/account.json")));
}

TEST_F(Accounts, ExistsLooksOnlyAtTheJobsServerInAnyLetterCaseAfterTrimming) {
  registerAccount(kProd, "Admin@Example.com");
  tmp.write("lego/accounts/" + std::string(kStaging) + "/staged@example.com/account.json", "{}");
  tmp.write("lego/accounts/" + std::string(kProd) + "/keyless@example.com/keys/keyless@example.com.key", "k");
  struct Case {
    std::string lego, server, email;
    bool want;
  } cases[] = {
      {lego, kProd, "admin@example.com", true},
      {lego, kProd, "  ADMIN@EXAMPLE.COM\n", true},
      {lego, kStaging, "admin@example.com", false},  // the same address with another server
      {lego, kProd, "staged@example.com", false},
      {lego, kStaging, "staged@example.com", true},
      {lego, kProd, "keyless@example.com", false},  // a key without account.json is no registration
      {lego, kProd, "other@example.com", false},
      {lego, kProd, "   ", false},
      {"", kProd, "admin@example.com", false},
      {tmp.path("nowhere"), kProd, "admin@example.com", false},
      {lego, "no-such-server", "admin@example.com", false},
  };
  for (const auto& c : cases) {
    auto got = aw::acmeAccountExists(c.lego, c.server, c.email);
    ASSERT_TRUE(got) << c.email << ": " << got.error().text();
    EXPECT_EQ(*got, c.want) << c.lego << " " << c.server << " " << c.email;
  }
}

// Not being able to look is not "no account": the runner would issue anew on every run.
TEST_F(Accounts, ExistsFailsWhenTheAccountsDirectoryCannotBeRead) {
  tmp.write("lego/accounts", "a file where the directory should be");
  auto got = aw::acmeAccountExists(lego, kProd, "admin@example.com");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "open " + lego + "/accounts/" + kProd + ": not a directory");
}

TEST(LegoServer, AccountsDirectoryOfTheServerTheJobUses) {
  struct Case {
    std::vector<std::string> extra;
    std::string dir;
  } cases[] = {
      {{}, "acme-v02.api.letsencrypt.org"},
      {{"--key-type", "ec256"}, "acme-v02.api.letsencrypt.org"},
      {{"--server=https://127.0.0.1:14000/dir"}, "127.0.0.1_14000"},
      {{"--server", "https://acme-staging-v02.api.letsencrypt.org/directory"}, "acme-staging-v02.api.letsencrypt.org"},
      {{"-s", "https://ca.example.net:8443/acme?x=1"}, "ca.example.net_8443"},
      {{"-server=https://user@ca.example.net/dir"}, "ca.example.net"},
      {{" --server https://one.example.net/ ", "--server=https://two.example.net/"}, "two.example.net"},
      {{"--servers=https://x.example.net/"}, "acme-v02.api.letsencrypt.org"},
      {{"--server=ca.example.net/dir"}, ""},  // no scheme: lego finds no host either
  };
  for (const auto& c : cases)
    EXPECT_EQ(aw::legoAccountsServerDir(aw::legoServerUrl(c.extra)), c.dir) << ::testing::PrintToString(c.extra);
}

TEST_F(Accounts, DeleteRemovesEveryRegistrationOfTheAddressOnly) {
  registerAccount(kProd, "admin@example.com");
  registerAccount(kStaging, "Admin@Example.com");
  registerAccount(kProd, "other@example.com");

  auto n = aw::deleteAcmeAccount(lego, " ADMIN@example.COM ");
  ASSERT_TRUE(n) << n.error().text();
  EXPECT_EQ(*n, 2);
  EXPECT_FALSE(fs::exists(accountDir(kProd, "admin@example.com")));
  EXPECT_FALSE(fs::exists(accountDir(kStaging, "Admin@Example.com")));
  EXPECT_TRUE(fs::exists(lego + "/accounts/" + kStaging));
  EXPECT_EQ(emails(), (std::vector<std::string>{"other@example.com @ " + std::string(kProd)}));

  auto again = aw::deleteAcmeAccount(lego, "admin@example.com");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0);
}

TEST_F(Accounts, DeleteNeedsAnAddressAndAConfiguredPath) {
  auto blank = aw::deleteAcmeAccount(lego, "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "account email is required");
  auto noPath = aw::deleteAcmeAccount(" ", "admin@example.com");
  ASSERT_FALSE(noPath);
  EXPECT_EQ(noPath.error().text(), "lego path is not configured");
}

TEST_F(Accounts, DeleteRefusesAddressesThatNameAPath) {
  registerAccount(kProd, "admin@example.com");
  tmp.write("victim/account.json", "{}");
  tmp.write("lego/victim/account.json", "{}");
  const std::vector<std::string> bad = {"..",
                                        ".",
                                        "../../victim",
                                        "../victim",
                                        "/",
                                        kProd + std::string("/admin@example.com"),
                                        "a/../../../victim",
                                        std::string("admin@example.com\0x", 19),
                                        "../../../../escaped",
                                        "-rf@example.com",
                                        "admin@example.com/..",
                                        "a\n@example.com"};
  for (const auto& email : bad) {
    auto n = aw::deleteAcmeAccount(lego, email);
    ASSERT_FALSE(n) << email;
    EXPECT_EQ(n.error().text(), "invalid email " + aw::quote(email));
  }
  EXPECT_TRUE(fs::exists(tmp.path("victim/account.json")));
  EXPECT_TRUE(fs::exists(tmp.path("lego/victim/account.json")));
  EXPECT_TRUE(fs::exists(accountDir(kProd, "admin@example.com") + "/account.json"));
}

TEST_F(Accounts, DeleteNeverRemovesTheAccountsDirectoryItself) {
  registerAccount(kProd, "admin@example.com");
  tmp.write("lego/accounts/account.json", "{}");
  // "accounts" is listed as an address (the directory holding that file), but no plain address names it.
  auto n = aw::deleteAcmeAccount(lego, "Accounts");
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "invalid email \"Accounts\"");
  EXPECT_TRUE(fs::exists(accountDir(kProd, "admin@example.com") + "/account.json"));
  EXPECT_TRUE(fs::exists(lego + "/accounts/account.json"));
}

TEST(PrintAcmeAccounts, WritesAnAlignedTableAndJson) {
  std::vector<aw::AcmeAccount> accounts = {
      {"a@example.com", "ca-one", "/l/accounts/ca-one/a@example.com", "2026-01-02T03:04:05Z"},
      {"longer@example.com", "c2", "/l/accounts/c2/longer@example.com", "2026-01-02T03:04:06Z"},
  };
  std::ostringstream table;
  aw::printAcmeAccounts(table, accounts);
  EXPECT_EQ(table.str(),
            "EMAIL               AUTHORITY  UPDATED               PATH\n"
            "a@example.com       ca-one     2026-01-02T03:04:05Z  /l/accounts/ca-one/a@example.com\n"
            "longer@example.com  c2         2026-01-02T03:04:06Z  /l/accounts/c2/longer@example.com\n");

  std::ostringstream empty;
  aw::printAcmeAccounts(empty, {});
  EXPECT_EQ(empty.str(), "EMAIL  AUTHORITY  UPDATED  PATH\n");

  EXPECT_EQ(aw::acmeAccountsJson(accounts)[1].dump(),
            R"({"email":"longer@example.com","authority":"c2","path":"/l/accounts/c2/longer@example.com",)"
            R"("updated_at":"2026-01-02T03:04:06Z"})");
  EXPECT_EQ(aw::acmeAccountsJson({}).dump(), "[]");
}

}  // namespace
