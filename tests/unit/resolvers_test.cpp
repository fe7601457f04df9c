/*
 * Checks how the DNS resolvers for a job are chosen: from the configured list, or by asking dig
 * for the zone's name servers, with a fixed public list as the last resort. The small text helpers
 * are tested first, then discovery, then the job-level choice that puts them together. Discovery
 * runs against a fake dig put on PATH, whose answers come from a table and whose call log shows
 * which questions were asked and in what order. PATH belongs to the whole process, so a fake must
 * live as long as the lookups it serves.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "sys/env.hpp"
#include "run/resolvers.hpp"
#include "support/temp_dir.hpp"

namespace {

// An empty list gives "", which is what the cases expecting no search domain compare with.
std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// PATH holds only a fake dig answering from `table` ("ARGS|ANSWER" lines,
// "\n" in ANSWER for line breaks; anything else fails), or no dig at all.
// Each call is recorded. No test ever reaches a real resolver.
class FakeDig {
public:
  // The old PATH is read in the initializer list, before the body replaces it. The script must
  // make do with the shell's own echo, read and printf: with PATH holding just this bin directory,
  // a tool such as grep would not be found. It matches a line by its whole argument text up to the
  // "|", and a question without a line exits with 9.
  explicit FakeDig(bool installed = true) : m_oldPath(aw::lookupEnv("PATH")) {
    m_dir.write("bin/.keep", "");
    m_dir.write("dig.table", "");
    if (installed)
      m_dir.write("bin/dig",
                  "#!/bin/sh\n"
                  "echo \"$*\" >> '" +
                      m_dir.path("dig.calls") +
                      "'\n"
                      "while IFS= read -r line; do\n"
                      "  case \"$line\" in \"$*|\"*) printf '%b\\n' \"${line#*|}\"; exit 0;; esac\n"
                      "done < '" +
                      m_dir.path("dig.table") +
                      "'\n"
                      "echo 'no answer' >&2\n"
                      "exit 9\n",
                  0755);
    ::setenv("PATH", m_dir.path("bin").c_str(), 1);
  }
  // Runs before the members are destroyed, so PATH is back before the directory it pointed to
  // goes. A PATH that was not set is unset again, not left empty.
  ~FakeDig() {
    if (m_oldPath) ::setenv("PATH", m_oldPath->c_str(), 1);
    else ::unsetenv("PATH");
  }
  // A copy would put the old PATH back when it died, while the first object was still in use.
  FakeDig(const FakeDig&) = delete;
  FakeDig& operator=(const FakeDig&) = delete;

  void answers(const std::string& table) const { m_dir.write("dig.table", table); }
  [[nodiscard]] std::string calls() const { return m_dir.read("dig.calls"); }

private:
  awtest::TempDir m_dir;
  std::optional<std::string> m_oldPath;
};

// The log of one name that no server answers: six questions, in the order of the public list.
const std::string kAllServersNS =
    "+short +time=2 +tries=2 NS shop.a.b @8.8.8.8\n+short +time=2 +tries=2 NS shop.a.b @8.8.4.4\n"
    "+short +time=2 +tries=2 NS shop.a.b @1.1.1.1\n+short +time=2 +tries=2 NS shop.a.b @1.0.0.1\n"
    "+short +time=2 +tries=2 NS shop.a.b @208.67.222.222\n+short +time=2 +tries=2 NS shop.a.b @208.67.220.220\n";

TEST(BaseDomain, TrimsWildcardAndTrailingDot) {
  EXPECT_EQ(*aw::baseDomain("*.shop.a.b"), "shop.a.b");
  EXPECT_EQ(*aw::baseDomain("  a.b \t"), "a.b");
  EXPECT_EQ(*aw::baseDomain("a.b."), "a.b");
  auto bad = aw::baseDomain(" a ");
  ASSERT_FALSE(bad);
  // The error quotes the input with its blanks, not the trimmed form.
  EXPECT_EQ(bad.error().text(), "invalid apex domain \" a \"");
  // Without the wildcard a single label is left, which is refused just like "a".
  EXPECT_FALSE(aw::baseDomain("*.a"));
}

TEST(NsSearchDomains, SuffixesOfTwoOrMoreLabelsLongestFirst) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"x.shop.a.b", "x.shop.a.b shop.a.b a.b"},
      {"a.b", "a.b"},
      {".a.b.", "a.b"},
      {" A.b ", "A.b"},
      {"a", ""},
      {"", ""},
  };
  // Blanks and outer dots are dropped but letter case is kept, as " A.b " shows. The last label
  // alone is never a candidate, so "a" gives nothing to search.
  for (const auto& c : cases) EXPECT_EQ(joined(aw::nsSearchDomains(c.name)), c.want) << c.name;
}

TEST(ResolverHosts, HostPartOfEachEntry) {
  // An IPv6 address without brackets is ambiguous: the ":53" at the end of "2001:db8::1:53" is
  // taken as a port, while "::1" stays whole.
  EXPECT_EQ(
      joined(aw::resolverHosts({"8.8.8.8:53", "[2001:db8::1]:53", "ns1.a.b:5353", "ns1.a.b", "2001:db8::1:53", "::1"})),
      "8.8.8.8 2001:db8::1 ns1.a.b ns1.a.b 2001:db8::1 ::1");
}

TEST(DedupeAndSort, NormalisesDropsRepeatsAndSorts) {
  // The port is added before repeats are dropped, otherwise "a:53" and "a" would both stay.
  EXPECT_EQ(joined(aw::dedupeAndSort({"b", "a:53", "a"})), "a:53 b:53");
  EXPECT_EQ(joined(aw::dedupeAndSort({"b:53", " a ", "b:53"})), "a:53 b:53");
}

TEST(DiscoverResolvers, NameServersOfTheFirstZoneThatHasAny) {
  FakeDig dig;
  dig.answers(
      "+short +time=2 +tries=2 NS a.b @8.8.8.8|NS2.A.B.\\nns1.a.b.\\n192.0.2.77\\nns1.a.b\n"
      "+short +time=2 +tries=2 A ns1.a.b @8.8.8.8|192.0.2.20\\nns1-alias.a.b.\\n2001:db8::5\n"
      "+short +time=2 +tries=2 A ns2.a.b @8.8.4.4|::ffff:192.0.2.10\\n192.0.2.20\n");
  EXPECT_EQ(joined(aw::discoverResolvers("shop.a.b")), "192.0.2.10:53 192.0.2.20:53");
  // The first candidate is asked at all six servers; the names are asked in
  // sorted order until a server answers.
  EXPECT_EQ(dig.calls(),
            kAllServersNS +
                "+short +time=2 +tries=2 NS a.b @8.8.8.8\n+short +time=2 +tries=2 A ns1.a.b @8.8.8.8\n"
                "+short +time=2 +tries=2 A ns2.a.b @8.8.8.8\n+short +time=2 +tries=2 A ns2.a.b @8.8.4.4\n");
}

TEST(DiscoverResolvers, NameServerNamesWhenNoAddressComes) {
  FakeDig dig;
  // The fourth server answers for the first candidate, so a.b is not needed. The A questions for
  // both names fail, and the names themselves become the resolvers.
  dig.answers("+short +time=2 +tries=2 NS shop.a.b @1.0.0.1|ns2.a.b.\\nns1.a.b.\n");
  EXPECT_EQ(joined(aw::discoverResolvers("shop.a.b")), "ns1.a.b:53 ns2.a.b:53");
}

TEST(DiscoverResolvers, PublicResolversWhenNothingAnswersOrDigIsMissing) {
  const std::string sortedPublic = "1.0.0.1:53 1.1.1.1:53 208.67.220.220:53 208.67.222.222:53 8.8.4.4:53 8.8.8.8:53";
  {
    FakeDig dig;
    auto got = aw::discoverResolvers("shop.a.b");
    EXPECT_EQ(got, aw::publicResolvers());
    EXPECT_EQ(joined(aw::dedupeAndSort(got)), sortedPublic);
    EXPECT_EQ(dig.calls(),
              kAllServersNS +
                  "+short +time=2 +tries=2 NS a.b @8.8.8.8\n+short +time=2 +tries=2 NS a.b @8.8.4.4\n"
                  "+short +time=2 +tries=2 NS a.b @1.1.1.1\n+short +time=2 +tries=2 NS a.b @1.0.0.1\n"
                  "+short +time=2 +tries=2 NS a.b @208.67.222.222\n+short +time=2 +tries=2 NS a.b @208.67.220.220\n");
  }
  {
    FakeDig none(false);
    EXPECT_EQ(joined(aw::discoverResolvers("shop.a.b")),
              "8.8.8.8:53 8.8.4.4:53 1.1.1.1:53 1.0.0.1:53 208.67.222.222:53 208.67.220.220:53");
  }
}

TEST(ResolversForJob, ConfiguredBlankAndDiscovered) {
  FakeDig dig;
  dig.answers(
      "+short +time=2 +tries=2 NS a.b @8.8.8.8|ns1.a.b.\n+short +time=2 +tries=2 A ns1.a.b @8.8.8.8|192.0.2.1\n");
  struct Case {
    const char* name;
    std::vector<std::string> configured;
    const char* firstDomain;
    const char* want;
    bool discovers;
  } cases[] = {
      {.name = "configured, one blank",
       .configured = {" ", "ns1.a.b"},
       .firstDomain = "*.a.b",
       .want = "ns1.a.b:53",
       .discovers = false},
      {.name = "configured, repeated and unsorted",
       .configured = {"b:53", "a", "b:53"},
       .firstDomain = "a.b",
       .want = "a:53 b:53",
       .discovers = false},
      {.name = "only blanks: discovered",
       .configured = {"", "  "},
       .firstDomain = "*.a.b",
       .want = "192.0.2.1:53",
       .discovers = true},
      {.name = "none: discovered", .configured = {}, .firstDomain = "a.b", .want = "192.0.2.1:53", .discovers = true},
  };
  for (const auto& c : cases) {
    // The log grows over the cases, so a lookup shows as a change since this point, not as a log
    // that is not empty.
    std::string before = dig.calls();
    auto got = aw::resolversForJob(c.configured, c.firstDomain);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(joined(*got), c.want) << c.name;
    EXPECT_EQ(dig.calls() != before, c.discovers) << c.name;
  }
  auto bad = aw::resolversForJob({}, "localhost");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid apex domain \"localhost\"");
}

TEST(DiscoverResolvers, NoDigMeansPublicListSortedForTheJob) {
  FakeDig none(false);
  // Unlike discoverResolvers, which hands back the public list as it stands, the job-level call
  // returns it sorted.
  auto got = aw::resolversForJob({}, "web.example.com");
  ASSERT_TRUE(got);
  EXPECT_EQ(joined(*got), "1.0.0.1:53 1.1.1.1:53 208.67.220.220:53 208.67.222.222:53 8.8.4.4:53 8.8.8.8:53");
}

}  // namespace
