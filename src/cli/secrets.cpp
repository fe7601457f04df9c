#include <unistd.h>

#include <algorithm>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/table.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "cli/session.hpp"
#include "domain/ca_options.hpp"
#include "domain/secret.hpp"
#include "lego/lego_dnshelp.hpp"
#include "run/job_eab.hpp"
#include "store/jobs.hpp"
#include "store/errors.hpp"
#include "store/secrets.hpp"

namespace aw {

namespace {

// No provider secret comes near this; endless input (/dev/zero) stops here.
constexpr size_t kMaxSecretBytes = kMiB;

// Everything on standard input up to its end, byte for byte, at most
// `kMaxSecretBytes`; a failure reads "read stdin: ...".
Result<std::string> readStdin() { return readBounded(STDIN_FILENO, kMaxSecretBytes, "stdin"); }

// The row `secrets providers` shows for the EAB HMAC keys, one per job.
SecretDefinition eabSecretDefinition() {
  return {std::string(kEabSecretProvider), "<job>", "LEGO_EAB_HMAC",
          "HMAC key of the job's external account binding (jobs add --eab-kid)"};
}

// The name under which the EAB HMAC key of the job `ref` (a name or an
// alias) is kept: the job's own name. A key for no stored job would never be
// used, and would wait for any later job of that name: "job %s not found
// (an EAB HMAC key belongs to a stored job)".
Result<std::string> eabSecretJobName(StateDb& db, const std::string& ref) {
  auto job = getJob(db, ref);
  if (job) return std::move(job->name);
  if (job.error().is(ErrJobNotFound))
    return fail("job {} not found (an EAB HMAC key belongs to a stored job)", escapeControl(ref));
  return failWrap(std::move(job).error(), "resolve job {}", escapeControl(ref));
}

// Takes the normalised reference, so for the typed name API-Key the message names api_key.
std::string secretNotFoundText(const SecretRef& ref) {
  return fmt::format("secret {}/{} not found", escapeControl(ref.provider), escapeControl(ref.name));
}

void printSecretDefinitions(std::ostream& out, std::span<const SecretDefinition> defs) {
  TableWriter tw(out);
  tw.write("PROVIDER\tSECRET_NAME\tENV_VAR\tDESCRIPTION\n");
  for (const auto& def : defs) tw.row({def.provider, def.name, def.envVar, def.description});
  tw.flush();
}

// The stored secrets, provider and name only.
void printSecrets(std::ostream& out, const std::vector<SecretRef>& refs) {
  TableWriter tw(out);
  tw.write("PROVIDER\tNAME\n");
  for (const auto& ref : refs) tw.row({ref.provider, ref.name});
  tw.flush();
}

// The variables lego names for each lego DNS provider of the stored jobs, in
// order of first use, added to `out`. Without a configuration, a state
// database or a lego to ask, none: nothing is created here.
void addLegoProviderDefinitions(const AppOptions& opts, std::vector<SecretDefinition>& out) {
  auto session = loadSession(opts.cfgPath);
  if (!session) return;
  auto exists = pathExists(session->cfg.global.stateDb);
  if (!exists || !*exists) return;
  auto jobs = listJobs(session->db);
  if (!jobs) return;
  std::vector<std::string> seen;
  for (const auto& job : *jobs) {
    if (!isLegoDnsProvider(job.provider)) continue;
    const std::string& code = job.provider.code();
    if (std::find(seen.begin(), seen.end(), code) != seen.end()) continue;
    seen.push_back(code);
    auto vars = legoProviderVariables(session->cfg.global.legoBin, code);
    if (!vars) continue;
    for (auto& def : legoSecretDefinitions(code, *vars)) out.push_back(std::move(def));
  }
}

// The catalogue, then the variables of each lego DNS provider in use, then
// the jobs' EAB HMAC keys.
std::vector<SecretDefinition> secretDefinitionsInUse(const AppOptions& opts) {
  auto defs = secretDefinitions();
  std::vector<SecretDefinition> out(defs.begin(), defs.end());
  addLegoProviderDefinitions(opts, out);
  out.push_back(eabSecretDefinition());
  return out;
}

std::unique_ptr<Command> newSecretsProvidersCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("providers", "List supported secret providers and keys");
  cmd->example = "  acmewright secrets providers";
  cmd->args = ArgRule::none();
  auto asJson = addJsonFlag(*cmd);
  cmd->run = [asJson, &opts](const Args&, CommandIo& io) -> Result<void> {
    const std::vector<SecretDefinition> defs = secretDefinitionsInUse(opts);
    return printListing(io, *asJson, std::span<const SecretDefinition>(defs), secretDefinitionToJson,
                        printSecretDefinitions);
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
  cmd->run = withSession(opts, [value, self](Session& s, const Args& args, CommandIo&) -> Result<void> {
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
    TRY_ASSIGN(SecretRef ref, normalizeSecretRef(args[0], args[1]));
    if (isEabSecretProvider(ref.provider)) {
      TRY_ASSIGN(ref.name, eabSecretJobName(s.db, ref.name));
    }
    TRY(checkSecretForLego(s.cfg.global.legoBin, ref));
    return putSecret(s.db, s.cfg.global.secretKeyFile, ref.provider, ref.name, secret);
  });
  return cmd;
}

std::unique_ptr<Command> newSecretsGetCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("get <provider> <name>", "Print a decrypted provider secret");
  cmd->example = "  acmewright secrets get godaddy api_key";
  cmd->args = ArgRule::exactly(2);
  cmd->run = withSession(opts, [](Session& s, const Args& args, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(SecretRef ref, normalizeSecretRef(args[0], args[1]));
    TRY_ASSIGN(std::string secret, notFoundAs(getSecret(s.db, s.cfg.global.secretKeyFile, ref.provider, ref.name),
                                              ErrSecretNotFound, secretNotFoundText(ref)));
    // The newline is not part of the secret: a stored value of 20 bytes prints as 21. Shell
    // command substitution strips it again.
    io.out << secret << '\n';
    return {};
  });
  return cmd;
}

std::unique_ptr<Command> newSecretsListCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("list", "List stored provider secret names");
  cmd->example = "  acmewright secrets list";
  cmd->args = ArgRule::none();
  auto asJson = addJsonFlag(*cmd);
  cmd->run = withSession(opts, [asJson](Session& s, const Args&, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(auto refs, listSecrets(s.db));
    return printListing(io, *asJson, refs, secretRefToJson, printSecrets);
  });
  return cmd;
}

