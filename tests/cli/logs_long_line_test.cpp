#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/sandbox.hpp"

namespace awtest {
namespace {

// How a measured run of the binary ended.
struct Measured {
  int status = -1;
  long peakKb = 0;  // the child's maximum resident set size
};

// Runs the binary with `args` and the sandbox's configuration, its standard
// output into `outPath`, and measures its peak memory.
Measured runMeasured(const Sandbox& sb, const std::vector<std::string>& args, const std::string& outPath) {
  std::vector<std::string> all{ACMEWRIGHT_BIN, "--config", sb.configPath()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env{"PATH=/usr/bin:/bin", "LANG=C", "TZ=UTC", "HOME=" + sb.dir()};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  Measured m;
  if (rc != 0) return m;
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return m;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  m.peakKb = usage.ru_maxrss;
  return m;
}

// A log whose last line, without a line feed, is 100 MB long: the log viewer
// prints its first 64 KiB and a marker, and its memory stays far below the line's size.
TEST(LogsLongLines, AHugeLastLineIsCutAndNeverHeldWhole) {
  Sandbox sb;
  const std::string head = "first\nsecond\n";
  const off_t size = 100 << 20;
  sb.write("acmewright.log", head + "start of a runaway line", 0600);
  {
    // Sparse, so that the test writes almost nothing.
    int fd = ::open(sb.path("acmewright.log").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, size - 3), 0);
    ASSERT_EQ(::pwrite(fd, "end", 3, size - 3), 3);
    ::close(fd);
  }
  auto m = runMeasured(sb, {"logs", "--lines", "5"}, sb.path("out"));
  ASSERT_EQ(m.status, 0);
#ifndef __SANITIZE_ADDRESS__
  // AddressSanitizer keeps every freed buffer in its quarantine (256 MB by
  // default), so under it the peak says nothing of the program as shipped.
  EXPECT_LT(m.peakKb, 64 * 1024) << "peak resident memory in KiB";
#endif
  std::string line = "start of a runaway line";
  line.resize(65536, '\0');
  EXPECT_EQ(sb.read("out"), head + line + " [line cut at 65536 bytes]\n");

  // A line of exactly the limit is whole; one byte more is cut.
  std::string exact(65536, 'x');
  sb.write("acmewright.log", exact + "\n" + exact + "y\nlast\n");
  expectOK(sb.run({"logs"}), exact + "\n" + exact + " [line cut at 65536 bytes]\nlast\n");
}

}  // namespace
}  // namespace awtest
