/*
 * Checks the cleaning of absolute paths, the joining of relative ones to a base, and the test
 * whether a path lies within a directory.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/paths.hpp"

namespace {

// A .. at the root stays there, and only the exact names . and .. are special: ... and ..c are
// kept.
TEST(NormalizeAbsolutePath, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  std::vector<Case> cases{
      {"/", "/"},
      {"//", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"/a/", "/a"},
      {"/a//b", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../../..", "/"},
      {"/a b/c d/", "/a b/c d"},
      {"/a/...", "/a/..."},
      {"/a/.b/..c", "/a/.b/..c"},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::normalizeAbsolutePath(c.in), c.out) << c.in;
}

TEST(AbsolutePath, RelativeOnesJoinTheBase) {
  EXPECT_EQ(aw::absolutePath("/x/y", "/base"), "/x/y");
  EXPECT_EQ(aw::absolutePath("x/y", "/base"), "/base/x/y");
  EXPECT_EQ(aw::absolutePath("x", "/base/"), "/base/x");
  // An empty path gives the base with a slash added.
  EXPECT_EQ(aw::absolutePath("", "/base"), "/base/");
}

// A shared prefix is not enough: /var/logs is outside /var/log because the match must end at a
// path separator.
TEST(PathWithin, Table) {
  struct Case {
    std::string path;
    std::string dir;
    bool within;
  };
  std::vector<Case> cases{
      {"/var/log", "/var/log", true},
      {"/var/log/x", "/var/log", true},
      {"/var/logs", "/var/log", false},
      {"/var", "/var/log", false},
      {"/run/lock/a", "/run", true},
      {"/x", "/", true},
      {"/", "/", true},
      {"/runner", "/run", false},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::pathWithin(c.path, c.dir), c.within) << c.path << " in " << c.dir;
}

}  // namespace
