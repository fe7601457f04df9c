#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "domain/job.hpp"

namespace aw {

// What `doctor` warns about a job's renewal threshold and the post hook.

// The program the shell would start for the post hook `command`: its first
// word after any leading NAME=value assignments; empty when the command is
// blank or that word holds quoting or expansions the shell would resolve first.
[[nodiscard]] std::string postHookProgram(std::string_view command);

// Whether `program` (see `postHookProgram`) names a shell builtin or keyword,
// which the shell finds without PATH.
[[nodiscard]] bool isShellBuiltin(std::string_view program);

// The warning about the post hook `command` when the shell would not find its
// program: a name with "/" must be an executable file, a bare name one on
// PATH (unless a shell builtin); nullopt when it would be found or cannot be judged.
[[nodiscard]] std::optional<std::string> postHookProblem(std::string_view command);

// The warnings about the enabled `jobs` under `cfg` whose fixed threshold
// (days, else renew_days) is at least the lifetime of their current
// certificate under `cfg`'s lego_path: such a job renews on every run.
[[nodiscard]] std::vector<std::string> renewThresholdProblems(const AppConfig& cfg, std::span<const JobConfig> jobs);

}  // namespace aw
