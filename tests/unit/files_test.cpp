/*
 * Checks reading files under a size limit, the text of system errors and an output stream over a
 * file descriptor. The read tests use real files, a FIFO and devices, and compare the full error
 * text, since callers show it to users as it stands. The stream tests provoke a full device and a
 * closed pipe, then a write that succeeds, and look at both the stream state and the remembered
 * errno.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fd_stream.hpp"
#include "base/files.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(ReadRegularFile, ReadsWholeFilesUpToTheLimitOnly) {
  awtest::TempDir dir;
  // The limit is inclusive: 100 bytes pass a limit of 100, and 101 are refused rather than cut
  // short.
  dir.write("exact", std::string(100, 'x'));
  dir.write("over", std::string(101, 'x'));
  dir.write("empty", "");
  auto exact = aw::readRegularFile(dir.path("exact"), 100);
  ASSERT_TRUE(exact) << exact.error().text();
  EXPECT_EQ(exact->size(), 100u);
  auto over = aw::readRegularFile(dir.path("over"), 100);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "read " + dir.path("over") + ": larger than 100 bytes");
  EXPECT_EQ(*aw::readRegularFile(dir.path("empty"), 0), "");

  // A limit of 0 is a real limit and does not mean unlimited: the empty file passes it above, this
  // one of 101 bytes does not.
  auto big = aw::readRegularFile(dir.path("over"), 0);
  ASSERT_FALSE(big);
  EXPECT_EQ(aw::sizeText(16 << 20), "16 MiB");
  EXPECT_EQ(aw::sizeText(64 * 1024), "64 KiB");
}

// Anything but a regular file is refused at once, without blocking: a FIFO
// without a writer, a device that never ends, a directory.
TEST(ReadRegularFile, RefusesEverythingButARegularFileWithoutBlocking) {
  awtest::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.path("fifo").c_str(), 0600), 0);
  std::filesystem::create_directories(dir.path("dir"));
  for (const std::string& path :
       {dir.path("fifo"), std::string("/dev/zero"), std::string("/dev/urandom"), dir.path("dir")}) {
    auto r = aw::readRegularFile(path, aw::kMiB);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().text(),
              "read " + path + (path == dir.path("dir") ? ": is a directory" : ": not a regular file"));
  }
  auto missing = aw::readRegularFile(dir.path("missing"), aw::kMiB);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(aw::ErrNotExist));
  EXPECT_EQ(missing.error().text(), "open " + dir.path("missing") + ": no such file or directory");
}

TEST(ReadBounded, StopsEndlessInputAtTheLimit) {
  aw::UniqueFd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(zero);
  // Unlike readRegularFile, this takes a descriptor of any kind, so the limit alone ends the
  // reading. The last argument is the name that appears in the error.
  auto r = aw::readBounded(zero.get(), aw::kMiB, "standard input");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "read standard input: larger than 1 MiB");
}

TEST(SysError, ShowsControlCharactersOfThePathEscaped) {
  EXPECT_EQ(aw::sysError("open", "/tmp/a\nb", EACCES).text(), "open /tmp/a\\nb: permission denied");
}

// The stream remembers why writing failed, for one clear line at the end of a command.
TEST(FdOStream, RemembersTheSystemErrorOfTheFirstFailedWrite) {
  {
    // On Linux /dev/full fails writes with ENOSPC, which stands in for a full disk.
    aw::UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full);
    aw::FdOStream out(full.get());
    out << std::string(20000, 'x');
    // Small output may still sit in the stream's buffer, so the state and errno are looked at only
    // after a flush.
    out.flush();
    EXPECT_FALSE(out);
    EXPECT_EQ(out.writeErrno(), ENOSPC);
  }
  {
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    ::close(p[0]);
    // This process must not die of the SIGPIPE that the write raises.
    struct sigaction ignore {
    }, old{};
    // With the read end closed, a write raises SIGPIPE, whose default action ends the process.
    // Ignored, it lets the write return EPIPE instead; the old action is put back afterwards for
    // the other tests.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    {
      // The inner block destroys the stream while SIGPIPE is still ignored and p[1] is still open.
      aw::FdOStream out(p[1]);
      out << "listing\n";
      out.flush();
      EXPECT_FALSE(out);
      EXPECT_EQ(out.writeErrno(), EPIPE);
    }
    ::sigaction(SIGPIPE, &old, nullptr);
    ::close(p[1]);
  }
  {
    awtest::TempDir dir;
    aw::UniqueFd file(::open(dir.path("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    {
      aw::FdOStream out(file.get());
      out << "small" << ' ' << std::string(10000, 'y') << '\n';
      out.flush();
      EXPECT_TRUE(out);
      EXPECT_EQ(out.writeErrno(), 0);
    }
    EXPECT_EQ(dir.read("out"), "small " + std::string(10000, 'y') + "\n");
  }
}

}  // namespace
