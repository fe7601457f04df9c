/*
 * Builds the revoke command in two layers that share one set of flags. The outer layer checks the
 * confirmation, the reason and the job word; only when all three pass does the inner one get a
 * session and hand the request to the common run code.
 */
#include "base/strings.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "domain/revocation.hpp"
#include "run/run_command.hpp"

namespace aw {

namespace {

struct RevokeOptions {
  bool yes = false;
  std::string reason{revocationReasonName(RevocationReason::Unspecified)};
  bool replace = false;
};

}  // namespace

std::unique_ptr<Command> newRevokeCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("revoke <job>", "Revoke the current certificate of one job");
  cmd->example =
      "  acmewright revoke web --reason superseded --replace --yes\n"
      "  acmewright revoke web --reason keyCompromise --yes";
  cmd->args = ArgRule::exactly(1);
  auto o = std::make_shared<RevokeOptions>();
  cmd->flag("yes", o->yes, "confirm the revocation");
  cmd->option("reason", o->reason, "keyCompromise, superseded, cessationOfOperation or unspecified", o->reason);
  cmd->flag("replace", o->replace, "issue and deploy a new certificate first, then revoke the old one");
  auto work = withSession(opts, Needs::Jobs, [o](Session& s, const Args& args, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(RevocationReason reason, parseRevocationReason(o->reason));
    // The empty braces leave the run flags at their defaults, since revoke has no flag for them.
    RunRequest request{LegoAction::Revoke, args.at(0), {}, RevokeRequest{reason, o->replace}};
    return executeRunCommand(request, {s.cfg, std::move(s.db), s.jobs}, {io.out, io.err});
  });
  // Refused before the configuration is read, like every destructive command.
  cmd->run = [o, work = std::move(work)](const Args& args, CommandIo& io) -> Result<void> {
    if (!o->yes) return fail("refusing to revoke without --yes");
    // The parsed value is dropped: this call only makes an unknown reason fail early, and the
    // inner handler parses the same string again.
    TRY(parseRevocationReason(o->reason));
    if (trim(args.at(0)).empty()) return fail("missing job argument");
    return work(args, io);
  };
  return cmd;
}

}  // namespace aw
