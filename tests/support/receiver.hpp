#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/temp_dir.hpp"

extern char** environ;

namespace awtest {

// The test suite's webhook receiver script (tests/support/webhook_receiver.py).
inline std::string receiverScript() { return std::string(ACMEWRIGHT_TEST_SUPPORT_DIR) + "/webhook_receiver.py"; }

// The system's python3 (a PATH wrapper such as pyenv's costs a second per start), else python3 from PATH.
inline const char* pythonBin() { return ::access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// One request as the receiver saw it.
struct ReceivedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // names as received
  std::string body;
  int clientPort = 0;
  std::optional<bool> verified;  // the receiver's own hmac check, when it was given the secret file

  // The value of header `name` (any case), or nullopt.
  [[nodiscard]] std::optional<std::string> header(const std::string& name) const {
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    for (const auto& [k, v] : headers)
      if (lower(k) == lower(name)) return v;
    return std::nullopt;
  }
  // How many headers named `name` (any case) arrived.
  [[nodiscard]] size_t headerCount(const std::string& name) const {
    size_t n = 0;
    for (const auto& [k, v] : headers)
      if (strcasecmp(k.c_str(), name.c_str()) == 0) ++n;
    return n;
  }
};

// Options of a receiver.
struct ReceiverOptions {
  std::string secretFile;  // verify each request's signature against this file
  std::string tlsCert;     // serve HTTPS with this certificate and key
  std::string tlsKey;
};

// A running webhook receiver on 127.0.0.1 on a free port, stopped (by its own
// process ID) when the object goes away.
class Receiver {
public:
  // Starts the receiver with its files in the directory `dir`.
  explicit Receiver(const std::string& dir, const ReceiverOptions& opts = {}) {
    static int counter = 0;
    std::string tag = dir + "/receiver-" + std::to_string(++counter);
    m_log = tag + ".log";
    std::string portFile = tag + ".port";
    std::vector<std::string> args{pythonBin(), receiverScript(), "serve", "--port-file", portFile, "--log", m_log};
    if (!opts.secretFile.empty()) args.insert(args.end(), {"--secret-file", opts.secretFile});
    if (!opts.tlsCert.empty()) args.insert(args.end(), {"--tls-cert", opts.tlsCert, "--tls-key", opts.tlsKey});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::string errPath = tag + ".stderr";
    posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawnp(&m_pid, pythonBin(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start the webhook receiver");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(portFile);
      if (in >> m_port) return;
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        throw std::runtime_error("webhook receiver exited: " + TempDir::readFile(errPath));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("webhook receiver did not start");
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
    }
  }

  [[nodiscard]] int port() const { return m_port; }
  // The URL of `pathAndQuery` ("/ok") on this receiver.
  [[nodiscard]] std::string url(const std::string& pathAndQuery, const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(m_port) + pathAndQuery;
  }

  // Every request received so far, in arrival order.
  [[nodiscard]] std::vector<ReceivedRequest> requests() const {
    std::vector<ReceivedRequest> out;
    std::ifstream in(m_log);
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line);
      ReceivedRequest r;
      r.method = j["method"];
      r.path = j["path"];
      for (const auto& h : j["headers"]) r.headers.emplace_back(h[0], h[1]);
      r.body = decodeBase64(j["body_b64"]);
      r.clientPort = j["client_port"];
      if (j.contains("verified")) r.verified = j["verified"].get<bool>();
      out.push_back(std::move(r));
    }
    return out;
  }

  // Waits until at least `n` requests have been logged (a hanging request is logged before it hangs).
  [[nodiscard]] bool waitForRequests(size_t n) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (requests().size() < n) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  static std::string decodeBase64(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -8;
    for (char c : in) {
      auto pos = chars.find(c);
      if (pos == std::string::npos) break;
      val = (val << 6) + static_cast<int>(pos);
      bits += 6;
      if (bits >= 0) {
        out.push_back(static_cast<char>((val >> bits) & 0xFF));
        bits -= 8;
      }
    }
    return out;
  }

private:
  pid_t m_pid = -1;
  int m_port = 0;
  std::string m_log;
};

// Whether Python's hmac, independent of the program, accepts `signature` over
// `timestamp` and `body` with the secret in `secretFile` (the body passes
// through a file in the directory `dir`).
inline bool pythonVerifies(const std::string& dir, const std::string& secretFile, const std::string& timestamp,
                           const std::string& body, const std::string& signature) {
  static int counter = 0;
  std::string bodyFile = dir + "/verify-body-" + std::to_string(++counter);
  std::ofstream(bodyFile, std::ios::binary | std::ios::trunc) << body;
  std::vector<std::string> args{pythonBin(), receiverScript(), "verify",  "--secret-file", secretFile, "--timestamp",
                                timestamp,   "--signature",    signature, "--body-file",   bodyFile};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, pythonBin(), nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A free TCP port on 127.0.0.1 with nothing listening on it.
inline int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Writes a self-signed certificate for 127.0.0.1 and its key to `cert` and `key` with openssl.
inline bool makeSelfSignedCert(const std::string& cert, const std::string& key) {
  std::vector<std::string> args{"openssl",
                                "req",
                                "-x509",
                                "-newkey",
                                "ec",
                                "-pkeyopt",
                                "ec_paramgen_curve:prime256v1",
                                "-nodes",
                                "-keyout",
                                key,
                                "-out",
                                cert,
                                "-days",
                                "2",
                                "-subj",
                                "/CN=127.0.0.1",
                                "-addext",
                                "subjectAltName=IP:127.0.0.1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "openssl", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace awtest
