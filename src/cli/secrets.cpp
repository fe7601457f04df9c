#include "cli/secrets.hpp"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/table.hpp"
#include "cli/commands.hpp"
#include "cli/session.hpp"
#include "domain/job_rules.hpp"
#include "store/errors.hpp"
#include "store/secrets.hpp"

namespace aw {

namespace {

Result<Session> loadSecretsConfig(const AppOptions& opts) {
  auto session = loadSession(opts.cfgPath);
  if (!session) return failWrap(std::move(session).error(), "config load failed");
  return session;
}

// No provider secret comes near this; endless input (/dev/zero) stops here.
constexpr size_t kMaxSecretBytes = kMiB;

// Everything on standard input up to its end, byte for byte, at most `kMaxSecretBytes`.
Result<std::string> readStdin() { return readBounded(STDIN_FILENO, kMaxSecretBytes, "standard input"); }

// Not found becomes "secret provider/name not found"; other failures pass unchanged.
Error secretNotFoundText(Error e, const std::string& provider, const std::string& name) {
  if (e.is(ErrSecretNotFound))
    return Error(fmt::format("secret {}/{} not found", escapeControl(provider), escapeControl(name)));
  return e;
}

std::unique_ptr<Command> newSecretsProvidersCommand() {
  auto cmd = std::make_unique<Command>("providers", "List supported secret providers and keys");
  cmd->example = "  acmewright secrets providers";
  cmd->args = ArgRule::none();
  auto asJson = std::make_shared<bool>(false);
  cmd->flag("json", *asJson, "print JSON");
  cmd->run = [asJson](const std::vector<std::string>&, CommandIo& io) -> Result<void> {
    if (*asJson) {
      ojson list = ojson::array();
      for (const auto& def : secretDefinitions()) list.push_back(secretDefinitionToJson(def));
      return writeJson(io.out, list);
    }
    TableWriter tw(io.out);
    tw.write("PROVIDER\tSECRET_NAME\tENV_VAR\tDESCRIPTION\n");
    for (const auto& def : secretDefinitions())
      tw.write(fmt::format("{}\t{}\t{}\t{}\n", def.provider, def.name, def.envVar, def.description));
    tw.flush();
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newSecretsSetCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("set <provider> <name> [value]", "Store an encrypted provider secret");
  // The examples read the value from standard input: a value on the command
  // line is visible to every user of the machine in the process list.
  cmd->example =
      "  printf '%s' \"$GODADDY_API_KEY\" | acmewright secrets set godaddy api_key\n"
      "  acmewright secrets set godaddy api_secret < /root/godaddy-api-secret\n"
      "  acmewright secrets set liquidweb username";
  cmd->args = ArgRule::between(2, 3);
  auto value = std::make_shared<std::string>();
  cmd->option("value", *value, "secret value; reads stdin when omitted");
  const Command* self = cmd.get();
  cmd->run = [&opts, value, self](const std::vector<std::string>& args, CommandIo&) -> Result<void> {
    TRY_ASSIGN(Session session, loadSecretsConfig(opts));
    std::string secret;
    bool flagGiven = self->changed("value");
    if (flagGiven && args.size() == 3) return fail("use either positional value or --value, not both");
    if (flagGiven) {
      secret = *value;
    } else if (args.size() == 3) {
      secret = args[2];
    } else {
      TRY_ASSIGN(secret, readStdin());
    }
    TRY_ASSIGN(auto ref, normalizeSecretRef(args[0], args[1]));
    return putSecret(session.db, session.cfg.global.secretKeyFile, ref.first, ref.second, secret);
  };
  return cmd;
}

std::unique_ptr<Command> newSecretsGetCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("get <provider> <name>", "Print a decrypted provider secret");
  cmd->example = "  acmewright secrets get godaddy api_key";
  cmd->args = ArgRule::exactly(2);
  cmd->run = [&opts](const std::vector<std::string>& args, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(Session session, loadSecretsConfig(opts));
    TRY_ASSIGN(auto ref, normalizeSecretRef(args[0], args[1]));
    auto secret = getSecret(session.db, session.cfg.global.secretKeyFile, ref.first, ref.second);
    if (!secret) return fail(secretNotFoundText(std::move(secret).error(), ref.first, ref.second));
    io.out << *secret << '\n';
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newSecretsListCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("list", "List stored provider secret names");
  cmd->example = "  acmewright secrets list";
  cmd->args = ArgRule::none();
  auto asJson = std::make_shared<bool>(false);
  cmd->flag("json", *asJson, "print JSON");
  cmd->run = [&opts, asJson](const std::vector<std::string>&, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(Session session, loadSecretsConfig(opts));
    TRY_ASSIGN(auto refs, listSecrets(session.db));
    if (*asJson) {
      ojson list = ojson::array();
      for (const auto& ref : refs) list.push_back(secretRefToJson(ref));
      return writeJson(io.out, list);
    }
    printSecrets(io.out, refs);
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newSecretsDeleteCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("delete <provider> <name>", "Delete a stored provider secret");
  cmd->example = "  acmewright secrets delete godaddy api_key --yes";
  cmd->args = ArgRule::exactly(2);
  auto yes = std::make_shared<bool>(false);
  cmd->flag("yes", *yes, "confirm deletion");
  cmd->run = [&opts, yes](const std::vector<std::string>& args, CommandIo&) -> Result<void> {
    if (!*yes) return fail("refusing to delete without --yes");
    TRY_ASSIGN(Session session, loadSecretsConfig(opts));
    TRY_ASSIGN(auto ref, normalizeSecretRef(args[0], args[1]));
    auto done = deleteSecret(session.db, ref.first, ref.second);
    if (!done) return fail(secretNotFoundText(std::move(done).error(), ref.first, ref.second));
    return {};
  };
  return cmd;
}

}  // namespace

Result<std::pair<std::string, std::string>> normalizeSecretRef(std::string_view provider, std::string_view name) {
  TRY_ASSIGN(std::string p, normalizeProvider(provider));
  if (p == "http") return fail("provider http does not require stored secrets");
  std::string n = toLower(trimView(name));
  std::replace(n.begin(), n.end(), '-', '_');
  if (n.empty()) return fail("missing secret name");
  auto defs = secretDefinitions();
  bool known = std::any_of(defs.begin(), defs.end(),
                           [&](const SecretDefinition& d) { return d.provider == p && d.name == n; });
  if (!known) return fail("unsupported secret {}/{}; run 'acmewright secrets providers'", p, escapeControl(n));
  return std::pair{p, n};
}

void printSecrets(std::ostream& out, const std::vector<SecretRef>& refs) {
  TableWriter tw(out);
  tw.write("PROVIDER\tNAME\n");
  for (const auto& ref : refs) tw.write(fmt::format("{}\t{}\n", ref.provider, ref.name));
  tw.flush();
}

std::unique_ptr<Command> newSecretsCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("secrets", "Manage encrypted provider secrets");
  cmd->example =
      "  acmewright secrets set godaddy api_key < /root/godaddy-api-key\n"
      "  printf '%s' \"$GODADDY_API_SECRET\" | acmewright secrets set godaddy api_secret\n"
      "  acmewright secrets list";
  cmd->add(newSecretsProvidersCommand());
  cmd->add(newSecretsSetCommand(opts));
  cmd->add(newSecretsGetCommand(opts));
  cmd->add(newSecretsListCommand(opts));
  cmd->add(newSecretsDeleteCommand(opts));
  return cmd;
}

}  // namespace aw
