/*
 * Tests that loadOrCreateSecretKey returns the key stored at a path and creates one when none
 * exists. The cases cover file and directory modes, wrong sizes, names that are not readable
 * files, a write that fails half-way and several threads creating the key at once. After creation
 * and failure they also list the directory, so that no partial or temporary file goes unnoticed.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include "store/secret_key.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> keyBytes(const aw::SecretKey& k) { return {k.bytes().begin(), k.bytes().end()}; }

// Sorted because directory_iterator returns names in no fixed order, which would make comparisons
// with a list unreliable.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Restores the process umask when dropped.
class UmaskGuard {
public:
  // umask returns the previous mask, which is kept for the destructor. The mask belongs to the
  // whole process, so other threads are affected while a guard lives.
  explicit UmaskGuard(mode_t m) : m_old(::umask(m)) {}
  ~UmaskGuard() { ::umask(m_old); }

private:
  mode_t m_old;
};

TEST(SecretKeyFile, CreatedOnceWithPrivateModesAndReadBack) {
  awtest::TempDir dir;
  std::string path = dir.path("etc/acmewright/secret.key");
  std::vector<unsigned char> first;
  {
    // Modes must not depend on the umask: even one that clears everything.
    UmaskGuard umask(0777);
    auto key = aw::loadOrCreateSecretKey(path);
    ASSERT_TRUE(key) << key.error().text();
    first = keyBytes(*key);
  }
  EXPECT_EQ(first.size(), 32u);
  EXPECT_EQ(awtest::fileMode(path), 0600);
  EXPECT_EQ(awtest::fileMode(dir.path("etc/acmewright")), 0700);
  EXPECT_EQ(awtest::fileMode(dir.path("etc")), 0700);
  // The file holds the raw 32 bytes, with no encoding and no newline.
  EXPECT_EQ(dir.read("etc/acmewright/secret.key"), std::string(first.begin(), first.end()));
  EXPECT_EQ(entries(dir.path("etc/acmewright")), std::vector<std::string>{"secret.key"});

  auto again = aw::loadOrCreateSecretKey(path);
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(keyBytes(*again), first);
}

TEST(SecretKeyFile, RefusesEveryOtherSizeAndBlankPaths) {
  awtest::TempDir dir;
  // The sizes lie on both sides of 32 and include 0: an empty file counts as damaged, not as
  // missing, so no new key is put in its place.
  for (size_t size : {0u, 31u, 33u, 4096u}) {
    std::string content(size, 'k');
    dir.write("secret.key", content, 0600);
    auto key = aw::loadOrCreateSecretKey(dir.path("secret.key"));
    ASSERT_FALSE(key) << size;
    EXPECT_EQ(key.error().text(), "secret key file " + dir.path("secret.key") + " must contain exactly 32 bytes");
    EXPECT_EQ(dir.read("secret.key"), content) << "a damaged key file is never rewritten";
  }
  for (const char* blank : {"", "  \t"}) {
    auto key = aw::loadOrCreateSecretKey(blank);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text(), "missing secret key file path");
  }
}

TEST(SecretKeyFile, ANameThatIsNoReadableFileEndsWithAnError) {
  awtest::TempDir dir;
  // The link's name exists but its target does not. Neither a read nor a fresh creation can
  // succeed, so the call has to end with an error, and it must not create the target through the
  // link.
  fs::create_symlink(dir.path("nowhere/target"), dir.path("dangling.key"));
  auto dangling = aw::loadOrCreateSecretKey(dir.path("dangling.key"));
  ASSERT_FALSE(dangling);
  EXPECT_EQ(dangling.error().text(),
            "secret key file " + dir.path("dangling.key") + " exists but cannot be read as a file");
  EXPECT_FALSE(fs::exists(dir.path("nowhere/target")));

  fs::create_directories(dir.path("dir.key"));
  auto directory = aw::loadOrCreateSecretKey(dir.path("dir.key"));
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().text(), "read " + dir.path("dir.key") + ": is a directory");

  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"dangling.key", "dir.key"})) << "no staging file left";
}

TEST(SecretKeyFile, AFailedWriteLeavesNoKeyFile) {
  awtest::TempDir dir;
  std::string path = dir.path("keys/secret.key");
  // Declared outside the block so that the result can be checked after the limit and the signal
  // action are restored; it starts as an error, to be replaced by the call.
  aw::Result<aw::SecretKey> key = aw::fail("not run");
  {
    // A file size limit below 32 bytes makes the key write fail part-way.
    struct sigaction ign {
    }, oldAction{};
    // By default SIGXFSZ ends the process when a write passes the limit. Once it is ignored, the
    // write returns an error that the code under test can report.
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ign, &oldAction);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    small.rlim_cur = 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    key = aw::loadOrCreateSecretKey(path);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &oldAction, nullptr);
  }
  ASSERT_FALSE(key);
  EXPECT_TRUE(key.error().text().starts_with("write ")) << key.error().text();
  // The directory made for the key may stay, but it must be empty. A partial file would be refused
  // for its size on the next call, and the retry below could not succeed.
  EXPECT_TRUE(entries(dir.path("keys")).empty());

  auto later = aw::loadOrCreateSecretKey(path);
  ASSERT_TRUE(later) << later.error().text();
  EXPECT_EQ(later->size(), 32u);
}

TEST(SecretKeyFile, SimultaneousCreatorsAllUseTheOneKey) {
  constexpr int kThreads = 8;
  // Each round uses a new directory, so that creation is contested five times.
  for (int round = 0; round < 5; ++round) {
    awtest::TempDir dir;
    std::string path = dir.path("secret/secret.key");
    std::barrier start(kThreads);
    std::vector<std::vector<unsigned char>> got(kThreads);
    std::vector<std::string> errors(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        // The barrier holds the threads until all eight are ready, so that their calls overlap.
        // Each thread writes only its own slot in the vectors, so no lock is needed, and the slots
        // are read after the joins.
        start.arrive_and_wait();
        auto key = aw::loadOrCreateSecretKey(path);
        if (key) got[static_cast<size_t>(i)] = keyBytes(*key);
        else errors[static_cast<size_t>(i)] = key.error().text();
      });
    }
    for (auto& t : threads) t.join();
    std::string onDisk = dir.read("secret/secret.key");
    ASSERT_EQ(onDisk.size(), 32u);
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_EQ(errors[static_cast<size_t>(i)], "");
      // A thread that loses the race must return the key that reached the disk, not the one it
      // generated; otherwise data encrypted with its key could not be read later.
      EXPECT_EQ(std::string(got[static_cast<size_t>(i)].begin(), got[static_cast<size_t>(i)].end()), onDisk);
    }
    EXPECT_EQ(entries(dir.path("secret")), std::vector<std::string>{"secret.key"});
  }
}

}  // namespace
