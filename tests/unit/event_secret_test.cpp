#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include <sys/stat.h>

#include "events/event_secret.hpp"
#include "support/temp_dir.hpp"

namespace {

std::string keyText(const aw::SecretKey& key) {
  return {reinterpret_cast<const char*>(key.bytes().data()), key.size()};
}

TEST(EventSecret, MissingFileIsCreatedPrivateWithHexDigits) {
  awtest::TempDir tmp;
  std::string path = tmp.path("etc/acmewright/hooks/hook.secret");
  ASSERT_TRUE(aw::ensureEventSecretFile("  " + path + "\t"));
  std::string content = tmp.read("etc/acmewright/hooks/hook.secret");
  EXPECT_TRUE(std::regex_match(content, std::regex("[0-9a-f]{64}\n"))) << content;
  EXPECT_EQ(awtest::fileMode(path), 0600);
  EXPECT_EQ(awtest::fileMode(tmp.path("etc/acmewright/hooks")), 0700);
  EXPECT_EQ(awtest::fileMode(tmp.path("etc")), 0700);
  // Nothing but the secret is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path("etc/acmewright/hooks")), {}), 1);

  auto key = aw::readEventSecret(path);
  ASSERT_TRUE(key) << key.error().text();
  EXPECT_EQ(keyText(*key), content.substr(0, 64));

  // An existing file, whatever it holds, is left alone.
  ASSERT_TRUE(aw::ensureEventSecretFile(path));
  EXPECT_EQ(tmp.read("etc/acmewright/hooks/hook.secret"), content);
  tmp.write("other", "not hex at all", 0644);
  ASSERT_TRUE(aw::ensureEventSecretFile(tmp.path("other")));
  EXPECT_EQ(tmp.read("other"), "not hex at all");
  ASSERT_TRUE(aw::ensureEventSecretFile(tmp.path("etc")));  // even a directory

  // Two fresh files differ.
  ASSERT_TRUE(aw::ensureEventSecretFile(tmp.path("second.secret")));
  EXPECT_NE(tmp.read("second.secret"), content);
}

TEST(EventSecret, BlankPathAndUncreatableFiles) {
  awtest::TempDir tmp;
  for (const char* blank : {"", "  ", "\t\n"}) {
    auto r = aw::ensureEventSecretFile(blank);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "event target secret file is empty");
  }
  tmp.write("file", "x");
  auto under = aw::ensureEventSecretFile(tmp.path("file/hook.secret"));
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error().text(), "stat " + tmp.path("file/hook.secret") + ": not a directory");
}

TEST(EventSecret, ConcurrentCreatorsAgreeOnOneSecret) {
  for (int round = 0; round < 20; ++round) {
    awtest::TempDir tmp;
    std::string path = tmp.path("hooks/hook.secret");
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
      threads.emplace_back([&, i] {
        if (!aw::ensureEventSecretFile(path)) return;
        auto key = aw::readEventSecret(path);
        if (key) seen[i] = keyText(*key);
      });
    }
    for (auto& t : threads) t.join();
    std::string content = tmp.read("hooks/hook.secret");
    ASSERT_EQ(content.size(), 65u);
    for (const auto& s : seen) EXPECT_EQ(s, content.substr(0, 64));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path("hooks")), {}), 1);
  }
}

TEST(EventSecret, DoctorCheckOfTheFile) {
  awtest::TempDir tmp;
  aw::EventTarget t;
  t.name = "hook";
  auto problem = [&](const std::string& path) {
    t.secretFile = path;
    return aw::checkEventSecretFile(t).value_or("none");
  };
  tmp.write("private", "secret", 0600);
  tmp.write("group", "secret", 0640);
  tmp.write("world", "secret", 0604);
  EXPECT_EQ(problem(tmp.path("private")), "none");
  EXPECT_EQ(problem(tmp.path("missing")), "none");  // created on first delivery
  EXPECT_EQ(problem(""), "none");
  EXPECT_EQ(problem(tmp.path("group")),
            "event target hook: secret file " + tmp.path("group") + " is readable by group or others (mode 0640)");
  EXPECT_EQ(problem(tmp.path("world")),
            "event target hook: secret file " + tmp.path("world") + " is readable by group or others (mode 0604)");
  EXPECT_EQ(problem(tmp.path("")), "event target hook: secret file " + tmp.path("") + " is not a regular file");
  EXPECT_EQ(problem("/dev/null"), "event target hook: secret file /dev/null is not a regular file");
}

}  // namespace
