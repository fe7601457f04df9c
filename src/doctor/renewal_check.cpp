#include "doctor/renewal_check.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "base/strings.hpp"
#include "domain/renew_policy.hpp"
#include "lego/leaf_certificate.hpp"
#include "lego/lego.hpp"
#include "sys/process.hpp"

namespace aw {

namespace {

bool isAssignment(std::string_view word) {
  auto eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  if (!(std::isalpha(static_cast<unsigned char>(word[0])) || word[0] == '_')) return false;
  return std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(eq),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Characters after which the word the shell runs is no longer the word as written.
constexpr std::string_view kShellSpecial = "'\"\\$`(){}<>|;&*?[]~#";

}  // namespace

std::string postHookProgram(std::string_view command) {
  size_t i = 0;
  for (;;) {
    while (i < command.size() && (command[i] == ' ' || command[i] == '\t' || command[i] == '\n')) ++i;
    size_t end = i;
    while (end < command.size() && command[end] != ' ' && command[end] != '\t' && command[end] != '\n') ++end;
    std::string_view word = command.substr(i, end - i);
    if (word.empty()) return "";
    if (isAssignment(word)) {
      // A value with quoting may hold blanks, and then the words after it are not split as here.
      if (word.find_first_of("'\"\\`$") != std::string_view::npos) return "";
      i = end;
      continue;
    }
    // Control operators and reserved words at the start ("! cmd", "if ...", "{ ...") stand for no program.
    if (isShellBuiltin(word)) return std::string(word);
    if (word.find_first_of(kShellSpecial) != std::string_view::npos) return "";
    return std::string(word);
  }
}

bool isShellBuiltin(std::string_view program) {
  // POSIX special and regular builtins and reserved words, which every /bin/sh knows.
  static constexpr std::array<std::string_view, 46> kBuiltins = {
      "!",        ".",       ":",     "[",    "alias", "bg",   "break",  "case",  "cd",     "command",
      "continue", "do",      "echo",  "eval", "exec",  "exit", "export", "false", "fc",     "fg",
      "for",      "getopts", "hash",  "if",   "jobs",  "kill", "printf", "pwd",   "read",   "readonly",
      "return",   "set",     "shift", "test", "times", "trap", "true",   "type",  "ulimit", "umask",
      "unalias",  "unset",   "until", "wait", "while", "{"};
  return std::find(kBuiltins.begin(), kBuiltins.end(), program) != kBuiltins.end();
}

std::optional<std::string> postHookProblem(std::string_view command) {
  std::string program = postHookProgram(command);
  if (program.empty() || isShellBuiltin(program)) return std::nullopt;
  if (lookPath(program)) return std::nullopt;
  if (program.find('/') != std::string::npos)
    return fmt::format("post_hook program {} does not exist or is not executable", quote(program));
  return fmt::format("post_hook program {} is not found on PATH", quote(program));
}

std::vector<std::string> renewThresholdProblems(const AppConfig& cfg, std::span<const JobConfig> jobs) {
  std::vector<std::string> out;
  const GlobalConfig& g = cfg.global;
  const RenewWindow global = g.renewWindow;
  for (const auto& job : jobs) {
    if (!job.isEnabled()) continue;
    if (jobRenewWindow(job.renewWindow, global) != RenewWindow::Days) continue;
    std::string name = trim(job.name);
    if (name.empty()) continue;
    auto leaf = readLeafCertificate(legoCertificateFile(g.legoPath, name, ".crt"));
    if (!leaf || !*leaf || !(*leaf)->error.empty() || (*leaf)->lifetime().count() <= 0) continue;
    const int64_t days = fixedRenewDays(job.days, g.renewDays);
    const auto lifetime = (*leaf)->lifetime();
    if (std::chrono::seconds(std::chrono::days(days)) < lifetime) continue;
    // Whole days up, so that a 6-day certificate (lego's "160h") does not read as 6 days when it is 6.67.
    const int64_t lifetimeDays = (lifetime.count() + 86399) / 86400;
    out.push_back(
        fmt::format("job {}: days {} is at least the lifetime of its certificate ({} days): it renews on "
                    "every run; set renew_window lifetime or fewer days",
                    quote(job.name), days, lifetimeDays));
  }
  return out;
}

}  // namespace aw
