#pragma once

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/receiver.hpp"

extern char** environ;

namespace awtest {

// `openssl s_server` on 127.0.0.1 serving one certificate, or a second one to
// clients that ask for `secondName`; killed when the object goes.
class TlsServer {
public:
  struct Options {
    std::string cert, key;              // PEM files of what is served
    std::string secondName;             // served `secondCert` to clients asking for this name
    std::string secondCert, secondKey;  // PEM files
  };

  explicit TlsServer(const Options& opts, int port = 0) : m_port(port == 0 ? closedPort() : port) {
    std::vector<std::string> args{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(m_port),
                                  "-cert",   opts.cert,  "-key",    opts.key,
                                  "-www",    "-quiet"};
    if (!opts.secondName.empty())
      args.insert(args.end(), {"-servername", opts.secondName, "-cert2", opts.secondCert, "-key2", opts.secondKey});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&m_pid, "openssl", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) throw std::runtime_error("cannot start openssl s_server");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (accepts(m_port)) return;
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = -1;
        throw std::runtime_error("openssl s_server exited");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("openssl s_server did not start");
  }
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;
  ~TlsServer() { stop(); }

  // Ends the server; its port is then closed.
  void stop() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      int status = 0;
      ::waitpid(m_pid, &status, 0);
      m_pid = -1;
    }
  }

  [[nodiscard]] int port() const { return m_port; }

  // Whether something on 127.0.0.1:`port` takes a TCP connection.
  static bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
  }

private:
  int m_port;
  pid_t m_pid = -1;
};

// A socket on 127.0.0.1 that takes connections (the kernel completes them)
// and never answers: a black-holed TLS endpoint.
class SilentListener {
public:
  SilentListener() {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_fd, 16) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener() { ::close(m_fd); }
  [[nodiscard]] int port() const { return m_port; }

private:
  int m_fd = -1;
  int m_port = 0;
};

}  // namespace awtest
