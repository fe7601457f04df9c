#include "systemd/unit_text.hpp"

#include <algorithm>
#include <cstdint>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/strings.hpp"
#include "domain/install_copies.hpp"
#include "domain/provider.hpp"

namespace aw {

namespace {

// A path as the service sees it: relative ones are read against its working directory.
std::string unitPath(std::string_view path) { return normalizeAbsolutePath(absolutePath(path, kUnitWorkingDirectory)); }

bool needsWordQuotes(std::string_view word) {
  return word.empty() || word.find_first_of(" \"'\\") != std::string_view::npos;
}

}  // namespace

const std::vector<std::string>& fixedWritablePaths() {
  static const std::vector<std::string> paths{"/etc/acmewright", "/var/lib/acmewright", "/var/log", "/run"};
  return paths;
}

Result<void> validateSystemdUnitValue(std::string_view label, std::string_view value) {
  // Every byte of a multi-byte UTF-8 character is 0x80 or above, so a byte
  // test finds exactly the control characters.
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return fail("invalid systemd unit {}: contains control character", label);
  }
  return {};
}

Result<void> checkSystemdReadsBack(std::string_view label, std::string_view value, UnitValueEnd end) {
  // systemd ignores a whole assignment that is not UTF-8, and a program path
  // written with U+FFFD in place of a byte names another file.
  for (size_t i = 0; i < value.size();) {
    auto ch = decodeUtf8(value, i);
    if (!ch) return fail("invalid systemd unit {}: not valid UTF-8", label);
    i += ch->len;
  }
  // A line that ends in a backslash goes on in the next one: the value would
  // swallow the setting after it. A quoted value ends in its quote.
  if (end == UnitValueEnd::Bare && value.ends_with('\\'))
    return fail("invalid systemd unit {}: ends with a backslash", label);
  return {};
}

std::string quoteSystemdArg(std::string_view arg) {
  std::string out = "\"";
  for (size_t i = 0; i < arg.size();) {
    auto ch = decodeUtf8(arg, i);
    if (!ch) {
      out += "\xef\xbf\xbd";
      ++i;
      continue;
    }
    switch (arg[i]) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '$': out += "$$"; break;
      case '%': out += "%%"; break;
      default: out.append(arg.substr(i, ch->len));
    }
    i += ch->len;
  }
  out += '"';
  return out;
}

