#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"
#include "domain/job.hpp"
#include "domain/schedule.hpp"   // resolveJobCalendar, the OnCalendar= expression
#include "domain/unit_base.hpp"  // sanitizeUnitName, jobUnitBase, kEventsFlushUnitBase

namespace aw {

// The working directory of every generated service: relative paths of the
// configuration are read against it when the service runs.
inline constexpr std::string_view kUnitWorkingDirectory = "/etc/acmewright";

// The directories every generated service may write to (its fixed
// ReadWritePaths= line); everything else is read-only to it.
[[nodiscard]] const std::vector<std::string>& fixedWritablePaths();

// Fails with "invalid systemd unit `label`: contains control character" when
// `value` holds a character below U+0020 or U+007F; anything else passes.
[[nodiscard]] Result<void> validateSystemdUnitValue(std::string_view label, std::string_view value);

// How a value stands in its unit line: in quotes, or bare at the line's end.
enum class UnitValueEnd { Quoted, Bare };

// Fails where systemd would read `value` otherwise than written: with
// "invalid systemd unit `label`: not valid UTF-8" (systemd ignores such an
// assignment; an ExecStart= program would be another file), and for a value
// that stands bare at the end of its line (`end`) with "...: ends with a
// backslash" (systemd would join the next line to it).
[[nodiscard]] Result<void> checkSystemdReadsBack(std::string_view label, std::string_view value, UnitValueEnd end);

// `arg` as one double-quoted word of an ExecStart= command line: '"' and '\'
// escaped with a backslash, '$' and '%' doubled (systemd would expand them),
// a byte that is not UTF-8 written as U+FFFD. Every word is quoted.
[[nodiscard]] std::string quoteSystemdArg(std::string_view arg);

// `value` with every '%' doubled, so that systemd's specifier expansion gives `value` back.
[[nodiscard]] std::string escapeSystemdSpecifiers(std::string_view value);

// `word` as one word of a setting that systemd splits at blanks and unquotes
// (Environment=, ReadWritePaths=): in double quotes, with '"' and '\' escaped
// by a backslash, when it holds a blank, a quote or a backslash; '%' doubled.
[[nodiscard]] std::string quoteSystemdWord(std::string_view word);

// "acmewright-`base`.service".
[[nodiscard]] std::string serviceUnitName(std::string_view base);
// "acmewright-`base`.timer".
[[nodiscard]] std::string timerUnitName(std::string_view base);

// When the event delivery timer starts a flush: every 5 minutes.
inline constexpr std::string_view kEventsFlushCalendar = "*:0/5";

// When the check timer starts a check: every 6 hours.
inline constexpr std::string_view kCheckCalendar = "00/6:00";

// The paths outside `fixedWritablePaths` that the renewal of `job` under the
// settings `global` writes to: the HTTP webroot, the lego path and the
// directories of the state database, log, lock and secret key files, each
// made absolute against the working directory and normalised, "/" and
// repeats left out. A listed path with a control character fails.
[[nodiscard]] Result<std::vector<std::string>> extraWritablePaths(const JobConfig& job, const GlobalConfig& global);

// The warning about a lock_file of `global` under /tmp or /var/tmp: each
// generated service has a /tmp and /var/tmp of its own (PrivateTmp=true), so
// the runs of two jobs would each take a different lock; nullopt otherwise.
[[nodiscard]] std::optional<std::string> privateTmpLockProblem(const GlobalConfig& global);

// The paths outside `fixedWritablePaths` that the event delivery service
// under the settings `global` writes to: the state database's directory,
// made absolute and normalised as for a job. A path with a control character fails.
[[nodiscard]] Result<std::vector<std::string>> eventsFlushWritablePaths(const GlobalConfig& global);

// The paths outside `fixedWritablePaths` that the check service under the
// settings `global` writes to: the state database's directory and, when
// metrics_textfile is set, that file's directory, made absolute and
// normalised as for a job. A path with a control character fails.
[[nodiscard]] Result<std::vector<std::string>> checkWritablePaths(const GlobalConfig& global);

// What the service unit of one job (or of the event delivery) is made of.
struct ServiceUnitParams {
  std::string binaryPath;                  // the program the service starts
  std::string configPath;                  // absolute configuration path
  std::string jobName;                     // the job's stored name; unused by the event delivery service
  std::vector<std::string> writablePaths;  // the extra ReadWritePaths= entries
  // The job's lego answers its challenge on a listener of its own (--http-listen,
  // provider tls): the service keeps the right to bind a port below 1024.
  bool bindsChallengePort = false;
};

// Whether `job`'s lego listens for its challenge itself: an http job with a
// listener, or a tls job.
[[nodiscard]] bool jobListensForChallenge(const JobConfig& job);

// The 29-line service unit text of `params` (30 with extra writable paths);
// each value is checked for control characters first. It names no
// environment file: the program reads that itself, and keeps its provider
// variables from every child but the lego that needs them.
[[nodiscard]] Result<std::string> buildServiceFile(const ServiceUnitParams& params);

// The service unit text of the event delivery, a oneshot running `events
// flush` with the configuration of `params` and the same settings as a job's
// service (no job name, no ACMEWRIGHT_JOB); each value is checked first.
[[nodiscard]] Result<std::string> buildEventsFlushServiceFile(const ServiceUnitParams& params);

// The argument vector that the first ExecStart= line of the service text
// `serviceText` starts, read as systemd reads it: the prefixes before the
// program dropped, words split at blanks, quotes and backslash escapes
// removed, "%%" made "%" and, in the arguments, "$$" made "$"; the inverse of
// `quoteSystemdArg`. nullopt when there is no such line or systemd would
// refuse its quoting.
[[nodiscard]] std::optional<std::vector<std::string>> execStartArgv(std::string_view serviceText);

// The service unit text of the certificate check, a oneshot running `check`
// with the configuration of `params` and the same settings as a job's
// service; WARNING and CRITICAL (1 and 2) count as success, so that only a
// check that could not judge marks the unit failed. Each value is checked first.
[[nodiscard]] Result<std::string> buildCheckServiceFile(const ServiceUnitParams& params);

// The program that the first ExecStart= line of the service text
// `serviceText` starts: the first word of `execStartArgv`; nullopt when there is none.
[[nodiscard]] std::optional<std::string> execStartProgram(std::string_view serviceText);

// The job reference that the service text `serviceText` runs: the word after
// "renew" of an ExecStart= line laid out as `buildServiceFile` writes it
// (program, "--config" and its path, "renew", the job); nullopt for any
// other service, the event delivery's among them.
[[nodiscard]] std::optional<std::string> serviceJobRef(std::string_view serviceText);

// The 11-line timer unit text starting `serviceUnit` on `calendar`.
[[nodiscard]] Result<std::string> buildTimerFile(std::string_view calendar, std::string_view serviceUnit);

// The timer unit text of the event delivery: the flush service every 5
// minutes (`kEventsFlushCalendar`), after a random delay of up to 30 s, and
// once at boot when a start was missed.
[[nodiscard]] std::string buildEventsFlushTimerFile();

// The timer unit text of the certificate check: the check service every 6
// hours (`kCheckCalendar`), after a random delay of up to 5 minutes, and once
// at boot when a start was missed.
[[nodiscard]] std::string buildCheckTimerFile();

}  // namespace aw
