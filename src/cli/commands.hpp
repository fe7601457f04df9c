#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "cmdline/command.hpp"
#include "domain/provider.hpp"

namespace aw {

// The options shared by the whole command tree, read by commands only when they run.
struct AppOptions {
  std::string cfgPath;  // configuration file path
};

// "acmewright <version> (revision <revision>)", what `--version` and `version` print.
[[nodiscard]] std::string versionLine();

// The command word number `index` (from 0) of `argv`, skipping flags and the
// value of `--config`, or "".
[[nodiscard]] std::string commandWordOf(int argc, const char* const* argv, size_t index = 0);
// The command tree, every command reading `opts` when it runs: every group,
// or, when `only` names one that does not describe the others (not help or
// completion), just that group, and of the `jobs` and `events` groups just
// their member `member` when it names one.
[[nodiscard]] std::unique_ptr<Command> newRootCommand(AppOptions& opts, std::string_view only = {},
                                                      std::string_view member = {});

// The completion script for `shell` of the tree under `root`, offering the
// stored job names (`__complete jobs`) wherever a command takes a job.
[[nodiscard]] Result<std::string> jobCompletionScript(const Command& root, const std::string& shell);

// A member of a command group and how to build it.
struct GroupMember {
  std::string_view name;
  std::unique_ptr<Command> (*make)(AppOptions&);
};
// Adds `members` to `group`: only the one named `only` when there is one, else
// all of them (for the group's help and for suggestions on an unknown word).
void addGroupMembers(Command& group, AppOptions& opts, std::string_view only, std::span<const GroupMember> members);

// `renew` or `issue`: the command `word` handing `action` to the job runner.
[[nodiscard]] std::unique_ptr<Command> newRunCommand(const std::string& word, LegoAction action, AppOptions& opts);
// `revoke <job>` (cli/revoke.cpp).
[[nodiscard]] std::unique_ptr<Command> newRevokeCommand(AppOptions& opts);

// Top-level commands, one constructor per command or group.
// The `events` group over `opts`: list, show, flush, retry, delete, purge, targets, subscriptions.
[[nodiscard]] std::unique_ptr<Command> newEventsCommand(AppOptions& opts, std::string_view only = {});
// The `events targets` group over `opts`: list, show, add, update, delete.
[[nodiscard]] std::unique_ptr<Command> newEventTargetsCommand(AppOptions& opts);
// The `events subscriptions` group over `opts`: list, show, add, update, delete.
[[nodiscard]] std::unique_ptr<Command> newEventSubscriptionsCommand(AppOptions& opts);
// The `secrets` group over `opts`: providers, set, get, list, delete.
[[nodiscard]] std::unique_ptr<Command> newSecretsCommand(AppOptions& opts);
// The `jobs` group over `opts`: list, show, add, update, rename, delete, import.
[[nodiscard]] std::unique_ptr<Command> newJobsCommand(AppOptions& opts, std::string_view only = {});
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
// `check` over `opts`: every enabled job's certificate judged as a monitoring plugin.
[[nodiscard]] std::unique_ptr<Command> newCheckCommand(AppOptions& opts);

}  // namespace aw
