// A full file system under the state database, made real: a small tmpfs
// mounted in a mount namespace of this test process alone.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

#include <fmt/format.h>

#include "cli/job_fixtures.hpp"
#include "cli/sandbox.hpp"

namespace awtest {
namespace {

// Mounts a tmpfs of `kib` KiB on `dir`, seen by this process and its
// children only; an empty text when it did, else why not.
std::string mountSmallTmpfs(const std::string& dir, int kib) {
  if (::geteuid() != 0) return "mounting needs root";
  if (::unshare(CLONE_NEWNS) != 0) return fmt::format("unshare: errno {}", errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fmt::format("private mounts: errno {}", errno);
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, fmt::format("size={}k,mode=0700", kib).c_str()) != 0)
    return fmt::format("mount tmpfs: errno {}", errno);
  return "";
}

// Writes zeros to `path` until the file system is full.
void fill(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::string block(4096, '\0');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
}

// WAL mode needs a shared-memory file beside the database before it reads a
// row; on a full disk SQLite says only "disk I/O error", which names neither
// the file nor the cause.
TEST(FullDisk, TheStateDatabaseNamesTheSharedMemoryFileThatFoundNoSpace) {
  Sandbox sb;
  storeJob(sb, httpJob("web"));
  std::string db = sb.read("state/acmewright.db");
  if (std::string why = mountSmallTmpfs(sb.path("state"), 512); !why.empty()) GTEST_SKIP() << why;
  sb.write("state/acmewright.db", db, 0600);
  fill(sb.path("state/fill"));

  auto r = sb.run({"jobs", "list"});
  ::umount2(sb.path("state").c_str(), MNT_DETACH);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("disk I/O error (no space left for the state database's shared-memory file)"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

}  // namespace
}  // namespace awtest
