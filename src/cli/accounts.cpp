/*
 * Builds the `accounts` command group and the table and JSON forms its listing uses. The parent
 * gets `list` and `delete` as children, and both wrap their work in withConfig, so the
 * configuration is loaded when a command runs, not when the tree is built. Both then act on the
 * lego path from that configuration. The listing hands its accounts to printListing, which picks
 * the JSON or the table form.
 */
#include "cli/accounts.hpp"

#include "base/table.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"

namespace aw {

void printAcmeAccounts(std::ostream& out, const std::vector<AcmeAccount>& accounts) {
  TableWriter tw(out);
  tw.write("EMAIL\tAUTHORITY\tUPDATED\tPATH\n");
  // The cells follow the column order of the header above, so a column added to one needs the same
  // place in the other.
  for (const auto& a : accounts) tw.row({a.email, a.authority, a.updatedAt, a.path});
  tw.flush();
}

ojson acmeAccountJson(const AcmeAccount& a) {
  return ojson{{"email", a.email}, {"authority", a.authority}, {"path", a.path}, {"updated_at", a.updatedAt}};
}

ojson acmeAccountsJson(const std::vector<AcmeAccount>& accounts) { return jsonArrayOf(accounts, acmeAccountJson); }

namespace {

std::unique_ptr<Command> newAccountsListCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("list", "List local ACME accounts stored under lego path");
  cmd->example = "  acmewright accounts list\n  acmewright accounts list --json";
  cmd->args = ArgRule::none();
  auto asJson = addJsonFlag(*cmd);
  cmd->run = withConfig(opts, [asJson](AppConfig& cfg, const Args&, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(auto accounts, listAcmeAccounts(cfg.global.legoPath));
    return printListing(io, *asJson, accounts, acmeAccountJson, printAcmeAccounts);
  });
  return cmd;
}

std::unique_ptr<Command> newAccountsDeleteCommand(AppOptions& opts) {
  auto cmd =
      std::make_unique<Command>("delete <email>", "Delete local ACME account registration directories for an email");
  cmd->example = "  acmewright accounts delete admin@example.com --yes";
  // The action reads args[0] without checking the count and relies on this rule.
  cmd->args = ArgRule::exactly(1);
  // The confirmation wraps the configuration load, so without --yes nothing is read or deleted.
  cmd->run =
      refuseWithoutYes(*cmd, withConfig(opts, [](AppConfig& cfg, const Args& args, CommandIo& io) -> Result<void> {
        TRY_ASSIGN(int64_t removed, deleteAcmeAccount(cfg.global.legoPath, args[0]));
        io.out << fmt::format("deleted {} account(s) for {}\n", removed, args[0]);
        return {};
      }));
  return cmd;
}

}  // namespace

std::unique_ptr<Command> newAccountsCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("accounts", "Manage local Let's Encrypt account registrations");
  cmd->example = "  acmewright accounts list\n  acmewright accounts delete admin@example.com --yes";
  cmd->add(newAccountsListCommand(opts));
  cmd->add(newAccountsDeleteCommand(opts));
  return cmd;
}

}  // namespace aw
