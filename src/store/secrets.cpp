/*
 * Keeps provider secrets encrypted in the `secrets` table, one row per provider and name. Writing
 * and reading both load the key file, creating it if absent, then seal or open the value with the
 * row's own nonce. Listing and deleting touch only the database and never need the key.
 */
#include "store/secrets.hpp"

#include "base/timetext.hpp"
#include "store/errors.hpp"
#include "store/secret_key.hpp"
#include "store/state_db.hpp"

namespace aw {

namespace {

struct StoredSecret {
  std::vector<unsigned char> ciphertext;
  std::vector<unsigned char> nonce;
};

// Expects ciphertext in column 0 and nonce in column 1, the order `getSecret` selects.
Result<StoredSecret> scanStoredSecret(const Scanner& row) {
  TRY(row.ready());
  return StoredSecret{row.blob(0), row.blob(1)};
}

}  // namespace

Result<SecretRef> scanSecretRef(const Scanner& row) {
  TRY(row.ready());
  return SecretRef{row.text(0), row.text(1)};
}

Result<void> putSecret(StateDb& state, const std::string& keyPath, const std::string& provider, const std::string& name,
                       std::string_view value) {
  // Key loading and sealing precede the database write, so a failure in either leaves an earlier
  // value intact.
  TRY_ASSIGN(SecretKey key, loadOrCreateSecretKey(keyPath));
  TRY_ASSIGN(SealedSecret sealed, encryptSecret(key.bytes(), value));
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  // On conflict, ciphertext and nonce must change together: each sealing draws a fresh nonce, and
  // the new ciphertext cannot be opened with the old one.
  return execute(db,
                 "INSERT INTO secrets (provider, name, ciphertext, nonce, updated_at) VALUES (?, ?, ?, ?, ?) "
                 "ON CONFLICT(provider, name) DO UPDATE SET ciphertext = excluded.ciphertext, "
                 "nonce = excluded.nonce, updated_at = excluded.updated_at",
                 provider, name, Blob{sealed.sealed}, Blob{sealed.nonce}, nowString());
}

Result<std::string> getSecret(StateDb& state, const std::string& keyPath, const std::string& provider,
                              const std::string& name) {
  TRY_ASSIGN(SecretKey key, loadOrCreateSecretKey(keyPath));
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto st,
             prepare(db, "SELECT ciphertext, nonce FROM secrets WHERE provider = ? AND name = ?", provider, name));
  TRY_ASSIGN(auto stored, queryOne(st, scanStoredSecret, ErrSecretNotFound));
  return decryptSecret(key.bytes(), stored.ciphertext, stored.nonce);
}

Result<std::vector<SecretRef>> listSecrets(StateDb& state) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY_ASSIGN(auto st, prepare(db, "SELECT provider, name FROM secrets ORDER BY provider, name"));
  return queryRows(st, scanSecretRef);
}

Result<void> deleteSecret(StateDb& state, const std::string& provider, const std::string& name) {
  TRY_ASSIGN(const Database* conn, state.conn());
  const Database& db = *conn;
  TRY(execute(db, "DELETE FROM secrets WHERE provider = ? AND name = ?", provider, name));
  // Deleting zero rows is a success to SQLite, so the change count, read before any other write on
  // this connection, reveals a missing pair.
  if (db.changes() == 0) return fail(notFound(ErrSecretNotFound));
  return {};
}

}  // namespace aw
