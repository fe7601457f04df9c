#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/job_fixtures.hpp"
#include "cli/sandbox.hpp"
#include "sys/process.hpp"

namespace awtest {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// What `systemd generate` is run with besides the sandbox's defaults.
struct Setup {
  Strings extraArgs;
  RunOptions opts;
};

// A value that systemd would misread, and a neighbour of it that it reads as
// written. `configure` stores the job "web" in a fresh sandbox and puts
// either value in. The unit that today's rules would have written for the bad value is
// the neighbour's unit with `from` replaced by `to` on the line starting with
// `linePrefix`; systemd-analyze verify shows `evidence` for that unit only.
struct Case {
  std::string what;
  std::function<Setup(Sandbox&, const std::string&)> configure;
  std::string good;
  std::string bad;
  std::string error;  // the one error line for `bad`
  std::string file;   // "service" or "timer"
  std::string linePrefix;
  std::string from;
  std::string to;
  std::string evidence;  // "<sb>" stands for the sandbox directory
};

// Stores the job "web": on `onCalendar` when it is not empty, else daily at 03:15.
void storeWeb(const Sandbox& sb, const std::string& onCalendar = "") {
  aw::JobConfig j = scheduled("web");
  j.onCalendar = onCalendar;
  storeJob(sb, j);
}

std::string withSandbox(std::string text, const Sandbox& sb) {
  for (size_t p; (p = text.find("<sb>")) != std::string::npos;) text.replace(p, 4, sb.dir());
  return text;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {.what = "on_calendar ending in a backslash",
       .configure =
           [](Sandbox& sb, const std::string& v) {
             storeWeb(sb, v);
             return Setup{};
           },
       .good = "daily",
       .bad = "daily\\",
       .error = "render failed: web: invalid systemd unit calendar: ends with a backslash",
       .file = "timer",
       .linePrefix = "OnCalendar=",
       .from = "daily",
       .to = "daily\\",
       .evidence = "Timer unit lacks value setting. Refusing."},
      {.what = "config path that is not UTF-8",
       .configure =
           [](Sandbox& sb, const std::string& v) {
             storeWeb(sb);
             sb.write(v, sb.read("config.json"), 0600);
             return Setup{{"--config", sb.path(v)}, {}};
           },
       .good = "conf\xc3\xa9.json",
       .bad = "conf\xff.json",
       .error = "render failed: web: invalid systemd unit config path: not valid UTF-8",
       .file = "service",
       .linePrefix = "Environment=ACMEWRIGHT_CONFIG_PATH=",
       .from = "\xc3\xa9",
       .to = "\xff",
       .evidence = "String is not UTF-8 clean, ignoring assignment: Environment="},
      // Today's rules wrote U+FFFD for the byte, which names another file.
      {.what = "binary path that is not UTF-8",
       .configure =
           [](Sandbox& sb, const std::string& v) {
             storeWeb(sb);
             fs::create_directories(sb.path(v));
             fs::create_symlink(ACMEWRIGHT_BIN, sb.path(v + "/acmewright"));
             return Setup{{"--binary", sb.path(v + "/acmewright")}, {}};
           },
       .good = "bin\xc3\xa9",
       .bad = "bin\xff",
       .error = "render failed: web: invalid systemd unit binary path: not valid UTF-8",
       .file = "service",
       .linePrefix = "ExecStart=",
       .from = "\xc3\xa9",
       .to = "\xef\xbf\xbd",
       .evidence = "is not executable: No such file or directory"},
  };
  return all;
}

// `systemd generate` with `value` put in by `c`.
RunResult generate(Sandbox& sb, const Case& c, const std::string& value) {
  Setup s = c.configure(sb, value);
  Strings args{"systemd", "generate", "--units-dir", sb.path("units")};
  bool ownBinary = std::find(s.extraArgs.begin(), s.extraArgs.end(), "--binary") != s.extraArgs.end();
  if (!ownBinary) args.insert(args.end(), {"--binary", ACMEWRIGHT_BIN});
  args.insert(args.end(), s.extraArgs.begin(), s.extraArgs.end());
  return sb.run(args, s.opts);
}

