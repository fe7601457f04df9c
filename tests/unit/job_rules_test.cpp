/*
 * Checks the rules for a job's fields, from single text patterns up to the full check made before
 * a job is stored. Most tests are tables: an input beside the wanted value or the exact error
 * text, so a reworded message fails here too. The pattern tests share expectMatches, which can run
 * a hand-written check over the same table, and a generated set of strings compares the two domain
 * checks more widely. The last tests start from a draft that passes, then change its fields to see
 * what is cleaned up and what is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "domain/job_rules.hpp"
#include "support/builders.hpp"

namespace {

using Strings = std::vector<std::string>;

// A label of `n` characters: "a", then "b"s, ending in "c" when longer than one.
std::string label(size_t n) {
  // Without this case `n - 2` would wrap round to a huge unsigned number. For the same reason `n`
  // must not be 0. With 63 the result is "a", 61 "b"s and "c".
  if (n == 1) return "a";
  return "a" + std::string(n - 2, 'b') + "c";
}

struct PatternCase {
  std::string text;
  bool match;
};

// Checks the pattern, and the hand-written check that stands in for it where one is given.
void expectMatches(const RE2& pattern, const std::vector<PatternCase>& cases,
                   bool (*byHand)(std::string_view) = nullptr) {
  for (const auto& c : cases) {
    // EXPECT rather than ASSERT, so one wrong entry does not hide the ones after it.
    EXPECT_EQ(aw::fullMatch(c.text, pattern), c.match) << '"' << c.text << '"';
    if (byHand) {
      EXPECT_EQ(byHand(c.text), c.match) << "by hand: \"" << c.text << '"';
    }
  }
}

// A name needs at least two labels of 1 to 63 characters, with no hyphen at either end of a label.
// Capitals fail because normalizeDomains lowers the text before it is checked. The "a.b\n" entry
// guards against an end anchor that would also match just before a final newline.
TEST(JobPatterns, DomainName) {
  expectMatches(aw::jobPatterns().domainName,
                {
                    {"example.com", true},
                    {"a.b", true},
                    {"x-1.sub.example.com", true},
                    {label(63) + ".com", true},
                    {label(64) + ".com", false},
                    {"example." + label(63), true},
                    {"example." + label(64), false},
                    {"localhost", false},
                    {"a.b.", false},
                    {".a.b", false},
                    {"a..b", false},
                    {"-a.b", false},
                    {"a-.b", false},
                    {"a.b-", false},
                    {"a_b.c", false},
                    {"Example.com", false},
                    {"*.example.com", false},
                    {"exa mple.com", false},
                    {"caf\xc3\xa9.com", false},
                    {"a.b\n", false},
                    {"", false},
                },
                aw::isDomainName);
}

// The star must be the whole first label and appear once, with at least two labels after it:
// "*.example.com" passes and "*.com" does not.
TEST(JobPatterns, WildcardDomain) {
  expectMatches(aw::jobPatterns().wildcardDomain,
                {
                    {"*.example.com", true},
                    {"*.a.b.c", true},
                    {"*." + label(63) + ".com", true},
                    {"*." + label(64) + ".com", false},
                    {"*.com", false},
                    {"*.example.com.", false},
                    {"**.example.com", false},
                    {"*example.com", false},
                    {"a.*.example.com", false},
                    {"*.*.example.com", false},
                    {"*.-a.com", false},
                },
                aw::isWildcardDomain);
}

// The hand-written domain checks agree with the patterns on every short
// string over the characters that matter, and on long labels.
TEST(JobPatterns, DomainChecksByHandAgreeWithThePatterns) {
  // One character for each kind the rules treat differently: letter, digit, hyphen, dot and star.
  const std::string alphabet = "a0-.*";
  std::vector<std::string> texts = {""};
  // Each round extends the strings of the previous length, which lie in [begin, end), by each of
  // the five characters. Lengths 0 to 6 give 1 + 5 + 25 + 125 + 625 + 3125 + 15625 = 19531
  // strings.
  for (size_t len = 1, begin = 0; len <= 6; ++len) {
    // Taken before the inner loops, since they append to the same vector and would otherwise never
    // reach its end.
    size_t end = texts.size();
    for (size_t i = begin; i < end; ++i)
      for (char c : alphabet) texts.push_back(texts[i] + c);
    begin = end;
  }
  // Six characters cannot reach the label limit, so lengths just below, at and just above 63 are
  // added, with the long label in first, last and sole position.
  for (size_t n : {size_t{62}, size_t{63}, size_t{64}})
    for (const char* form : {"%s.com", "*.%s.com", "a.%s", "*.a.%s", "%s"}) {
      std::string t = form;
      t.replace(t.find("%s"), 2, label(n));
      texts.push_back(t);
    }
  const auto& pats = aw::jobPatterns();
  for (const auto& t : texts) {
    // ASSERT stops at the first disagreement; a broken check could otherwise print thousands of
    // failures.
    ASSERT_EQ(aw::isDomainName(t), aw::fullMatch(t, pats.domainName)) << '"' << t << '"';
    ASSERT_EQ(aw::isWildcardDomain(t), aw::fullMatch(t, pats.wildcardDomain)) << '"' << t << '"';
  }
}

// Hours and minutes take two digits each and seconds may be left out. Blanks fail here even though
// normalizeJobForStore accepts " 03:15 ", because it trims the schedule first.
TEST(JobPatterns, DailySchedule) {
  expectMatches(aw::jobPatterns().dailySchedule, {
                                                     {"00:00", true},
                                                     {"23:59", true},
                                                     {"03:15:30", true},
                                                     {"19:05:59", true},
                                                     {"24:00", false},
                                                     {"3:15", false},
                                                     {"03:60", false},
                                                     {"03:15:60", false},
                                                     {"03:15:3", false},
                                                     {"0315", false},
                                                     {" 03:15", false},
                                                     {"03:15 ", false},
                                                     {"03:15\n", false},
                                                     {"", false},
                                                 });
}

// The longest name is 127 characters. Dots, hyphens and underscores are allowed inside a name but
// not at its start.
TEST(JobPatterns, Name) {
  expectMatches(aw::jobPatterns().name, {
                                            {"a", true},
                                            {"7", true},
                                            {"a.b_c-1", true},
                                            {std::string(127, 'x'), true},
                                            {std::string(128, 'x'), false},
                                            {"-job", false},
                                            {".job", false},
                                            {"_job", false},
                                            {"job name", false},
                                            {"job/x", false},
                                            {"job\n", false},
                                            {"", false},
                                        });
}

// The filter matches single characters to be replaced, not a whole name. In "Web site/1" the
// capital, the blank and the slash each become "_", so capitals are outside the set although job
// names are checked by another pattern.
TEST(JobPatterns, UnitNameFilterFindsEveryCharacterOutsideTheSet) {
  const RE2& filter = aw::jobPatterns().unitNameFilter;
  std::string s = "Web site/1";
  RE2::GlobalReplace(&s, filter, "_");
  EXPECT_EQ(s, "_eb_site_1");
  std::string keep = "a.b_c-9";
  // GlobalReplace returns the number of replacements, so 0 means the text was left as it was.
  EXPECT_EQ(RE2::GlobalReplace(&keep, filter, "_"), 0);
}

// Case and surrounding blanks do not matter, and an empty or blank provider means the default,
// godaddy.
TEST(NormalizeProvider, CanonicalNamesAndAliases) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"", "godaddy"},       {"  ", "godaddy"},          {"  GoDaddy \t", "godaddy"},
      {"gd", "godaddy"},     {"dns-godaddy", "godaddy"}, {"GODADDY-DNS", "godaddy"},
      {"lw", "liquidweb"},   {"liquidweb", "liquidweb"}, {"Liquid-Web", "liquidweb"},
      {"http", "http"},      {"HTTP-01", "http"},        {"http01", "http"},
      {" webroot ", "http"},
  };
  for (const auto& c : cases) {
    auto got = aw::normalizeProvider(c.in);
    ASSERT_TRUE(got) << '"' << c.in << "\": " << got.error().text();
    EXPECT_EQ(*got, c.want) << '"' << c.in << '"';
  }
}

// The message quotes the text before trimming and lowering, so " Route/53 " keeps its blanks and
// capital. Quotes and newlines in it are escaped.
TEST(NormalizeProvider, UnknownNamesFailWithTheInputAsPassed) {
  struct Case {
    std::string in;
    std::string err;
  } cases[] = {
      {"route/53", R"(unsupported provider "route/53")"},       {"tls alpn", R"(unsupported provider "tls alpn")"},
      {" Route/53 ", R"(unsupported provider " Route/53 ")"},   {"http 01", R"(unsupported provider "http 01")"},
      {"go\"daddy\n", R"(unsupported provider "go\"daddy\n")"},
  };
  for (const auto& c : cases) {
    auto got = aw::normalizeProvider(c.in);
    ASSERT_FALSE(got) << c.in;
    EXPECT_EQ(got.error().text(), c.err);
  }
}

// In the first case "A.B" is lowered to "a.b", so the second entry is a repeat and is dropped.
// "*.a.b" is a different name and stays, and the blank entry is skipped without an error.
TEST(NormalizeDomains, CleansKeepsOrderAndDropsRepeats) {
  struct Case {
    Strings in;
    Strings want;
  } cases[] = {
      {{"A.B", "a.b", "*.a.b", "  "}, {"a.b", "*.a.b"}},
      {{"'x.a.b'"}, {"x.a.b"}},
      {{"\"x.a.b\""}, {"x.a.b"}},
      {{"'\"x.a.b'"}, {"x.a.b"}},  // quotes need not be paired
      {{" \tEXAMPLE.com  "}, {"example.com"}},
      {{"' x.a.b '"}, {"x.a.b"}},  // blanks inside the quotes are trimmed after them
      {{"b.c", "a.c", "B.C"}, {"b.c", "a.c"}},
      {{"", "a.b", ""}, {"a.b"}},
  };
  for (const auto& c : cases) {
    auto got = aw::normalizeDomains(c.in);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, c.want);
  }
}

// Duplicates are found through a set: a job of 200,000 names (each given
// twice, the second time in capitals) normalises in one pass, not in the
// square of its length.
TEST(NormalizeDomains, ManyNamesKeepTheirFirstOccurrenceOnly) {
  Strings in, want;
  for (int i = 0; i < 100000; ++i) want.push_back(fmt::format("h{}.example.org", i));
  in = want;
  // The capitals come after the whole first half, so each of them is a repeat of a name already
  // kept and the result must equal `want` in both content and order.
  for (int i = 0; i < 100000; ++i) in.push_back(fmt::format("H{}.EXAMPLE.ORG", i));
  auto got = aw::normalizeDomains(in);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, want);
}

// Entries are checked in list order, and the error shows the cleaned text: "'A.B.'" is reported as
// a.b. with its final dot. Quotes are stripped before blanks, so in " 'a.b'" the closing quote
// goes but the opening one, hidden behind the blank, remains and makes the name invalid. Entries
// that are empty after cleaning are skipped, and a list with nothing left is an error of its own.
TEST(NormalizeDomains, FirstBadEntryFailsTheWholeList) {
  struct Case {
    Strings in;
    std::string err;
  } cases[] = {
      {{"localhost"}, "invalid domain localhost"},
      {{"a.b", "*.com"}, "invalid wildcard domain *.com"},
      {{"a.b."}, "invalid domain a.b."},
      {{"'A.B.'"}, "invalid domain a.b."},
      {{" 'a.b'"}, "invalid domain 'a.b"},  // a blank outside the quotes keeps them
      {{label(64) + ".com"}, "invalid domain " + label(64) + ".com"},
      {{"-a.b"}, "invalid domain -a.b"},
      {{"a_b.c"}, "invalid domain a_b.c"},
      {{"x.a.b", "bad domain.com", "also bad"}, "invalid domain bad domain.com"},
      {{"caf\xc3\xa9.com"}, "invalid domain caf\xc3\xa9.com"},
      // Control characters are shown escaped, so the error stays one plain line.
      {{"a\nb.com"}, "invalid domain a\\nb.com"},
      {{"*.a\x1b[31m.com"}, "invalid wildcard domain *.a\\x1b[31m.com"},
      {{}, "no valid domains"},
      {{" ", "''", "\t"}, "no valid domains"},
  };
  for (const auto& c : cases) {
    auto got = aw::normalizeDomains(c.in);
    ASSERT_FALSE(got) << c.err;
    EXPECT_EQ(got.error().text(), c.err);
  }
  // The longest allowed label passes, which pins the limit from the other side of the 64-character
  // case above.
  auto ok = aw::normalizeDomains({label(63) + ".com"});
  EXPECT_TRUE(ok);
}

// Any colon leaves the address as it is, so the bare IPv6 address "2001:db8::1" gets no port.
// Surrounding blanks are trimmed.
TEST(NormalizeResolver, AddsPort53OnlyWithoutAColon) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"ns1.a.b", "ns1.a.b:53"},      {"192.0.2.1:5353", "192.0.2.1:5353"},     {"  192.0.2.1 \t", "192.0.2.1:53"},
      {"2001:db8::1", "2001:db8::1"}, {"[2001:db8::1]:53", "[2001:db8::1]:53"},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::normalizeResolver(c.in), c.want) << '"' << c.in << '"';
}

// The default domain lets a case about the name get past the domain check. Passing std::nullopt
// means the list is absent, as opposed to present and empty.
aw::JobConfig job(std::string name, aw::TextList domains = Strings{"a.b"}) {
  aw::JobConfig j;
  j.name = std::move(name);
  j.domains = std::move(domains);
  return j;
}

// The name is checked before the domains, so "bad name" without domains reports the name. An
// absent list and an empty one give the same error. The message prints the name untrimmed, which
// is why " web " leaves two blanks on each side of the word.
TEST(ValidateJobConfig, NameRuleThenDomains) {
  struct Case {
    aw::JobConfig job;
    std::string err;  // empty: accepted
  } cases[] = {
      {job(std::string(127, 'n')), ""},
      {job("a.b_c-1"), ""},
      {job("  web  "), ""},            // the rule applies to the trimmed name
      {job("web", Strings{" "}), ""},  // entries are examined later, by normalizeDomains
      {job(std::string(128, 'n')), "invalid job name \"" + std::string(128, 'n') + "\" (use [A-Za-z0-9._-])"},
      {job("-job"), R"(invalid job name "-job" (use [A-Za-z0-9._-]))"},
      {job("job name"), R"(invalid job name "job name" (use [A-Za-z0-9._-]))"},
      {job("job/x"), R"(invalid job name "job/x" (use [A-Za-z0-9._-]))"},
      {job(""), R"(invalid job name "" (use [A-Za-z0-9._-]))"},
      {job("bad name", std::nullopt), R"(invalid job name "bad name" (use [A-Za-z0-9._-]))"},
      {job(" web ", std::nullopt), "job  web  has no domains"},
      {job("web", Strings{}), "job web has no domains"},
  };
  for (const auto& c : cases) {
    auto r = aw::validateJobConfig(c.job);
    if (c.err.empty()) {
      EXPECT_TRUE(r) << c.job.name << ": " << r.error().text();
    } else {
      ASSERT_FALSE(r) << c.job.name;
      EXPECT_EQ(r.error().text(), c.err);
    }
  }
}

}  // namespace

namespace {

// An account address becomes a directory name under lego's accounts
// directory: only a plain address may pass.
TEST(ValidateEmail, OnlyPlainAddresses) {
  // Slashes and backslashes are refused anywhere, as are blanks, control characters and a leading
  // hyphen, and there must be exactly one "@" with text on both sides. The entry with a NUL byte
  // passes its length, 15, because a string built from the bare literal would end at "a" and be
  // refused for having no "@" instead.
  struct Case {
    std::string email;
    bool ok;
  } cases[] = {
      {"admin@example.com", true},
      {"Admin+certs@Example.COM", true},
      {"first.last@sub.example.co.uk", true},
      {"a@b", true},
      {"../../../../escaped", false},
      {"../x@example.com", false},
      {"x@example.com/..", false},
      {"a\\b@example.com", false},
      {"admin", false},
      {"@example.com", false},
      {"admin@", false},
      {"a@b@example.com", false},
      {"-admin@example.com", false},
      {"--path=/tmp@x", false},
      {"a b@example.com", false},
      {"a\tb@example.com", false},
      {"a\nb@example.com", false},
      {std::string("a\0b@example.com", 15), false},
      {"a\x7f@example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto r = aw::validateEmail(c.email);
    EXPECT_EQ(r.has_value(), c.ok) << aw::quote(c.email);
    if (!r) {
      EXPECT_EQ(r.error().text(), "invalid email " + aw::quote(c.email));
    }
  }
}

// A job that passes every check, as a draft for the cases below to spoil one field of.
aw::JobDraft storableJob() {
  // Goes through draftOf because normalizeJobForStore takes a draft, in which fields such as the
  // provider are still free text.
  return aw::draftOf(awtest::httpJob("web", {.domains = Strings{"example.org"}, .webroot = "/var/www/html"}));
}

// Several fields are given in untidy form at once. The three domains become two, since
// "'Example.ORG'" and "example.org" are the same name once cleaned.
TEST(NormalizeJobForStore, TrimsAndCanonicalisesWhatIsStored) {
  aw::JobDraft d = storableJob();
  d.name = " web ";
  d.provider = " HTTP-01 ";
  d.domains = Strings{"'Example.ORG'", "example.org", " *.Example.org "};
  d.schedule = " 03:15 ";
  d.email = " admin@example.org ";
  d.postHookOn = " Changed ";
  d.renewWindow = "LIFETIME";
  auto j = aw::normalizeJobForStore(d);
  ASSERT_TRUE(j) << j.error().text();
  EXPECT_EQ(j->name, "web");
  EXPECT_EQ(j->provider, "http");
  EXPECT_EQ(j->domains, (Strings{"example.org", "*.example.org"}));
  EXPECT_EQ(j->schedule, "03:15");
  EXPECT_EQ(j->email, " admin@example.org ") << "the address is checked trimmed, stored as given";
  EXPECT_EQ(j->postHookOn, aw::PostHookOn::Changed);
  EXPECT_EQ(j->renewWindow, aw::RenewWindow::Lifetime);
  // Turning the stored job back into a draft must give "http", not the " HTTP-01 " it was made
  // from.
  EXPECT_EQ(aw::draftOf(*j).provider, "http") << "a stored job's draft names its provider canonically";
}

// Each case spoils one field of a passing draft, so the error can come from that field alone. The
// name and email messages stand without the "job web: " prefix that the domain, schedule, days and
// webroot messages carry. The last case shows that a managed option is still recognised with a
// leading blank and a single hyphen.
TEST(NormalizeJobForStore, RefusesTheFirstBadFieldAndLeavesTheJobAlone) {
  struct Case {
    const char* what;
    void (*spoil)(aw::JobDraft&);
    std::string err;
  } cases[] = {
      {"name", [](aw::JobDraft& j) { j.name = "we b"; }, R"(invalid job name "we b" (use [A-Za-z0-9._-]))"},
      {"no domains", [](aw::JobDraft& j) { j.domains = Strings{}; }, "job web has no domains"},
      {"provider", [](aw::JobDraft& j) { j.provider = "route/53"; }, R"(unsupported provider "route/53")"},
      {"domain", [](aw::JobDraft& j) { j.domains = Strings{"exa_mple.org"}; }, "job web: invalid domain exa_mple.org"},
      {"schedule", [](aw::JobDraft& j) { j.schedule = " 3:15"; }, R"(job web: invalid schedule " 3:15")"},
      {"days", [](aw::JobDraft& j) { j.days = -1; }, "job web: days must be non-negative"},
      {"webroot", [](aw::JobDraft& j) { j.httpWebroot = " "; }, "job web: missing http_webroot"},
      {"email", [](aw::JobDraft& j) { j.email = "a@b/c"; }, R"(invalid email "a@b/c")"},
      {"--filename",
       [](aw::JobDraft& j) {
         j.extraArgs = Strings{"--key-type=ec256", " -filename=x"};
       },
       "job web: --filename is managed by acmewright and cannot be set in extra_args"},
  };
  for (const auto& c : cases) {
    aw::JobDraft j = storableJob();
    j.schedule = " 03:15 ";  // would be trimmed by a change made before the last check
    c.spoil(j);
    // Copied after the spoiling, so the comparison below shows what the call itself changed.
    // Trimming the schedule in place before a later check failed would show up here.
    aw::JobDraft before = j;
    auto r = aw::normalizeJobForStore(j);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.err) << c.what;
    EXPECT_EQ(j, before) << c.what;
  }
  // The same domain without a webroot is accepted for a DNS job, whereas the webroot case above is
  // refused for an HTTP one.
  aw::JobDraft dns = aw::draftOf(awtest::dnsJob("web", {.domains = Strings{"example.org"}}));
  EXPECT_TRUE(aw::normalizeJobForStore(dns)) << "only an HTTP job needs a webroot";
}

}  // namespace