std::string escapeSystemdSpecifiers(std::string_view value) {
  std::string out;
  for (char c : value) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

std::string quoteSystemdWord(std::string_view word) {
  if (!needsWordQuotes(word)) return escapeSystemdSpecifiers(word);
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  out += '"';
  return out;
}

std::string serviceUnitName(std::string_view base) { return fmt::format("acmewright-{}.service", base); }

std::string timerUnitName(std::string_view base) { return fmt::format("acmewright-{}.timer", base); }

namespace {

// A directory a service writes to, and what it is for errors.
struct WritableCandidate {
  std::string_view label;
  std::string path;
};

// The paths of `candidates` as the service sees them, outside `fixedWritablePaths`, "/" and repeats left out.
Result<std::vector<std::string>> writablePathsOf(const std::vector<WritableCandidate>& candidates) {
  std::vector<std::string> out;
  for (const auto& c : candidates) {
    std::string path = unitPath(c.path);
    // "/" would lift the protection of the whole file system.
    if (path == "/") continue;
    const auto& fixed = fixedWritablePaths();
    if (std::any_of(fixed.begin(), fixed.end(), [&](const std::string& f) { return pathWithin(path, f); })) continue;
    if (std::find(out.begin(), out.end(), path) != out.end()) continue;
    TRY(validateSystemdUnitValue(c.label, path));
    out.push_back(std::move(path));
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> eventsFlushWritablePaths(const GlobalConfig& global) {
  // SQLite's journal files and the delivery lock live beside the database.
  return writablePathsOf({{"state database", dirName(global.stateDb)}});
}

Result<std::vector<std::string>> checkWritablePaths(const GlobalConfig& global) {
  std::vector<WritableCandidate> candidates{{"state database", dirName(global.stateDb)}};
  // The metrics file is replaced by a rename, which needs its directory.
  if (!trimView(global.metricsTextfile).empty())
    candidates.push_back({"metrics textfile", dirName(global.metricsTextfile)});
  return writablePathsOf(candidates);
}

Result<std::vector<std::string>> extraWritablePaths(const JobConfig& job, const GlobalConfig& global) {
  using Candidate = WritableCandidate;
  std::vector<Candidate> candidates;
  if (job.provider == Provider::Http && !trimView(job.httpWebroot).empty())
    candidates.push_back({"http webroot", job.httpWebroot});
  candidates.push_back({"lego path", global.legoPath});
  candidates.push_back({"state database", dirName(global.stateDb)});
  candidates.push_back({"log file", dirName(global.logFile)});
  candidates.push_back({"lock file", dirName(global.lockFile)});
  candidates.push_back({"secret key file", dirName(global.secretKeyFile)});
  // Where the job's hooks write (a copy of the certificate under /etc/ssl, say).
  for (const auto& path : global.unitReadWritePaths.value_or(std::vector<std::string>{}))
    candidates.push_back({"unit read-write path", path});
  for (const auto& path : job.unitReadWritePaths.value_or(std::vector<std::string>{}))
    candidates.push_back({"unit read-write path", path});
  // The directories the job installs copies of its certificate in.
  for (const auto& copy : jobInstallCopies(job)) candidates.push_back({"install directory", dirName(copy.path)});
  return writablePathsOf(candidates);
}

namespace {

// What sets the services of a job and of the event delivery apart.
struct ServiceShape {
  std::string description;                // the Description= value, escaped
  std::string_view type;                  // the Type= value
  std::vector<std::string_view> command;  // the command words after the binary and its --config
  std::string extraEnvironment;           // one more Environment= value, escaped; empty for none
  std::string successExitStatus;          // the SuccessExitStatus= value; empty for none
};

// The service text of `p` in `shape`, with every hardening setting.
std::string serviceText(const ServiceUnitParams& p, const ServiceShape& shape) {
  std::string execStart;
  std::vector<std::string_view> words{p.binaryPath, "--config", p.configPath};
  words.insert(words.end(), shape.command.begin(), shape.command.end());
  for (std::string_view word : words) {
    if (!execStart.empty()) execStart += ' ';
    execStart += quoteSystemdArg(word);
  }
  std::string extra;
  if (!p.writablePaths.empty()) {
    extra = "ReadWritePaths=";
    for (size_t i = 0; i < p.writablePaths.size(); ++i) {
      if (i) extra += ' ';
      extra += "-" + quoteSystemdWord(p.writablePaths[i]);
    }
    extra += '\n';
  }

  std::string out;
  out += "[Unit]\n";
  out += "Description=" + shape.description + "\n";
  out += "After=network-online.target\n";
  out += "Wants=network-online.target\n";
  out += "\n";
  out += "[Service]\n";
  out += "Type=" + std::string(shape.type) + "\n";
  // No EnvironmentFile=: systemd would put the file's provider credentials
  // into the program's own environment, from which every child (the post
  // hook, dig, another job's lego) inherits them. The program reads the file
  // itself and hands those variables only to the lego that needs them.
  out += "Environment=" + quoteSystemdWord("ACMEWRIGHT_CONFIG_PATH=" + p.configPath) + "\n";
  if (!shape.extraEnvironment.empty()) out += "Environment=" + shape.extraEnvironment + "\n";
  out += "WorkingDirectory=" + std::string(kUnitWorkingDirectory) + "\n";
  out += "ExecStart=" + execStart + "\n";
  if (!shape.successExitStatus.empty()) out += "SuccessExitStatus=" + shape.successExitStatus + "\n";
  out += "NoNewPrivileges=yes\n";
  // NoNewPrivileges keeps what the service starts with: its lego binds the
  // challenge port (80, 443) itself with this capability, kept in the ambient
  // set so that it survives the exec of lego even under another User=.
  if (p.bindsChallengePort) out += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
  out += "ProtectSystem=strict\n";
  out += "ProtectHome=yes\n";
  out += "PrivateTmp=true\n";
  out += "PrivateDevices=yes\n";
  out += "ProtectKernelTunables=yes\n";
  out += "ReadWritePaths=/etc/acmewright /var/lib/acmewright /var/log /run\n";
  out += extra;
  out += "RuntimeDirectory=acmewright\n";
  out += "RuntimeDirectoryMode=0700\n";
  // Every service of the program names this directory, and systemd removes
  // it when any one of them stops: the run lock file inside would vanish
  // under the run that holds it, and the next run would lock a new file.
  out += "RuntimeDirectoryPreserve=yes\n";
  out += "StateDirectory=acmewright\n";
  out += "StateDirectoryMode=0700\n";
  out += "LockPersonality=yes\n";
  out += "MemoryDenyWriteExecute=yes\n";
  out += "Restart=no\n";
  out += "\n";
  out += "[Install]\n";
  out += "WantedBy=multi-user.target\n";
  return out;
}

// The timer text starting `serviceUnit` on `calendar` with a random delay of up to `delay`.
std::string timerText(std::string_view description, std::string_view calendar, std::string_view delay,
                      std::string_view serviceUnit) {
  std::string out;
  out += "[Unit]\n";
  out += fmt::format("Description={}\n", description);
  out += "\n";
  out += "[Timer]\n";
  out += "OnCalendar=" + escapeSystemdSpecifiers(calendar) + "\n";
  out += "Persistent=true\n";
  out += fmt::format("RandomizedDelaySec={}\n", delay);
  out += "Unit=" + std::string(serviceUnit) + "\n";
  out += "\n";
  out += "[Install]\n";
  out += "WantedBy=timers.target\n";
  return out;
}

}  // namespace

bool jobListensForChallenge(const JobConfig& job) {
  return (job.provider == Provider::Http && !trimView(job.httpListen).empty()) || job.provider == Provider::Tls;
}

Result<std::string> buildServiceFile(const ServiceUnitParams& p) {
  TRY(validateSystemdUnitValue("binary path", p.binaryPath));
  TRY(validateSystemdUnitValue("config path", p.configPath));
  TRY(validateSystemdUnitValue("job name", p.jobName));
  for (const auto& path : p.writablePaths) TRY(validateSystemdUnitValue("writable path", path));

  // A oneshot, like the program's own services: `systemctl start` returns
  // when the run has ended, with its outcome, and the unit reads "activating"
  // while it runs; a oneshot also has no start time-out, which a run waiting
  // for the run lock or for lego would otherwise meet.
  return serviceText(p, {"acmewright renewal job: " + escapeSystemdSpecifiers(p.jobName),
                         "oneshot",
                         {"renew", p.jobName},
                         quoteSystemdWord("ACMEWRIGHT_JOB=" + p.jobName),
                         ""});
}

Result<std::string> buildEventsFlushServiceFile(const ServiceUnitParams& p) {
  TRY(validateSystemdUnitValue("binary path", p.binaryPath));
  TRY(validateSystemdUnitValue("config path", p.configPath));
  for (const auto& path : p.writablePaths) TRY(validateSystemdUnitValue("writable path", path));
  // A oneshot: the timer starts the next flush only after this one has ended.
  return serviceText(p, {"acmewright event delivery", "oneshot", {"events", "flush"}, "", ""});
}

Result<std::string> buildCheckServiceFile(const ServiceUnitParams& p) {
  TRY(validateSystemdUnitValue("binary path", p.binaryPath));
  TRY(validateSystemdUnitValue("config path", p.configPath));
  for (const auto& path : p.writablePaths) TRY(validateSystemdUnitValue("writable path", path));
  // The check starts the renewal of a job whose CA's window asks for one, whenever its own timer runs.
  return serviceText(p, {"acmewright certificate check", "oneshot", {"check", "--start-renewals"}, "", "1 2"});
}

namespace {

// The value of the first ExecStart= line of `serviceText`, trimmed; nullopt without one.
std::optional<std::string_view> execStartValue(std::string_view serviceText) {
  constexpr std::string_view key = "ExecStart=";
  for (size_t pos = 0; pos < serviceText.size();) {
    size_t end = serviceText.find('\n', pos);
    if (end == std::string_view::npos) end = serviceText.size();
    std::string_view line = trimView(serviceText.substr(pos, end - pos));
    pos = end + 1;
    if (line.starts_with(key)) return trimView(line.substr(key.size()));
  }
  return std::nullopt;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// The number of `digits` digits in base `base` at `text[i]`, advancing `i`; nullopt when they are not all there.
std::optional<uint32_t> escapeNumber(std::string_view text, size_t& i, size_t digits, int base) {
  if (i + digits > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t k = 0; k < digits; ++k) {
    int d = hexValue(text[i + k]);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(d);
  }
  i += digits;
  return value;
}

// Appends the C escape that starts at `text[i]` (just after its backslash),
// advancing `i`; false for an escape systemd refuses.
bool unescapeInto(std::string& out, std::string_view text, size_t& i) {
  if (i >= text.size()) return false;
  char c = text[i++];
  switch (c) {
    case 'a': out += '\a'; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'v': out += '\v'; return true;
    case 's': out += ' '; return true;
    case '\\':
    case '"':
    case '\'': out += c; return true;
    case 'x': {
      auto v = escapeNumber(text, i, 2, 16);
      if (v) out += static_cast<char>(*v);
      return v.has_value();
    }
    case 'u':
    case 'U': {
      auto v = escapeNumber(text, i, c == 'u' ? 4 : 8, 16);
      if (!v || *v > 0x10ffff || (*v >= 0xd800 && *v <= 0xdfff)) return false;
      appendUtf8(out, *v);
      return true;
    }
    default: {
      --i;
      auto v = escapeNumber(text, i, 3, 8);
      if (!v || *v > 0xff) return false;
      out += static_cast<char>(*v);
      return true;
    }
  }
}

// `word` with each "`c``c`" made one `c`.
std::string undoubled(std::string_view word, char c) {
  std::string out;
  for (size_t i = 0; i < word.size(); ++i) {
    out += word[i];
    if (word[i] == c && i + 1 < word.size() && word[i + 1] == c) ++i;
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> execStartArgv(std::string_view serviceText) {
  auto found = execStartValue(serviceText);
  if (!found) return std::nullopt;
  std::string_view value = *found;
  // systemd's prefixes before the program ("-", "@", ":", "+", "!").
  while (!value.empty() && std::string_view("-@:+!").find(value.front()) != std::string_view::npos)
    value.remove_prefix(1);
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::string> words;
  for (size_t i = 0;;) {
    while (i < value.size() && blank(value[i])) ++i;
    if (i >= value.size()) break;
    std::string word;
    char quote = 0;
    while (i < value.size() && (quote || !blank(value[i]))) {
      char c = value[i++];
      if (c == '\\') {
        if (!unescapeInto(word, value, i)) return std::nullopt;
      } else if (quote && c == quote) {
        quote = 0;
      } else if (!quote && (c == '"' || c == '\'')) {
        quote = c;
      } else {
        word += c;
      }
    }
    if (quote) return std::nullopt;
    // Specifiers are expanded in every word, variables only in the arguments.
    word = undoubled(word, '%');
    if (!words.empty()) word = undoubled(word, '$');
    words.push_back(std::move(word));
  }
  if (words.empty()) return std::nullopt;
  return words;
}

std::optional<std::string> execStartProgram(std::string_view serviceText) {
  auto argv = execStartArgv(serviceText);
  if (!argv || argv->front().empty()) return std::nullopt;
  return argv->front();
}

std::optional<std::string> serviceJobRef(std::string_view serviceText) {
  auto argv = execStartArgv(serviceText);
  if (!argv) return std::nullopt;
  const auto& w = *argv;
  size_t i = 1;
  while (i + 1 < w.size() && w[i] == "--config") i += 2;
  if (i + 2 != w.size() || w[i] != "renew") return std::nullopt;
  return w[i + 1];
}

Result<std::string> buildTimerFile(std::string_view calendar, std::string_view serviceUnit) {
  TRY(validateSystemdUnitValue("calendar", calendar));
  TRY(validateSystemdUnitValue("unit name", serviceUnit));
  return timerText("Scheduled acmewright renewal for " + escapeSystemdSpecifiers(serviceUnit), calendar, "10m",
                   serviceUnit);
}

std::string buildEventsFlushTimerFile() {
  return timerText("Scheduled acmewright event delivery", kEventsFlushCalendar, "30s",
                   serviceUnitName(kEventsFlushUnitBase));
}

std::string buildCheckTimerFile() {
  return timerText("Scheduled acmewright certificate check", kCheckCalendar, "5m", serviceUnitName(kCheckUnitBase));
}

std::optional<std::string> privateTmpLockProblem(const GlobalConfig& global) {
  const std::string& lock = global.lockFile;
  if (lock.empty() || lock.front() != '/') return std::nullopt;
  const std::string path = normalizeAbsolutePath(lock);
  for (std::string_view dir : {"/tmp", "/var/tmp"}) {
    if (!pathWithin(path, dir)) continue;
    return fmt::format(
        "lock_file {} is under {}: each generated service has its own {} (PrivateTmp=true), so the "
        "runs of two jobs would not see each other's run lock; set lock_file outside /tmp and /var/tmp "
        "(the default is {})",
        quote(lock), dir, dir, kDefaultLockFile);
  }
  return std::nullopt;
}

}  // namespace aw
