#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

extern char** environ;

#include "sys/env.hpp"
#include "sys/env_file.hpp"
#include "support/env_guard.hpp"
#include "support/temp_dir.hpp"

namespace {

// Drops every Q_ variable in one pass (unsetenv per name would scan the
// whole environment each time); the guarded ones are restored by their guard.
void removeBulkVariables() {
  char** out = environ;
  for (char** in = environ; *in; ++in)
    if (!std::string_view(*in).starts_with("Q_")) *out++ = *in;
  *out = nullptr;
}

// An environment file of many lines is read into a map and applied in one
// pass; the result is that of applying the lines one by one. (How long that
// takes is measured by bench/env_file.sh.)
TEST(LoadEnvFile, ManyLinesGiveWhatLineByLineGives) {
  constexpr int kLines = 100000;
  awtest::TempDir dir;
  awtest::EnvGuard env;
  std::string text;
  // Short lines, so that the 100,000 fit in the 1 MiB an environment file may have.
  for (int i = 0; i < kLines; ++i) text += "Q_" + std::to_string(i) + "=" + std::to_string(i % 10) + "\n";
  env.set("Q_7", "kept");  // a non-empty value is never overwritten
  env.set("Q_8", "");      // an empty one is filled
  env.unset("Q_REPEAT");
  text += "Q_REPEAT=\nQ_REPEAT=second\nQ_REPEAT=third\n";  // empty, then the first non-empty wins
  ASSERT_LE(text.size(), aw::kMaxEnvFileBytes);
  dir.write("bulk.env", text, 0600);

  auto r = aw::loadEnvFile(dir.path("bulk.env"));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(aw::lookupEnv("Q_0"), "0");
  EXPECT_EQ(aw::lookupEnv("Q_99999"), "9");
  EXPECT_EQ(aw::lookupEnv("Q_7"), "kept");
  EXPECT_EQ(aw::lookupEnv("Q_8"), "8");
  EXPECT_EQ(aw::lookupEnv("Q_REPEAT"), "second");
  auto all = aw::environmentSnapshot();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& kv) { return kv.first.starts_with("Q_"); }),
            kLines + 1);
  // The environment stays usable by the C library afterwards.
  ASSERT_EQ(::setenv("Q_LATER", "x", 1), 0);
  EXPECT_EQ(aw::lookupEnv("Q_LATER"), "x");
  removeBulkVariables();
}

TEST(LoadEnvFile, ALongLineStopsTheReadingAfterTheLinesBeforeIt) {
  awtest::TempDir dir;
  awtest::EnvGuard env;
  env.unset("AW_BEFORE");
  env.unset("AW_AFTER");
  dir.write("long.env", "AW_BEFORE=1\nAW_LONG=" + std::string(70000, 'x') + "\nAW_AFTER=1\n", 0600);
  auto r = aw::loadEnvFile(dir.path("long.env"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "read " + dir.path("long.env") + ": line 2 is longer than 64 KiB");
  EXPECT_EQ(aw::lookupEnv("AW_BEFORE"), "1");
  EXPECT_EQ(aw::lookupEnv("AW_AFTER"), std::nullopt);
}

// Variables kept apart follow the rule of every other line (a non-empty
// value of the environment wins; an empty one is filled; the first non-empty
// line of a name wins) but end up in the list instead of the environment.
TEST(LoadEnvFile, VariablesKeptApartNeverEnterTheEnvironment) {
  awtest::TempDir dir;
  awtest::EnvGuard env;
  env.unset("AW_APART_NEW");
  env.set("AW_APART_EMPTY", "");
  env.set("AW_APART_SET", "mine");
  env.unset("AW_SHARED");
  dir.write("apart.env",
            "AW_APART_NEW=\nAW_APART_NEW='one'\nAW_APART_NEW=two\nAW_APART_EMPTY=filled\nAW_APART_SET=file\n"
            "AW_SHARED=everyone\n",
            0600);
  aw::EnvVars apart;
  auto r = aw::loadEnvFile(dir.path("apart.env"), {"AW_APART_NEW", "AW_APART_EMPTY", "AW_APART_SET"}, apart);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(apart, (aw::EnvVars{{"AW_APART_NEW", "one"}, {"AW_APART_EMPTY", "filled"}}));
  EXPECT_EQ(aw::lookupEnv("AW_APART_NEW"), std::nullopt);
  EXPECT_EQ(aw::lookupEnv("AW_APART_EMPTY"), "");
  EXPECT_EQ(aw::lookupEnv("AW_APART_SET"), "mine");
  EXPECT_EQ(aw::lookupEnv("AW_SHARED"), "everyone");
}

TEST(ChildEnvironment, TheProcessEnvironmentWithTheExtraVariables) {
  awtest::EnvGuard env;
  env.set("AW_CHILD_A", "a");
  env.set("AW_CHILD_B", "b");
  auto has = [](const std::vector<std::string>& list, const std::string& entry) {
    return std::count(list.begin(), list.end(), entry);
  };
  auto plain = aw::childEnvironment();
  EXPECT_EQ(has(plain, "AW_CHILD_A=a"), 1);
  auto extra = aw::childEnvironment({{"AW_CHILD_B", "replaced"}, {"AW_CHILD_C", "c"}});
  EXPECT_EQ(has(extra, "AW_CHILD_A=a"), 1);
  EXPECT_EQ(has(extra, "AW_CHILD_B=b"), 0);
  EXPECT_EQ(has(extra, "AW_CHILD_B=replaced"), 1);
  EXPECT_EQ(has(extra, "AW_CHILD_C=c"), 1);
  EXPECT_EQ(aw::lookupEnv("AW_CHILD_C"), std::nullopt);
}

}  // namespace
