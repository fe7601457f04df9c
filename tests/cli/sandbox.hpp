#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/temp_dir.hpp"

namespace awtest {

// What one run of the built binary printed and how it ended.
struct RunResult {
  int status = -1;  // exit code; 128 + signal when killed
  std::string out;
  std::string err;
};

// Options of one run.
struct RunOptions {
  std::map<std::string, std::string> env;  // added to (or replacing) the sandbox environment
  std::vector<std::string> unsetEnv;       // removed from it
  std::optional<std::string> stdinData;    // standard input, else /dev/null
};

// A temporary directory holding a configuration whose every path points
// inside it, and fakebin/ with fake lego, dig, systemctl and journalctl first
// on PATH. Runs build/acmewright with a clean environment.
//
// Layout: config.json, state/acmewright.db, lego/ (lego_path), acmewright.log,
// run/acmewright.lock, acmewright.env, secret/secret.key, systemd/ (unit dir),
// fakebin/, fake/ (what the fakes record and read).
class Sandbox {
public:
  Sandbox();

  [[nodiscard]] const std::string& dir() const { return m_tmp.path(); }
  [[nodiscard]] std::string path(const std::string& rel) const { return m_tmp.path(rel); }
  [[nodiscard]] std::string configPath() const { return path("config.json"); }
  [[nodiscard]] std::string statePath() const { return path("state/acmewright.db"); }

  // The `global` object written to config.json; change it and call `writeConfig`.
  aw::ojson global;
  // Writes config.json from `global` (plus `extra` top-level keys).
  void writeConfig(const aw::ojson& extra = aw::ojson::object()) const;

  // Writes `content` to `rel` with `mode`.
  void write(const std::string& rel, const std::string& content, mode_t mode = 0644) const {
    m_tmp.write(rel, content, mode);
  }
  [[nodiscard]] std::string read(const std::string& rel) const { return m_tmp.read(rel); }

  // Runs the binary with `args`; ACMEWRIGHT_CONFIG_PATH points at config.json.
  [[nodiscard]] RunResult run(const std::vector<std::string>& args, const RunOptions& opts = {}) const;

  // Lines the fake `name` recorded (one call per entry, the arguments joined by blanks).
  [[nodiscard]] std::vector<std::string> calls(const std::string& name) const;

private:
  TempDir m_tmp;
};

// Runs `argv` with `env` (NAME=value), capturing output; for tests that need
// a process outside the sandbox defaults.
[[nodiscard]] RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   const std::optional<std::string>& stdinData = std::nullopt);

}  // namespace awtest