std::unique_ptr<Command> newSecretsDeleteCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("delete <provider> <name>", "Delete a stored provider secret");
  cmd->example = "  acmewright secrets delete godaddy api_key --yes";
  cmd->args = ArgRule::exactly(2);
  // Deletion is given no key file, so a secret whose key is lost can still be removed.
  cmd->run = refuseWithoutYes(*cmd, withSession(opts, [](Session& s, const Args& args, CommandIo&) -> Result<void> {
    TRY_ASSIGN(SecretRef ref, normalizeSecretRef(args[0], args[1]));
    return notFoundAs(deleteSecret(s.db, ref.provider, ref.name), ErrSecretNotFound, secretNotFoundText(ref));
  }));
  return cmd;
}

}  // namespace

std::unique_ptr<Command> newSecretsCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("secrets", "Manage encrypted provider secrets");
  cmd->example =
      "  acmewright secrets set godaddy api_key < /root/godaddy-api-key\n"
      "  printf '%s' \"$GODADDY_API_SECRET\" | acmewright secrets set godaddy api_secret\n"
      "  acmewright secrets list";
  cmd->add(newSecretsProvidersCommand(opts));
  cmd->add(newSecretsSetCommand(opts));
  cmd->add(newSecretsGetCommand(opts));
  cmd->add(newSecretsListCommand(opts));
  cmd->add(newSecretsDeleteCommand(opts));
  return cmd;
}

}  // namespace aw
