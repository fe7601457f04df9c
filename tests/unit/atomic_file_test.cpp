#include <gtest/gtest.h>

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace {

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(AtomicFile, CommitReplacesTheFileWholeWithTheAskedMode) {
  awtest::TempDir dir;
  dir.write("d/unit", "old", 0600);
  auto f = aw::AtomicFile::create(dir.path("d/unit"), 0644);
  ASSERT_TRUE(f) << f.error().text();
  ASSERT_TRUE(f->write("new "));
  ASSERT_TRUE(f->write("content"));
  // Until the commit the old content is all a reader can see.
  EXPECT_EQ(dir.read("d/unit"), "old");
  ASSERT_TRUE(f->commit());
  EXPECT_EQ(dir.read("d/unit"), "new content");
  EXPECT_EQ(modeOf(dir.path("d/unit")), 0644u);
  EXPECT_EQ(names(dir.path("d")), std::vector<std::string>{"unit"});
  EXPECT_FALSE(f->write("late"));
}

TEST(AtomicFile, DroppedWithoutCommitLeavesNothingBehind) {
  awtest::TempDir dir;
  dir.write("d/keep", "kept", 0600);
  {
    auto f = aw::AtomicFile::create(dir.path("d/keep"), 0600);
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("half"));
  }
  EXPECT_EQ(dir.read("d/keep"), "kept");
  EXPECT_EQ(names(dir.path("d")), std::vector<std::string>{"keep"});
}

TEST(AtomicFile, CommitIfAbsentKeepsAFileThatIsAlreadyThere) {
  awtest::TempDir dir;
  dir.write("d/key", "first", 0600);
  auto f = aw::AtomicFile::create(dir.path("d/key"), 0600);
  ASSERT_TRUE(f);
  ASSERT_TRUE(f->write("second"));
  auto linked = f->commitIfAbsent();
  ASSERT_TRUE(linked) << linked.error().text();
  EXPECT_FALSE(*linked);
  f = aw::AtomicFile::create(dir.path("d/new"), 0600);
  ASSERT_TRUE(f->write("fresh"));
  EXPECT_TRUE(*f->commitIfAbsent());
  EXPECT_EQ(dir.read("d/key"), "first");
  EXPECT_EQ(dir.read("d/new"), "fresh");
  EXPECT_EQ(names(dir.path("d")), (std::vector<std::string>{"key", "new"}));
}

TEST(AtomicFile, AMissingDirectoryIsAnErrorNamingTheTemporaryFile) {
  awtest::TempDir dir;
  auto f = aw::AtomicFile::create(dir.path("absent/unit"), 0644);
  ASSERT_FALSE(f);
  EXPECT_NE(f.error().text().find("create " + dir.path("absent/.unit.")), std::string::npos) << f.error().text();
}

}  // namespace

namespace {

// What a writer killed before its commit left behind goes once it is older
// than the given age; a young one may belong to a writer still at work.
TEST(AtomicFile, StaleTemporariesOfTheFileAreRemoved) {
  awtest::TempDir dir;
  const std::string target = dir.path("secret.key");
  auto age = [&](const std::string& rel, time_t seconds) {
    struct timespec t[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path(rel).c_str(), t, AT_SYMLINK_NOFOLLOW), 0) << rel;
  };
  for (const char* rel : {".secret.key.Ab12Cd", ".secret.key.Zz99Yy", ".secret.key.toolong", ".secret.key.Ab-2Cd",
                          ".other.key.Ab12Cd", "secret.key"})
    dir.write(rel, "x", 0600);
  std::filesystem::create_directories(dir.path(".secret.key.Dir123"));
  std::filesystem::create_symlink(dir.path("secret.key"), dir.path(".secret.key.Lnk123"));
  for (const char* rel : {".secret.key.Ab12Cd", ".secret.key.toolong", ".secret.key.Ab-2Cd", ".other.key.Ab12Cd",
                          ".secret.key.Dir123", "secret.key"})
    age(rel, 120);
  age(".secret.key.Lnk123", 120);
  age(".secret.key.Zz99Yy", 10);

  ASSERT_TRUE(aw::removeStaleTemporaries(target, std::chrono::seconds(60)));
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{".other.key.Ab12Cd", ".secret.key.Ab-2Cd",
                                                         ".secret.key.Dir123", ".secret.key.Lnk123",
                                                         ".secret.key.Zz99Yy", ".secret.key.toolong", "secret.key"}));
  EXPECT_TRUE(aw::removeStaleTemporaries(dir.path("missing/secret.key"), std::chrono::seconds(60)));
}

}  // namespace
