#pragma once

#include <memory>

#include "cli/command.hpp"
#include "domain/provider.hpp"

namespace aw {

// "acmewright <version> (revision <revision>)", what `--version` and `version` print.
[[nodiscard]] std::string versionLine();

// The first command word of `argv` (skipping flags and the value of `--config`), or "".
[[nodiscard]] std::string commandWordOf(int argc, const char* const* argv);
// The command tree, every command reading `opts` when it runs: every group,
// or, when `only` names one that does not describe the others (not help or
// completion), just that group.
[[nodiscard]] std::unique_ptr<Command> newRootCommand(AppOptions& opts, std::string_view only = {});

// `renew` or `issue`: the command `word` handing `action` to the job runner.
[[nodiscard]] std::unique_ptr<Command> newRunCommand(const std::string& word, LegoAction action,
                                                     AppOptions& opts);

// Top-level commands, one constructor per command or group.
// The `events` group over `opts`: list, show, flush, retry, delete, purge, targets, subscriptions.
[[nodiscard]] std::unique_ptr<Command> newEventsCommand(AppOptions& opts);
// The `events targets` group over `opts`: list, show, add, update, delete.
[[nodiscard]] std::unique_ptr<Command> newEventTargetsCommand(AppOptions& opts);
// The `events subscriptions` group over `opts`: list, show, add, update, delete.
[[nodiscard]] std::unique_ptr<Command> newEventSubscriptionsCommand(AppOptions& opts);
// The `secrets` group over `opts`: providers, set, get, list, delete.
[[nodiscard]] std::unique_ptr<Command> newSecretsCommand(AppOptions& opts);
// The `jobs` group over `opts`: list, show, add, update, rename, delete, import.
[[nodiscard]] std::unique_ptr<Command> newJobsCommand(AppOptions& opts);
// `status [job]` and `history [job]` (with `history show`) over `opts`.
[[nodiscard]] std::unique_ptr<Command> newStatusCommand(AppOptions& opts);
[[nodiscard]] std::unique_ptr<Command> newHistoryCommand(AppOptions& opts);
// `logs`: the end of the run log file or of the generated services' journal.
[[nodiscard]] std::unique_ptr<Command> newLogsCommand(AppOptions& opts);
// The `systemd` group over `opts`, with `generate`.
[[nodiscard]] std::unique_ptr<Command> newSystemdCommand(AppOptions& opts);
[[nodiscard]] std::unique_ptr<Command> newDoctorCommand(AppOptions& opts);
// The `accounts` group over `opts`, with `list` and `delete`.
[[nodiscard]] std::unique_ptr<Command> newAccountsCommand(AppOptions& opts);
// The `certificates` group over `opts`, with `list`.
[[nodiscard]] std::unique_ptr<Command> newCertificatesCommand(AppOptions& opts);

}  // namespace aw
