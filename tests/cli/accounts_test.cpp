/*
 * Runs the `accounts list` and `accounts delete` commands in a sandbox and checks exit status,
 * output and the files left behind. `registerAccount` lays down registrations with chosen
 * modification times, which makes the printed timestamps predictable. The delete tests look at the
 * file system as well as the messages, so that a refusal is shown to have removed nothing and a
 * deletion to have spared other addresses.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>

#include "cli/sandbox.hpp"

namespace awtest {
namespace {

namespace fs = std::filesystem;

// Directory names below `lego/accounts`, which the listing prints unchanged as the authority.
constexpr const char* kProd = "acme-v02.api.letsencrypt.org-directory";
constexpr const char* kStaging = "acme-staging-v02.api.letsencrypt.org-directory";

// Registers `email` with `server` in the sandbox's lego data directory, as lego lays it out.
std::string registerAccount(const Sandbox& sb, const std::string& server, const std::string& email, time_t mtime) {
  // The result is the registration's directory, which is the path the listing shows and the
  // directory a deletion removes.
  std::string rel = "lego/accounts/" + server + "/" + email;
  sb.write(rel + "/account.json", "{}", 0600);
  sb.write(rel + "/keys/" + email + ".key", "key", 0600);
  // Access time and modification time are both set, with zero nanoseconds. The listing's update
  // time is expected to equal this value: 1767323045 prints as 2026-01-02T03:04:05Z.
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ::utimensat(AT_FDCWD, sb.path(rel + "/account.json").c_str(), times, 0);
  return sb.path(rel);
}

// The same address is registered with two authorities, so it must give two rows rather than one
// merged entry. The times differ by one second, which would expose a row that took the other
// registration's time.
TEST(AccountsList, PrintsATableAndJson) {
  Sandbox sb;
  std::string staging = registerAccount(sb, kStaging, "admin@example.com", 1767323046);
  std::string prod = registerAccount(sb, kProd, "admin@example.com", 1767323045);
  std::string ops = registerAccount(sb, kProd, "ops@example.org", 1700000000);

  auto table = sb.run({"accounts", "list"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out,
            "EMAIL              AUTHORITY                                       UPDATED               PATH\n"
            "admin@example.com  acme-staging-v02.api.letsencrypt.org-directory  2026-01-02T03:04:06Z  " +
                staging +
                "\n"
                "admin@example.com  acme-v02.api.letsencrypt.org-directory          2026-01-02T03:04:05Z  " +
                prod +
                "\n"
                "ops@example.org    acme-v02.api.letsencrypt.org-directory          2023-11-14T22:13:20Z  " +
                ops + "\n");
  EXPECT_EQ(table.err, "");

  auto json = sb.run({"accounts", "list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The JSON form keeps the row order of the table and the same time format, and names the last
  // column `updated_at`.
  EXPECT_EQ(json.out,
            "[\n"
            "  {\n"
            "    \"email\": \"admin@example.com\",\n"
            "    \"authority\": \"acme-staging-v02.api.letsencrypt.org-directory\",\n"
            "    \"path\": \"" +
                staging +
                "\",\n"
                "    \"updated_at\": \"2026-01-02T03:04:06Z\"\n"
                "  },\n"
                "  {\n"
                "    \"email\": \"admin@example.com\",\n"
                "    \"authority\": \"acme-v02.api.letsencrypt.org-directory\",\n"
                "    \"path\": \"" +
                prod +
                "\",\n"
                "    \"updated_at\": \"2026-01-02T03:04:05Z\"\n"
                "  },\n"
                "  {\n"
                "    \"email\": \"ops@example.org\",\n"
                "    \"authority\": \"acme-v02.api.letsencrypt.org-directory\",\n"
                "    \"path\": \"" +
                ops +
                "\",\n"
                "    \"updated_at\": \"2023-11-14T22:13:20Z\"\n"
                "  }\n"
                "]\n");
}

// Having no accounts is a success, not an error: the JSON form must still be a valid document, and
// the header shrinks to its own words.
TEST(AccountsList, WithoutAccountsPrintsTheHeaderOrAnEmptyArray) {
  Sandbox sb;
  auto table = sb.run({"accounts", "list"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_EQ(table.out, "EMAIL  AUTHORITY  UPDATED  PATH\n");
  auto json = sb.run({"accounts", "list", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "[]\n");
  // Listing only reads, so it must not create the accounts directory on the way.
  EXPECT_FALSE(fs::exists(sb.path("lego/accounts")));
}

TEST(AccountsList, Failures) {
  Sandbox sb;
  // A path of nothing but spaces must count as not configured instead of being used as a directory
  // name.
  sb.global["lego_path"] = "   ";
  sb.writeConfig();
  auto blank = sb.run({"accounts", "list"});
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.out, "");
  EXPECT_EQ(blank.err, "lego path is not configured\n");

  auto noConfig = sb.run({"accounts", "list", "--config", sb.path("missing.json")});
  EXPECT_EQ(noConfig.status, 1);
  // Only the prefix is compared, because the rest of the message depends on why loading failed.
  EXPECT_TRUE(noConfig.err.starts_with("config load failed: ")) << noConfig.err;

  // A surplus argument is rejected as an unknown command rather than ignored.
  auto extra = sb.run({"accounts", "list", "extra"});
  EXPECT_EQ(extra.status, 1);
  EXPECT_EQ(extra.err, "unknown command \"extra\" for \"acmewright accounts list\"\n");
}

TEST(AccountsDelete, RefusesWithoutYesBeforeReadingTheConfiguration) {
  Sandbox sb;
  std::string prod = registerAccount(sb, kProd, "admin@example.com", 1767323045);
  // Three ways of not confirming: the flag left out, the flag explicitly false, and the flag left
  // out with a configuration that does not exist. The last must give the same refusal, not a load
  // error, which proves that the confirmation is checked first.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"accounts", "delete", "admin@example.com"},
        std::vector<std::string>{"accounts", "delete", "admin@example.com", "--yes=false"},
        std::vector<std::string>{"accounts", "delete", "admin@example.com", "--config", sb.path("missing.json")}}) {
    auto r = sb.run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "refusing to delete without --yes\n");
  }
  // The registration survives all three attempts.
  EXPECT_TRUE(fs::exists(prod + "/account.json"));
}

TEST(AccountsDelete, RemovesEveryRegistrationOfTheAddressInAnyLetterCase) {
  Sandbox sb;
  std::string prod = registerAccount(sb, kProd, "admin@example.com", 1767323045);
  std::string staging = registerAccount(sb, kStaging, "admin@example.com", 1767323045);
  std::string ops = registerAccount(sb, kProd, "ops@example.org", 1767323045);

  // The letter case differs from the stored directory name in both the local part and the domain,
  // yet both registrations must match. The message repeats the address as typed.
  auto r = sb.run({"accounts", "delete", "ADMIN@Example.com", "--yes"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "deleted 2 account(s) for ADMIN@Example.com\n");
  EXPECT_FALSE(fs::exists(prod));
  EXPECT_FALSE(fs::exists(staging));
  // This account shares the production directory with a deleted one, so its survival shows that
  // only the address's own directory goes, not the authority's.
  EXPECT_TRUE(fs::exists(ops + "/account.json"));
  EXPECT_TRUE(fs::exists(ops + "/keys/ops@example.org.key"));

  // An address without registrations is reported as 0 deleted with status 0, so deleting twice
  // does not fail.
  auto none = sb.run({"accounts", "delete", "nobody@example.com", "--yes"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "deleted 0 account(s) for nobody@example.com\n");
}

TEST(AccountsDelete, AddressesNeverReachOutsideTheAccountsDirectory) {
  Sandbox sb;
  std::string prod = registerAccount(sb, kProd, "admin@example.com", 1767323045);
  // Seen from `lego/accounts`, the path `../../victim` leads to this directory, and it holds an
  // `account.json` just as a real registration does.
  sb.write("victim/account.json", "{}");
  // The cases cover parent steps, a bare `..`, a path that names an existing registration through
  // its authority, a parent path that ends like an address, and a leading dash.
  for (const std::string email : {"../../victim", "..", "acme-v02.api.letsencrypt.org-directory/admin@example.com",
                                  "../../victim@example.com", "-x@example.com"}) {
    auto r = sb.run({"accounts", "delete", "--yes", "--", email});
    EXPECT_EQ(r.status, 1) << email;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "invalid email \"" + email + "\"\n");
  }
  // Both the directory outside and the registration that one of the paths names must still be
  // there.
  EXPECT_TRUE(fs::exists(sb.path("victim/account.json")));
  EXPECT_TRUE(fs::exists(prod + "/account.json"));

  // A blank address has its own message, separate from the one for a malformed address.
  auto blank = sb.run({"accounts", "delete", " ", "--yes"});
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.err, "account email is required\n");
}

// The group without a subcommand prints help and succeeds. Only fragments are searched for, so the
// layout of the help text may change freely.
TEST(Accounts, GroupListsItsMembers) {
  Sandbox sb;
  auto r = sb.run({"accounts"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Manage local Let's Encrypt account registrations"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("delete"), std::string::npos);
  EXPECT_NE(r.out.find("list"), std::string::npos);
}

}  // namespace
}  // namespace awtest
