/*
 * Tests storing, reading, listing and deleting encrypted secrets in a SQLite file with a separate
 * key file. The fixture gives each test its own directory and goes through the store's functions,
 * while two helpers read the row and decrypt it with plain SQLite and OpenSSL calls. That second
 * path shows what is really in the file, where a mistake made alike in sealing and opening would
 * cancel out. Calls in a test share state through the database path and the key path, so a test
 * can swap the key file between them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <sqlite3.h>

#include "base/timetext.hpp"
#include "store/errors.hpp"
#include "store/secrets.hpp"
#include "support/temp_dir.hpp"
#include "support/one_shot_db.hpp"

namespace {

using Bytes = std::vector<unsigned char>;

// One `secrets` row read with the SQLite C API, bypassing the store.
struct RawRow {
  // The ciphertext carries the 16-byte GCM tag as its last bytes; the nonce has a column of its
  // own.
  Bytes ciphertext, nonce;
  std::string updatedAt;
};

// Returns every matching row, so that a test can tell a replaced row from a second one. The
// connection is read-only and therefore cannot create a missing database.
std::vector<RawRow> rawRows(const std::string& db, const std::string& provider, const std::string& name) {
  sqlite3* h = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> conn(h, sqlite3_close);
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(h, "SELECT ciphertext, nonce, updated_at FROM secrets WHERE provider = ? AND name = ?",
                               -1, &st, nullptr),
            SQLITE_OK);
  // Declared after `conn` so that it is finalized first: sqlite3_close refuses to close a
  // connection that still has open statements.
  std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> stmt(st, sqlite3_finalize);
  sqlite3_bind_text(st, 1, provider.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(st, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  std::vector<RawRow> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    // The column pointer is valid only until the next step, so the bytes are copied out here. An
    // empty blob gives a null pointer and length 0, which makes an empty range.
    auto blob = [&](int col) {
      auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(st, col));
      return Bytes(p, p + sqlite3_column_bytes(st, col));
    };
    rows.push_back({blob(0), blob(1), reinterpret_cast<const char*>(sqlite3_column_text(st, 2))});
  }
  return rows;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// AES-256-GCM opening straight from OpenSSL; nullopt when authentication fails.
std::optional<std::string> referenceOpen(const std::string& key, const RawRow& row) {
  // A ciphertext of exactly 16 bytes is allowed: it is the tag of an empty value.
  if (key.size() != 32 || row.nonce.size() != 12 || row.ciphertext.size() < 16) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  // No IV length is set because OpenSSL's default for GCM is the 12 bytes checked above.
  EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     row.nonce.data());
  // An 11-byte value is stored as 27 bytes: 11 of ciphertext, then 16 of tag.
  size_t ctLen = row.ciphertext.size() - 16;
  // The spare 16 bytes keep the buffer non-empty when the value is empty; with a null output
  // pointer OpenSSL would take the input as additional data.
  Bytes out(ctLen + 16);
  int len = 0, fin = 0;
  EVP_DecryptUpdate(ctx.get(), out.data(), &len, row.ciphertext.data(), static_cast<int>(ctLen));
  Bytes tag(row.ciphertext.end() - 16, row.ciphertext.end());
  // The tag has to be set before the final call, which is where it is compared. Until that call
  // returns 1 the bytes in `out` are unauthenticated and must not be returned.
  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 16, tag.data());
  if (EVP_DecryptFinal_ex(ctx.get(), out.data() + len, &fin) != 1) return std::nullopt;
  return std::string(out.begin(), out.begin() + len + fin);
}

class SecretStore : public ::testing::Test {
protected:
  // Each call makes a new OneShotDb on the same path, so no database object is carried from one
  // step of a test to the next.
  aw::Result<void> put(const std::string& p, const std::string& n, std::string_view v) {
    return aw::putSecret(awtest::OneShotDb(db), key, p, n, v);
  }
  aw::Result<std::string> get(const std::string& p, const std::string& n) {
    return aw::getSecret(awtest::OneShotDb(db), key, p, n);
  }

  // Must stay the first member: the initialisers of `db` and `key` use it.
  awtest::TempDir dir;
  std::string db = dir.path("state/acmewright.db");
  std::string key = dir.path("secret/secret.key");
};

TEST_F(SecretStore, StoredRowOpensWithAnyStandardAesGcm) {
  // The explicit length keeps the zero byte and what follows it; a plain C string would end after
  // "api". The é counts as two bytes, which makes 11.
  const std::string value("api\0key \xc3\xa9\n", 11);
  ASSERT_TRUE(put("godaddy", "api_key", value));
  auto rows = rawRows(db, "godaddy", "api_key");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].nonce.size(), 12u);
  EXPECT_EQ(rows[0].ciphertext.size(), value.size() + 16);
  // The key file holds the raw 32 bytes of the key, with no encoding to undo.
  EXPECT_EQ(referenceOpen(dir.read("secret/secret.key"), rows[0]), value);
  EXPECT_TRUE(rows[0].updatedAt.ends_with("Z"));
  EXPECT_TRUE(aw::parseRfc3339(rows[0].updatedAt)) << rows[0].updatedAt;
}

TEST_F(SecretStore, ReadsBackExactBytes) {
  // An empty value is a stored secret, not a missing one. All three go to the same pair, so each
  // later round also overwrites.
  for (const std::string& value : {std::string(), std::string("with line end\n"), std::string("\r\n\0\xff", 4)}) {
    ASSERT_TRUE(put("liquidweb", "password", value));
    auto got = get("liquidweb", "password");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, value);
  }
}

TEST_F(SecretStore, StoringAgainReplacesInPlaceWithAFreshNonce) {
  ASSERT_TRUE(put("godaddy", "api_secret", "same"));
  auto before = rawRows(db, "godaddy", "api_secret");
  // The same value is stored twice on purpose: under one key, only a new nonce can make the two
  // ciphertexts differ. GCM loses its protection when a nonce is used again with the same key.
  ASSERT_TRUE(put("godaddy", "api_secret", "same"));
  auto same = rawRows(db, "godaddy", "api_secret");
  ASSERT_TRUE(put("godaddy", "api_secret", "second"));
  auto after = rawRows(db, "godaddy", "api_secret");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(same.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(same[0].nonce, before[0].nonce);
  EXPECT_NE(same[0].ciphertext, before[0].ciphertext);
  EXPECT_NE(after[0].nonce, same[0].nonce);
  EXPECT_EQ(*get("godaddy", "api_secret"), "second");
  auto list = aw::listSecrets(awtest::OneShotDb(db));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

TEST_F(SecretStore, ListsInProviderThenNameOrderWithoutAKey) {
  // Nothing has been stored yet, and listing still succeeds with no entries.
  auto empty = aw::listSecrets(awtest::OneShotDb(db));
  ASSERT_TRUE(empty) << empty.error().text();
  EXPECT_TRUE(empty->empty());
  // Stored out of order, so the expected order cannot come from the order of insertion.
  for (auto [p, n] : {std::pair{"liquidweb", "username"},
                      {"godaddy", "api_secret"},
                      {"liquidweb", "password"},
                      {"godaddy", "api_key"}})
    ASSERT_TRUE(put(p, n, "v"));
  auto list = aw::listSecrets(awtest::OneShotDb(db));
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(
      *list,
      (std::vector<aw::SecretRef>{
          {"godaddy", "api_key"}, {"godaddy", "api_secret"}, {"liquidweb", "password"}, {"liquidweb", "username"}}));
}

TEST_F(SecretStore, MissingPairsAreNotFound) {
  auto got = get("godaddy", "api_key");
  ASSERT_FALSE(got);
  // One error matches both the secret's own sentinel and the general one for no rows, so callers
  // may test for either.
  EXPECT_TRUE(got.error().is(aw::ErrSecretNotFound));
  EXPECT_TRUE(got.error().is(aw::ErrNoRows));
  EXPECT_EQ(got.error().text(), "secret not found: sql: no rows in result set");
  EXPECT_EQ(dir.read("secret/secret.key").size(), 32u) << "a read creates the key file";

  ASSERT_TRUE(put("godaddy", "api_key", "v"));
  ASSERT_TRUE(aw::deleteSecret(awtest::OneShotDb(db), "godaddy", "api_key"));
  // The second delete finds no row and says so instead of succeeding silently.
  auto gone = aw::deleteSecret(awtest::OneShotDb(db), "godaddy", "api_key");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(aw::ErrSecretNotFound));
  auto deleted = get("godaddy", "api_key");
  ASSERT_FALSE(deleted);
  EXPECT_TRUE(deleted.error().is(aw::ErrSecretNotFound));
}

TEST_F(SecretStore, DamagedKeyFileStopsValuesButNotListOrDelete) {
  ASSERT_TRUE(put("godaddy", "api_key", "v1"));
  ASSERT_TRUE(put("godaddy", "api_secret", "v2"));
  // One byte too short and one too long: the length must be exact, and a longer file is not cut to
  // 32.
  for (size_t size : {31u, 33u}) {
    dir.write("secret/secret.key", std::string(size, 'k'), 0600);
    const std::string kMsg = "secret key file " + key + " must contain exactly 32 bytes";
    auto p = put("godaddy", "api_key", "v3");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().text(), kMsg);
    auto g = get("godaddy", "api_key");
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().text(), kMsg);
    auto list = aw::listSecrets(awtest::OneShotDb(db));
    ASSERT_TRUE(list) << list.error().text();
  }
  // The key file still has 33 bytes here. Of the two rows stored before the damage, one is left.
  ASSERT_TRUE(aw::deleteSecret(awtest::OneShotDb(db), "godaddy", "api_secret"));
  EXPECT_EQ(aw::listSecrets(awtest::OneShotDb(db))->size(), 1u);
}

TEST_F(SecretStore, AReplacedKeyFailsAuthentication) {
  ASSERT_TRUE(put("godaddy", "api_key", "v1"));
  // The length is right, so the key is accepted and the failure comes from the tag check.
  dir.write("secret/secret.key", std::string(32, 'z'), 0600);
  auto g = get("godaddy", "api_key");
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().text(), "cipher: message authentication failed");
}

}  // namespace
