/*
 * Exercises the functions that create, read and check an event target's secret file, with real
 * files in a temporary directory. Creation writes a fresh key only where nothing exists at the
 * path, reading returns the key text or an error, and the check words its finding for one target.
 * Reading and checking judge symbolic links, owners and permission bits, so the cases set the
 * exact modes they need. Cases that need a file of another user run only as root, because changing
 * the owner needs that privilege.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "events/event_secret.hpp"
#include "support/temp_dir.hpp"

namespace {

// The length is passed explicitly because the key is raw bytes, which need not end in a null.
std::string keyText(const aw::SecretKey& key) {
  return {reinterpret_cast<const char*>(key.bytes().data()), key.size()};
}

TEST(EventSecret, MissingFileIsCreatedPrivateWithHexDigits) {
  awtest::TempDir tmp;
  std::string path = tmp.path("etc/acmewright/hooks/hook.secret");
  // The blanks around the path must be trimmed, or the file would be made under a different name.
  // None of the parent directories exists yet, so creation has to make them too.
  ASSERT_TRUE(aw::ensureEventSecretFile("  " + path + "\t"));
  std::string content = tmp.read("etc/acmewright/hooks/hook.secret");
  EXPECT_TRUE(std::regex_match(content, std::regex("[0-9a-f]{64}\n"))) << content;
  EXPECT_EQ(awtest::fileMode(path), 0600);
  EXPECT_EQ(awtest::fileMode(tmp.path("etc/acmewright/hooks")), 0700);
  // The outermost new directory is checked as well as the innermost, since a mode applied only to
  // the last level would leave the upper ones open.
  EXPECT_EQ(awtest::fileMode(tmp.path("etc")), 0700);
  // Nothing but the secret is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path("etc/acmewright/hooks")), {}), 1);

  auto key = aw::readEventSecret(path);
  ASSERT_TRUE(key) << key.error().text();
  // The key is the 64 digits as text, not the 32 bytes they would decode to, and the final newline
  // is not part of it.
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
  // The parent here is a regular file, so stat fails with "not a directory". Only a path that is
  // plainly missing leads to creation; this failure is returned.
  auto under = aw::ensureEventSecretFile(tmp.path("file/hook.secret"));
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error().text(), "stat " + tmp.path("file/hook.secret") + ": not a directory");
}

// Eight threads race to create the same file, in 20 rounds with a fresh directory each. A thread
// whose creation or read fails leaves its slot empty, so the comparison at the end catches errors
// as well as differing keys.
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
        // Each thread writes only its own element and the vector is never resized, so no lock is
        // needed; the joins come before the slots are read.
        if (key) seen[i] = keyText(*key);
      });
    }
    for (auto& t : threads) t.join();
    std::string content = tmp.read("hooks/hook.secret");
    ASSERT_EQ(content.size(), 65u);
    for (const auto& s : seen) EXPECT_EQ(s, content.substr(0, 64));
    // A creator that lost the race must not leave a file of its own behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path("hooks")), {}), 1);
  }
}

TEST(EventSecret, DoctorCheckOfTheFile) {
  awtest::TempDir tmp;
  aw::EventTarget t;
  t.name = "hook";
  // Turns "no problem" into the text "none", so that every outcome can be compared as a string.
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
  // The device is normally open to everyone, yet the message is about its type: the kind of file
  // is judged before the mode.
  EXPECT_EQ(problem("/dev/null"), "event target hook: secret file /dev/null is not a regular file");
}

// A key that someone else could have chosen or read is refused, naming the
// file; what was refused before keeps its text and is not called unsafe.
TEST(EventSecret, ReadRefusesAFileThatIsNotPrivateToThisUser) {
  awtest::TempDir tmp;
  const std::string key(64, 'k');
  tmp.write("private", key + "\n", 0600);
  ASSERT_EQ(::symlink(tmp.path("private").c_str(), tmp.path("link").c_str()), 0);
  ASSERT_EQ(::symlink(tmp.path("nothing").c_str(), tmp.path("dangling").c_str()), 0);
  tmp.write("group-writable", key, 0620);
  tmp.write("world-readable", key, 0604);
  tmp.write("foreign", key, 0600);
  // Without root the file "foreign" keeps this user as owner, so its case is added to the table
  // only for root.
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(tmp.path("foreign").c_str(), 65534, 65534), 0);
  }
  // Nobody ever writes to this pipe. An ordinary blocking open for reading would wait forever, so
  // the reader must not block and has to report an empty file.
  ASSERT_EQ(::mkfifo(tmp.path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;  // empty: the key is read
    bool unsafe;
  };
  // The directory, the pipe and the devices expect ordinary read errors and not the unsafe kind.
  // /dev/zero never ends, so only the size limit can stop that read.
  std::vector<Case> cases{
      {tmp.path("private"), "", false},
      {tmp.path("link"), tmp.path("link") + ": file is a symbolic link", true},
      {tmp.path("dangling"), tmp.path("dangling") + ": file is a symbolic link", true},
      {tmp.path("group-writable"), tmp.path("group-writable") + ": file is writable by group or others (mode 0620)",
       true},
      {tmp.path("world-readable"), tmp.path("world-readable") + ": file is readable by group or others (mode 0604)",
       true},
      {tmp.path(), "read " + tmp.path() + ": is a directory", false},
      {tmp.path("fifo"), tmp.path("fifo") + ": file holds no secret", false},
      {"/dev/zero", "/dev/zero: file is larger than 65536 bytes", false},
      {tmp.path("nothing"), "open " + tmp.path("nothing") + ": no such file or directory", false},
  };
  if (root)
    cases.push_back({tmp.path("foreign"), tmp.path("foreign") + ": file is owned by another user (uid 65534)", true});
  for (const auto& c : cases) {
    auto r = aw::readEventSecret(c.path);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.path << ": " << r.error().text();
      EXPECT_EQ(keyText(*r), key);
      continue;
    }
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.error);
    // Checked in both directions: an ordinary failure that carried the unsafe kind would fail here
    // too.
    EXPECT_EQ(r.error().is(aw::ErrUnsafeEventSecret), c.unsafe) << c.path;
  }
  // A link is an existing file to the creator: nothing is made behind it.
  ASSERT_TRUE(aw::ensureEventSecretFile(tmp.path("dangling")));
  EXPECT_FALSE(std::filesystem::exists(tmp.path("nothing")));
}

TEST(EventSecret, DoctorCheckNamesLinksForeignOwnersAndWritableFiles) {
  awtest::TempDir tmp;
  aw::EventTarget t;
  t.name = "hook";
  auto problem = [&](const std::string& path) {
    t.secretFile = path;
    return aw::checkEventSecretFile(t).value_or("none");
  };
  tmp.write("private", "secret", 0600);
  ASSERT_EQ(::symlink(tmp.path("private").c_str(), tmp.path("link").c_str()), 0);
  // Mode 0666 grants reading as well as writing; the message names writing, so that bit has
  // precedence.
  tmp.write("writable", "secret", 0666);
  EXPECT_EQ(problem(tmp.path("link")), "event target hook: secret file " + tmp.path("link") + " is a symbolic link");
  EXPECT_EQ(problem(tmp.path("writable")),
            "event target hook: secret file " + tmp.path("writable") + " is writable by group or others (mode 0666)");
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(tmp.path("private").c_str(), 65534, 65534), 0);
  EXPECT_EQ(problem(tmp.path("private")),
            "event target hook: secret file " + tmp.path("private") + " is owned by another user (uid 65534)");
}

}  // namespace
