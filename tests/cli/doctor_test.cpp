#include <gtest/gtest.h>

#include <sys/stat.h>

#include "cli/sandbox.hpp"

namespace awtest {
namespace {

std::string doctorOutput(const Sandbox& sb, const std::string& configShown, const std::string& legoLine, int jobs) {
  return "config: " + configShown + "\nstate_db: " + sb.statePath() + "\n" + legoLine + "\njobs: " +
         std::to_string(jobs) + "\nevents: local spool\n";
}

TEST(Doctor, ReportsEachLineAndCreatesTheStore) {
  Sandbox sb;
  auto r = sb.run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, doctorOutput(sb, sb.configPath(), "lego_bin: ok (" + sb.path("fakebin/lego") + ")", 0));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fileMode(sb.statePath()), 0600);
  EXPECT_EQ(fileMode(sb.path("state")), 0700);
}

TEST(Doctor, LegoLookup) {
  struct Case {
    const char* name;
    std::string legoBin;
    std::function<void(const Sandbox&)> prepare;
    const char* status;
  } cases[] = {
      {"bare_name_on_path", "lego", nullptr, "ok"},
      {"bare_name_missing", "no-such-lego", nullptr, "missing"},
      {"path_missing", "/nonexistent/lego", nullptr, "missing"},
      {"no_execute_bit", "", [](const Sandbox& s) { s.write("bin/lego", "#!/bin/sh\n", 0644); }, "missing"},
      {"directory", "", [](const Sandbox& s) { ::mkdir(s.path("bin").c_str(), 0755); ::mkdir(s.path("bin/lego").c_str(), 0755); }, "missing"},
  };
  for (const auto& c : cases) {
    Sandbox sb;
    std::string legoBin = c.legoBin.empty() ? sb.path("bin/lego") : c.legoBin;
    if (c.prepare) c.prepare(sb);
    sb.global["lego_bin"] = legoBin;
    sb.writeConfig();
    auto r = sb.run({"doctor"});
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_NE(r.out.find(std::string("lego_bin: ") + c.status + " (" + legoBin + ")\n"), std::string::npos)
        << c.name << ": " << r.out;
  }
}

TEST(Doctor, CountsStoredJobs) {
  Sandbox sb;
  ASSERT_EQ(sb.run({"doctor"}).status, 0);
  ASSERT_EQ(runProgram({"sqlite3", sb.statePath(),
                        "INSERT INTO jobs (name, provider, domains_json, enabled) VALUES "
                        "('a', 'http', '[]', 1), ('b', 'http', '[]', 0);"},
                       {"PATH=/usr/bin:/bin"})
                .status,
            0);
  auto r = sb.run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\njobs: 2\n"), std::string::npos) << r.out;
}

TEST(Doctor, ConfigPathAsTypedBeforeOrAfterTheCommand) {
  Sandbox sb;
  std::string relative = "./config.json";
  for (auto args : std::vector<std::vector<std::string>>{{"--config", relative, "doctor"},
                                                         {"doctor", "--config", relative},
                                                         {"doctor", "--config=" + relative}}) {
    // Relative to the working directory of the run: run from the sandbox through env -C.
    auto r = runProgram([&] {
      std::vector<std::string> argv{"/usr/bin/env", "-C", sb.dir(), ACMEWRIGHT_BIN};
      argv.insert(argv.end(), args.begin(), args.end());
      return argv;
    }(), {"PATH=" + sb.path("fakebin") + ":/usr/bin:/bin", "AW_SANDBOX=" + sb.dir(), "ACMEWRIGHT_CONFIG_PATH=/nonexistent.json"});
    ASSERT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_TRUE(r.out.starts_with("config: ./config.json\n")) << r.out;
  }
}

TEST(Doctor, ConfigPathFromTheEnvironment) {
  Sandbox sb;
  auto r = sb.run({"doctor"}, {.env = {{"ACMEWRIGHT_CONFIG_PATH", "  " + sb.configPath() + " \t"}}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("config: " + sb.configPath() + "\n")) << r.out;

  // Set but empty: the default path is empty, so loading fails unless --config is given.
  r = sb.run({"doctor"}, {.env = {{"ACMEWRIGHT_CONFIG_PATH", ""}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "read config: open : no such file or directory\n");
  r = sb.run({"doctor", "--config", sb.configPath()}, {.env = {{"ACMEWRIGHT_CONFIG_PATH", ""}}});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Doctor, MissingConfigurationIsReadConfigWithoutPrefix) {
  Sandbox sb;
  auto r = sb.run({"doctor", "--config", sb.path("nope.json")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "read config: open " + sb.path("nope.json") + ": no such file or directory\n");
}

}  // namespace
}  // namespace awtest
