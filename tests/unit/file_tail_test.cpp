/*
 * Compares the tail readers with a plain model that holds the whole text in memory. wholeFileTail
 * cuts the expected lines and cutLines shortens them, while the tests write the same text to a
 * file in a TempDir and expect equal bytes back for several counts and limits. Many texts are
 * sized around 64 KiB, so that line feeds and long lines meet a multiple of it. Further tests pin
 * the error texts for paths that are not regular files and the choice of lines by a predicate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "base/file_tail.hpp"
#include "support/temp_dir.hpp"

namespace {

using awtest::TempDir;

// The last `count` lines cut from the whole text in memory.
std::string wholeFileTail(const std::string& text, size_t count) {
  // Line ends at the very end do not count as lines, in whatever mix: "a\nb\nc\r\n\r\n" becomes
  // "a\nb\nc". A text of line ends alone gives an empty string, without the line feed appended
  // below.
  size_t last = text.find_last_not_of("\r\n");
  if (last == std::string::npos) return "";
  std::string t = text.substr(0, last + 1);
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i] == '\n') starts.push_back(i + 1);
  // This test must come before the subtraction below, which would wrap around for a count above
  // the number of lines. A count of 0 asks for the whole text.
  if (count == 0 || starts.size() <= count) return t + "\n";
  // For "a\nb\nc" the starts are 0, 2 and 4; a count of 2 picks starts[1] = 2 and gives "b\nc\n".
  return t.substr(starts[starts.size() - count]) + "\n";
}

std::string lines(size_t n, size_t width) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += std::to_string(i) + ":" + std::string(width, 'x') + "\n";
  return out;
}

TEST(ReadLastLines, SameAsCuttingTheWholeFile) {
  const size_t chunk = 64 * 1024;
  struct Case {
    std::string what;
    std::string text;
  };
  std::vector<Case> cases{
      {"empty", ""},
      {"only line ends", "\r\n\n\r\r\n"},
      {"one line without end", "abc"},
      {"three lines with two CRLF pairs", "a\nb\nc\r\n\r\n"},
      {"carriage returns inside stay", "a\rb\nc\r\rd\n"},
      {"blank lines inside", "a\n\n\nb\n"},
      {"leading line feeds", "\n\na\nb"},
      {"500 lines", lines(500, 10)},
      {"lines across chunk borders", lines(20000, 37)},
      {"one line longer than a chunk", "first\n" + std::string(3 * chunk + 5, 'y') + "\nlast\n"},
      {"line ends longer than a chunk", "a\nb" + std::string(2 * chunk + 3, '\n')},
      {"line feed exactly on a chunk border", std::string(chunk - 1, 'z') + "\n" + std::string(chunk, 'w')},
  };
  TempDir tmp;
  for (const auto& c : cases) {
    tmp.write("log", c.text);
    // 200 is less than the lines of the two long listings, and 100000 is more than any of the
    // texts has.
    for (size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{200}, size_t{100000}}) {
      auto r = aw::readLastLines(tmp.path("log"), count);
      ASSERT_TRUE(r) << c.what << ": " << r.error().text();
      EXPECT_EQ(*r, wholeFileTail(c.text, count)) << c.what << ", count " << count;
    }
  }
}

// `tail` (lines each ended by a line feed) with every line longer than `max` cut to `max` bytes and `marker`.
std::string cutLines(const std::string& tail, size_t max, const std::string& marker) {
  std::string out;
  for (size_t pos = 0; pos < tail.size();) {
    // Relies on each line ending in a line feed, as wholeFileTail gives it. Without one, feed
    // would be npos, feed + 1 would wrap to 0 and the loop would start over.
    size_t feed = tail.find('\n', pos);
    std::string line = tail.substr(pos, feed - pos);
    // The marker comes on top of the limit, and a line of exactly max bytes stays whole: with a
    // limit of 5 "bcdef" is kept, with 1 it becomes "b [cut]".
    out += line.size() > max ? line.substr(0, max) + marker : line;
    out += '\n';
    pos = feed + 1;
  }
  return out;
}

TEST(ReadLastLines, LongLinesAreCutToTheLimit) {
  const size_t chunk = 64 * 1024;
  const std::string marker = " [cut]";
  std::vector<std::string> texts{
      "",
      "abc",
      "a\r\nbcdef\r\n\r\n",
      "first\n" + std::string(3 * chunk + 5, 'y') + "\nlast\n",
      "first\n" + std::string(chunk, 'x') + "\n" + std::string(chunk + 1, 'y') + "\n" + std::string(chunk - 1, 'z'),
      std::string(2 * chunk, 'w') + std::string(chunk, '\n'),
      lines(20000, 37),
  };
  TempDir tmp;
  for (size_t t = 0; t < texts.size(); ++t) {
    tmp.write("log", texts[t]);
    for (size_t max : {size_t{1}, size_t{5}, chunk - 1, chunk, chunk + 1}) {
      for (size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{200}}) {
        auto r = aw::readLastLines(tmp.path("log"), count, {max, marker});
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(*r, cutLines(wholeFileTail(texts[t], count), max, marker))
            << "text " << t << ", limit " << max << ", count " << count;
      }
    }
  }
}

TEST(ReadLastLines, RefusesWhatIsNotARegularFile) {
  TempDir tmp;
  // A plain open for reading waits on a FIFO without a writer, so a reader that did not guard
  // against it would hang here.
  ASSERT_EQ(::mkfifo(tmp.path("fifo").c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;
  };
  std::vector<Case> cases{
      {tmp.path("fifo"), "read " + tmp.path("fifo") + ": not a regular file"},
      {"/dev/zero", "read /dev/zero: not a regular file"},
      {tmp.path(), "read " + tmp.path() + ": not a regular file"},
      {tmp.path("missing"), "open " + tmp.path("missing") + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = aw::readLastLines(c.path, 200);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(ReadLastLinesWhere, KeepsTheLastMatchingLinesCut) {
  TempDir tmp;
  std::string text;
  // Multiples of 3 from 0 to 4998 are kept, which makes 1667 "keep" lines; two more follow below,
  // the last without a line feed.
  for (int i = 0; i < 5000; ++i) text += (i % 3 == 0 ? "keep " : "drop ") + std::to_string(i) + "\n";
  text += "keep " + std::string(100, 'x') + "\n" + "keep last, no line feed";
  tmp.write("log", text);
  auto keep = [](std::string_view line) { return line.starts_with("keep"); };
  struct Case {
    size_t count;
    aw::LineLimit limit;
    std::string want;
  };
  // The count covers matching lines only: "drop 4999" lies between the first two lines of the
  // second case and takes no place. "keep 4998" has 9 bytes and fits the limit of 10.
  const std::vector<Case> cases{
      {2, {}, "keep " + std::string(100, 'x') + "\nkeep last, no line feed\n"},
      {3, {10, "[cut]"}, "keep 4998\nkeep xxxxx[cut]\nkeep last,[cut]\n"},
  };
  for (const auto& c : cases) {
    auto r = aw::readLastLinesWhere(tmp.path("log"), c.count, c.limit, keep);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, c.want);
  }
  auto all = aw::readLastLinesWhere(tmp.path("log"), 0, {}, keep);
  ASSERT_TRUE(all);
  EXPECT_EQ(std::count(all->begin(), all->end(), '\n'), 1667 + 2);
  auto none = aw::readLastLinesWhere(tmp.path("log"), 5, {}, [](std::string_view) { return false; });
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  auto fifo = aw::readLastLinesWhere("/dev/zero", 5, {}, keep);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().text(), "read /dev/zero: not a regular file");
}

}  // namespace