// A generation that succeeded and wrote the units of "web".
void expectGenerated(const RunResult& r, const Sandbox& sb) {
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.err.starts_with("systemctl enable --now acmewright-web.timer ")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  Strings units = entries(sb.path("units"));
  for (const char* f : {"acmewright-web.service", "acmewright-web.timer"})
    EXPECT_NE(std::find(units.begin(), units.end(), f), units.end()) << f;
}

TEST(SystemdRefusals, AValueSystemdWouldMisreadIsRefusedAndNothingIsWritten) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    expectError(generate(sb, c, c.bad), c.error);
    EXPECT_EQ(entries(sb.path("units")), Strings{});
    Sandbox neighbour;
    expectGenerated(generate(neighbour, c, c.good), neighbour);
  }
}

// The environment file is read by the program itself and named in no unit,
// so a path that systemd would misread there is no reason to refuse.
TEST(SystemdRefusals, AnEnvFileSystemdWouldMisreadIsNoLongerInTheUnits) {
  for (const auto& [what, envFile] :
       std::vector<std::pair<std::string, std::string>>{{"ending in a backslash", "acmewright.env\\"},
                                                        {"not UTF-8", "acmewright\xff.env"},
                                                        {"with a line feed", "env\n"}}) {
    SCOPED_TRACE(what);
    Sandbox sb;
    storeWeb(sb);
    // The variable counts where the file names no env_file, and carries a path that is not UTF-8.
    sb.global.erase("env_file");
    sb.writeConfig();
    expectGenerated(sb.run({"systemd", "generate", "--units-dir", sb.path("units"), "--binary", ACMEWRIGHT_BIN},
                           RunOptions{.env = {{"ACMEWRIGHT_ENV_FILE", sb.path(envFile)}}}),
                    sb);
    for (const auto& f : entries(sb.path("units")))
      EXPECT_EQ(sb.read("units/" + f).find("EnvironmentFile"), std::string::npos) << f;
  }
}

// What systemd-analyze verify says of the units in `dir`, at debug level.
RunResult verify(const std::string& dir) {
  Strings argv{"systemd-analyze", "verify"};
  for (const auto& f : entries(dir)) argv.push_back(dir + "/" + f);
  return runProgram(argv, {"PATH=/usr/bin:/bin", "SYSTEMD_LOG_LEVEL=debug", "LANG=C"});
}

// Each refused value is one that systemd reads as something else: the unit
// the neighbour's was, with the bad value written as before, shows it.
TEST(SystemdRefusals, SystemdAnalyzeMisreadsEachRefusedValue) {
  if (!aw::lookPath("systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.what);
    Sandbox sb;
    expectGenerated(generate(sb, c, c.good), sb);
    const std::string evidence = withSandbox(c.evidence, sb);
    auto good = verify(sb.path("units"));
    EXPECT_EQ(good.status, 0) << good.out << good.err;
    EXPECT_EQ((good.out + good.err).find(evidence), std::string::npos) << good.out << good.err;

    // The same units with the bad value as it used to be written.
    for (const auto& f : entries(sb.path("units"))) {
      std::string text = sb.read("units/" + f);
      if (f == "acmewright-web." + c.file) {
        size_t line = text.find("\n" + c.linePrefix);
        ASSERT_NE(line, std::string::npos) << text;
        size_t at = text.find(c.from, line + 1);
        ASSERT_LT(at, text.find('\n', line + 1)) << text;
        text.replace(at, c.from.size(), c.to);
      }
      sb.write("old/" + f, text, 0644);
    }
    auto bad = verify(sb.path("old"));
    EXPECT_NE((bad.out + bad.err).find(evidence), std::string::npos) << bad.out << bad.err;
  }
}

}  // namespace
}  // namespace awtest
