#include "cli/sandbox.hpp"

#include <filesystem>
#include <sstream>

#include "base/process.hpp"

namespace awtest {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
  global = aw::ojson{
      {"lego_bin", path("fakebin/lego")},
      {"lego_path", path("lego")},
      {"log_file", path("acmewright.log")},
      {"lock_file", path("run/acmewright.lock")},
      {"post_hook", ""},
      {"env_file", path("acmewright.env")},
      {"state_db", statePath()},
      {"secret_key_file", path("secret/secret.key")},
      {"systemd_dir", path("systemd")},
      {"renew_retry_backoff_seconds", 1},
  };
  writeConfig();
  fs::create_directories(path("fakebin"));
  fs::create_directories(path("fake"));
  for (const auto& entry : fs::directory_iterator(ACMEWRIGHT_FAKES_DIR)) {
    fs::path dest = fs::path(path("fakebin")) / entry.path().filename();
    fs::copy_file(entry.path(), dest, fs::copy_options::overwrite_existing);
    fs::permissions(dest, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  }
}

void Sandbox::writeConfig(const aw::ojson& extra) const {
  aw::ojson doc = extra;
  doc["global"] = global;
  write("config.json", doc.dump(2) + "\n", 0600);
}

RunResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::optional<std::string>& stdinData) {
  aw::ProcessSpec spec{argv, env, stdinData, ""};
  auto r = aw::runProcess(spec);
  RunResult out;
  if (!r) {
    out.err = r.error().text();
    return out;
  }
  out.status = r->status.signal ? 128 + r->status.signal : r->status.code;
  out.out = std::move(r->out);
  out.err = std::move(r->err);
  return out;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const RunOptions& opts) const {
  std::map<std::string, std::string> env{
      {"PATH", path("fakebin") + ":/usr/local/bin:/usr/bin:/bin"},
      {"HOME", dir()},
      {"LANG", "C"},
      {"TZ", "UTC"},
      {"ACMEWRIGHT_CONFIG_PATH", configPath()},
      {"AW_SANDBOX", dir()},
  };
  for (const auto& [k, v] : opts.env) env[k] = v;
  for (const auto& k : opts.unsetEnv) env.erase(k);
  std::vector<std::string> envList;
  for (const auto& [k, v] : env) envList.push_back(k + "=" + v);
  std::vector<std::string> argv{ACMEWRIGHT_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, envList, opts.stdinData);
}

std::vector<std::string> Sandbox::calls(const std::string& name) const {
  std::vector<std::string> out;
  std::istringstream in(read("fake/" + name + ".calls"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace awtest
