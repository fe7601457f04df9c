/*
 * Pins down how the lego program is sorted into families and what each family then implies. A
 * version text and a help text go into the detection, and the family that comes out selects the
 * traits, the place of the account key and the options added when an issue is tried again. The
 * checks are mostly tables of cases, with results flattened to plain strings so that a mismatch
 * reads as text. Captured output of real programs feeds detection and traits, so both are held to
 * the same texts. Nothing here starts lego, and each test builds its own data, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lego/lego_family.hpp"

namespace {

using aw::LegoFamily;
using aw::LegoFamilySource;

// What the real legos print, kept under tests/unit/fixtures/: Debian 12's
// 4.9.1 and Debian unstable's 4.35.2 (scripts/fetch-unstable-lego.sh), captured
// as they are. No lego 5 runs here: its help is an excerpt written from what
// lego 5's own sources define (the usage line, the commands, the root options).
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ACMEWRIGHT_TEST_SUPPORT_DIR) + "/../unit/fixtures/" + name);
  // ADD_FAILURE records the failure and carries on, which a function returning a string needs: the
  // fatal FAIL holds a bare return and would not compile here. A missing file then yields an empty
  // text, so the cases that use it are likely to fail as well; look for this message first.
  if (!in) ADD_FAILURE() << "missing fixture " << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The member initialisers read the files when a test creates the struct in its body, so a missing
// fixture is reported against that test. A namespace-scope constant would read them before any
// test runs.
struct LegoTexts {
  std::string debian12Version = fixture("lego-4.9.1-debian12.version.txt");
  std::string debian12Help = fixture("lego-4.9.1-debian12.help.txt");
  std::string debian12RenewHelp = fixture("lego-4.9.1-debian12.renew-help.txt");
  std::string unstableVersion = fixture("lego-4.35.2-debian-unstable.version.txt");
  std::string unstableHelp = fixture("lego-4.35.2-debian-unstable.help.txt");
  std::string unstableRenewHelp = fixture("lego-4.35.2-debian-unstable.renew-help.txt");
  std::string lego5Help = fixture("lego-5.help-excerpt.txt");
};

// A version line with no number in it, so the family has to come from the help text passed beside
// it.
const std::string kDevVersion = "lego version dev linux/amd64\n";

// The version wins when it gives both major and minor: 4.18.0 beside a 4.35.2 help is still
// V4Before419. Otherwise the help decides, and V5 needs migrate inside the COMMANDS section with
// no renew listed. When neither text helps, the answer is V4Before419 marked Assumed. The minor
// must be compared as a number: as text "100" sorts before "19", and 4.100.0 would land in the
// older family.
TEST(DetectLegoFamily, FromTheVersionElseFromTheHelp) {
  const LegoTexts t;
  struct Case {
    const char* name;
    std::string version;
    std::string help;
    LegoFamily family;
    // Tells which text settled the matter. It is checked apart from the family because the right
    // family can come from the wrong text: an empty version and help give the same family as 4.9.1
    // does.
    LegoFamilySource source;
  } cases[] = {
      {"Debian 12's build says dev", t.debian12Version, t.debian12Help, LegoFamily::V4Before419,
       LegoFamilySource::Help},
      {"Debian unstable's build names 4.35.2", t.unstableVersion, t.unstableHelp, LegoFamily::V4From419,
       LegoFamilySource::Version},
      {"a dev build of 4.35.2", kDevVersion, t.unstableHelp, LegoFamily::V4From419, LegoFamilySource::Help},
      {"a dev build of lego 5", kDevVersion, t.lego5Help, LegoFamily::V5, LegoFamilySource::Help},
      {"lego 5 release", "lego version 5.3.1 linux/amd64\n", "", LegoFamily::V5, LegoFamilySource::Version},
      {"lego 5 built from its tag", "lego version v5.3.1+dev-release linux/arm64", "", LegoFamily::V5,
       LegoFamilySource::Version},
      {"4.x built after a release", "lego version v4.35.2+dev-detach linux/amd64", "", LegoFamily::V4From419,
       LegoFamilySource::Version},
      {"4.19.0 is the first with the wait", "lego version 4.19.0 linux/amd64", "", LegoFamily::V4From419,
       LegoFamilySource::Version},
      {"4.18.2 is the last without it", "lego version 4.18.2 linux/amd64", "", LegoFamily::V4Before419,
       LegoFamilySource::Version},
      {"upstream 4.9.1 release", "lego version 4.9.1 linux/amd64", "", LegoFamily::V4Before419,
       LegoFamilySource::Version},
      {"minor compared as a number", "lego version 4.100.0 linux/amd64", "", LegoFamily::V4From419,
       LegoFamilySource::Version},
      {"lego 3", "lego version 3.9.0 linux/amd64", "", LegoFamily::V4Before419, LegoFamilySource::Version},
      {"the version decides over the help", "lego version 4.18.0 linux/amd64", t.unstableHelp, LegoFamily::V4Before419,
       LegoFamilySource::Version},
      {"blank lines before the version", "\n  \nlego version 5.0.0 linux/amd64\n", t.debian12Help, LegoFamily::V5,
       LegoFamilySource::Version},
      {"a version without a minor", "lego version 5 linux/amd64", t.debian12Help, LegoFamily::V4Before419,
       LegoFamilySource::Help},
      {"another program's version", "pebble version 5.1.0", t.unstableHelp, LegoFamily::V4From419,
       LegoFamilySource::Help},
      {"lego 5 help that still lists renew is not lego 5", kDevVersion, t.lego5Help + "COMMANDS:\n   renew  Renew\n",
       LegoFamily::V4Before419, LegoFamilySource::Help},
      {"migrate outside the commands", kDevVersion, "COMMANDS:\n   run  Run\n\nNOTES:\n   migrate  not a command\n",
       LegoFamily::V4Before419, LegoFamilySource::Help},
      {"Windows line ends", kDevVersion, "COMMANDS:\r\n   run      Run\r\n   migrate\r\n\r\nGLOBAL OPTIONS:\r\n",
       LegoFamily::V5, LegoFamilySource::Help},
      {"neither text says anything", "", " \n", LegoFamily::V4Before419, LegoFamilySource::Assumed},
      {"dev and no help", kDevVersion, "", LegoFamily::V4Before419, LegoFamilySource::Assumed},
  };
  for (const auto& c : cases) {
    auto got = aw::detectLegoFamily(c.version, c.help);
    // Comparing the names instead of the enum values makes a failure print words. It relies on
    // every family having a name of its own, and the same goes for the sources below.
    EXPECT_EQ(aw::legoFamilyName(got.family), aw::legoFamilyName(c.family)) << c.name;
    EXPECT_EQ(aw::legoFamilySourceName(got.source), aw::legoFamilySourceName(c.source)) << c.name;
  }
}

// Whether `text` lists `word` as an option or command word: after blanks, a
// comma or the line start, and followed by a blank, a comma or the line end.
bool listsWord(const std::string& text, std::string_view word) {
  // The text is split first, so a word never matches across a line end. Only the line feed is
  // removed: a carriage return left at the end of a line would not count as the end of a word.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // A hit inside a longer word must not end the search. In "renewal, renew" the word renew is
    // found at 0, where an "a" follows, and then at 9, after a blank and up to the line end at 14,
    // which counts.
    for (size_t pos = line.find(word); pos != std::string::npos; pos = line.find(word, pos + 1)) {
      size_t end = pos + word.size();
      // The order of the tests keeps the indexing in range: pos - 1 is read only when pos is not
      // 0, and below line[end] only when the word stops short of the line end.
      bool starts = pos == 0 || line[pos - 1] == ' ' || line[pos - 1] == ',';
      bool ends = end == line.size() || line[end] == ' ' || line[end] == ',';
      if (starts && ends) return true;
    }
  }
  return false;
}

// The words a family's traits give lego are words the real lego of that family knows.
TEST(LegoFamilyTraits, NameWhatTheRealLegoOfEachFamilyLists) {
  const LegoTexts t;
  struct Case {
    const char* name;
    std::string version;
    std::string help;
    std::string renewHelp;
  } cases[] = {
      {"Debian 12's lego", t.debian12Version, t.debian12Help, t.debian12RenewHelp},
      {"Debian unstable's lego", t.unstableVersion, t.unstableHelp, t.unstableRenewHelp},
  };
  for (const auto& c : cases) {
    // The family is detected from the same texts the words are then looked up in, so a wrong
    // detection shows up here too, as traits that do not fit the help.
    const auto& traits = aw::legoFamilyTraits(aw::detectLegoFamily(c.version, c.help).family);
    EXPECT_EQ(traits.optionPlace, aw::LegoOptionPlace::BeforeCommand) << c.name;
    // Whole words are needed here, as a plain search for a command such as run would also succeed
    // inside longer words of the help.
    for (auto command : {traits.issueCommand, traits.renewCommand})
      EXPECT_TRUE(listsWord(c.help, command)) << c.name << ": " << command;
    // These are looked up in the main help and not in the renew help, because this family's
    // options stand before the command word and so have to be known to the root.
    for (auto flag : {traits.certNameFlag, traits.propagationDisableAnsFlag})
      EXPECT_TRUE(listsWord(c.help, flag)) << c.name << ": " << flag;
    // The flag is empty for a family that has no such option. Without this guard the check would
    // prove nothing: an empty word counts as listed as soon as the text has an empty line or one
    // that starts with a blank.
    if (!traits.propagationWaitFlag.empty()) {
      EXPECT_TRUE(listsWord(c.help, traits.propagationWaitFlag)) << c.name << ": " << traits.propagationWaitFlag;
    }
    // The days flag belongs to the renew command itself, so it is sought in that command's own
    // help.
    EXPECT_TRUE(listsWord(c.renewHelp, traits.renewDaysFlag)) << c.name << ": " << traits.renewDaysFlag;
  }
  // lego 5's root takes no command options at all: they follow the command word.
  const auto& v5 = aw::legoFamilyTraits(aw::detectLegoFamily(kDevVersion, t.lego5Help).family);
  EXPECT_EQ(v5.optionPlace, aw::LegoOptionPlace::AfterCommand);
  // Issuing and renewing share one command word in this family, so code that tells the two apart
  // by the command word alone cannot work for it.
  EXPECT_EQ(v5.renewCommand, v5.issueCommand);
  EXPECT_TRUE(listsWord(t.lego5Help, v5.renewCommand));
  EXPECT_FALSE(listsWord(t.lego5Help, "--path"));
}

// Both 4.x families keep the key in a keys directory below the account, while V5 puts it directly
// in the account's directory. A change to one layout must leave the other alone, or the key of an
// existing account is looked for in the wrong place.
TEST(LegoAccountKeyFile, FollowsEachFamilysLayout) {
  struct Case {
    LegoFamily family;
    std::string serverDir;
    std::string want;
  } cases[] = {
      {LegoFamily::V4Before419, "127.0.0.1_14000", "/l/accounts/127.0.0.1_14000/a@x.test/keys/a@x.test.key"},
      {LegoFamily::V4From419, "127.0.0.1_14000", "/l/accounts/127.0.0.1_14000/a@x.test/keys/a@x.test.key"},
      {LegoFamily::V5, "127.0.0.1_14000", "/l/accounts/127.0.0.1_14000/a@x.test/a@x.test.key"},
      {LegoFamily::V4Before419, "", "/l/accounts/a@x.test/keys/a@x.test.key"},
      {LegoFamily::V5, "", "/l/accounts/a@x.test/a@x.test.key"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aw::legoAccountKeyFile(c.family, "/l", c.serverDir, "a@x.test"), c.want)
        << aw::legoFamilyName(c.family) << " " << c.serverDir;
}

// Puts one blank between words and none at the ends, so {"--dns.propagation-wait", "300s"} becomes
// "--dns.propagation-wait 300s". An empty list gives "", which is what a case without wantArgs
// expects.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Keeps the order in which the variables are iterated, so a case with several of them would have
// to list them in that order.
std::string envText(const aw::EnvVars& vars) {
  std::string out;
  for (const auto& [k, v] : vars) out += (out.empty() ? "" : " ") + k + "=" + v;
  return out;
}

// Renders each pair as "option->replacement": on the left the option that this lego lacks, on the
// right the variable or older flag used in its place.
std::string replacementsText(const std::vector<aw::LegoRetryReplacement>& replaced) {
  std::string out;
  for (const auto& r : replaced) out += (out.empty() ? "" : " ") + r.option + "->" + r.replacement;
  return out;
}

// The cases show the rule. Nothing is added for HTTP or on attempt 1. From attempt 2 a wait above
// 0 is passed on, as a flag from 4.19 and as the provider's time-out variable before it. From
// attempt 3 the check of the authoritative servers is switched off, but from 4.19 on only if no
// wait is given. Before 4.19 both may stand together, so attempt 3 with a wait of 300 gives the
// variable and --dns.disable-cp.
TEST(LegoRetryAdditions, PerFamilyAndAttempt) {
  using aw::Provider;
  struct Case {
    const char* name;
    LegoFamily family;
    Provider provider;
    // Counts from 1, the first try, which runs with the job's own options alone.
    int64_t attempt;
    // In seconds: 300 becomes "300s" as a flag value and plain 300 in the variable. 0 means that
    // no wait is set.
    int64_t wait;
    // Options the job already passes, which the additions must neither repeat nor contradict. The
    // cases cover a value joined with "=", a value as a separate word and blanks around the flag;
    // each must be recognised. Spellings are read per family, so a 4.x flag does not hold back
    // lego 5's wait.
    std::vector<std::string> present;
    // The designated initialisers below leave out what does not matter, and an omitted field is an
    // empty string. A case without any want field therefore demands that nothing at all is added.
    // The initialisers must follow the order of these members.
    std::string wantArgs;
    std::string wantEnv;
    std::string wantReplacements;
  } cases[] = {
      {.name = "http never", .family = LegoFamily::V4From419, .provider = Provider::Http, .attempt = 3, .wait = 300},
      {.name = "first attempt never",
       .family = LegoFamily::V4Before419,
       .provider = Provider::Godaddy,
       .attempt = 1,
       .wait = 300},
      {.name = "before 4.19, attempt 2: the provider's time-out",
       .family = LegoFamily::V4Before419,
       .provider = Provider::Godaddy,
       .attempt = 2,
       .wait = 300,
       .wantEnv = "GODADDY_PROPAGATION_TIMEOUT=300",
       .wantReplacements = "--dns.propagation-wait->GODADDY_PROPAGATION_TIMEOUT=300"},
      {.name = "before 4.19, attempt 3: also disable-cp",
       .family = LegoFamily::V4Before419,
       .provider = Provider::LiquidWeb,
       .attempt = 3,
       .wait = 300,
       .wantArgs = "--dns.disable-cp",
       .wantEnv = "LIQUID_WEB_PROPAGATION_TIMEOUT=300",
       .wantReplacements = "--dns.propagation-wait->LIQUID_WEB_PROPAGATION_TIMEOUT=300 "
                           "--dns.propagation-disable-ans->--dns.disable-cp"},
      {.name = "before 4.19 without a wait",
       .family = LegoFamily::V4Before419,
       .provider = Provider::Godaddy,
       .attempt = 3,
       .wait = 0,
       .wantArgs = "--dns.disable-cp",
       .wantReplacements = "--dns.propagation-disable-ans->--dns.disable-cp"},
      {.name = "before 4.19, the job's own wait",
       .family = LegoFamily::V4Before419,
       .provider = Provider::Godaddy,
       .attempt = 3,
       .wait = 300,
       .present = {"--dns.propagation-wait=60s"},
       .wantArgs = "--dns.disable-cp",
       .wantReplacements = "--dns.propagation-disable-ans->--dns.disable-cp"},
      {.name = "before 4.19, the job's own disable-cp",
       .family = LegoFamily::V4Before419,
       .provider = Provider::Godaddy,
       .attempt = 3,
       .wait = 300,
       .present = {" --dns.disable-cp "},
       .wantEnv = "GODADDY_PROPAGATION_TIMEOUT=300",
       .wantReplacements = "--dns.propagation-wait->GODADDY_PROPAGATION_TIMEOUT=300"},
      {.name = "4.19, attempt 2: the wait",
       .family = LegoFamily::V4From419,
       .provider = Provider::Godaddy,
       .attempt = 2,
       .wait = 300,
       .wantArgs = "--dns.propagation-wait 300s"},
      {.name = "4.19, attempt 3: the wait alone",
       .family = LegoFamily::V4From419,
       .provider = Provider::LiquidWeb,
       .attempt = 3,
       .wait = 300,
       .wantArgs = "--dns.propagation-wait 300s"},
      {.name = "4.19 without a wait, attempt 2",
       .family = LegoFamily::V4From419,
       .provider = Provider::Godaddy,
       .attempt = 2,
       .wait = 0},
      {.name = "4.19 without a wait, attempt 3: disable-ans alone",
       .family = LegoFamily::V4From419,
       .provider = Provider::Godaddy,
       .attempt = 3,
       .wait = 0,
       .wantArgs = "--dns.propagation-disable-ans"},
      {.name = "4.19, the job's own wait",
       .family = LegoFamily::V4From419,
       .provider = Provider::Godaddy,
       .attempt = 3,
       .wait = 0,
       .present = {"--dns.propagation-wait", "9s"}},
      {.name = "4.19, the job's own disable-ans refuses a wait",
       .family = LegoFamily::V4From419,
       .provider = Provider::Godaddy,
       .attempt = 3,
       .wait = 300,
       .present = {"--dns.propagation-disable-ans"}},
      {.name = "4.19, disable-cp counts as disable-ans",
       .family = LegoFamily::V4From419,
       .provider = Provider::Godaddy,
       .attempt = 2,
       .wait = 300,
       .present = {"--dns.disable-cp"}},
      {.name = "4.19, rns refuses a wait",
       .family = LegoFamily::V4From419,
       .provider = Provider::Godaddy,
       .attempt = 2,
       .wait = 300,
       .present = {"--dns.propagation-rns"}},
      {.name = "lego 5, attempt 2",
       .family = LegoFamily::V5,
       .provider = Provider::Godaddy,
       .attempt = 2,
       .wait = 300,
       .wantArgs = "--dns.propagation.wait 300s"},
      {.name = "lego 5, attempt 3",
       .family = LegoFamily::V5,
       .provider = Provider::Godaddy,
       .attempt = 3,
       .wait = 120,
       .wantArgs = "--dns.propagation.wait 120s"},
      {.name = "lego 5 without a wait, attempt 3",
       .family = LegoFamily::V5,
       .provider = Provider::LiquidWeb,
       .attempt = 3,
       .wait = 0,
       .wantArgs = "--dns.propagation.disable-ans"},
      {.name = "lego 5, the job's own disable-rns refuses a wait",
       .family = LegoFamily::V5,
       .provider = Provider::Godaddy,
       .attempt = 2,
       .wait = 300,
       .present = {"--dns.propagation.disable-rns"}},
      {.name = "lego 5 does not read 4.x spellings",
       .family = LegoFamily::V5,
       .provider = Provider::Godaddy,
       .attempt = 2,
       .wait = 300,
       .present = {"--dns.propagation-disable-ans"},
       .wantArgs = "--dns.propagation.wait 300s"},
  };
  for (const auto& c : cases) {
    auto got = aw::legoRetryAdditions(c.family, c.provider, c.attempt, c.wait, c.present);
    EXPECT_EQ(joined(got.args), c.wantArgs) << c.name;
    EXPECT_EQ(envText(got.env), c.wantEnv) << c.name;
    // Replacements are expected only before 4.19. The newer families take the options under their
    // own names, so any entry for them fails here.
    EXPECT_EQ(replacementsText(got.replacements), c.wantReplacements) << c.name;
  }
}

// lego from 4.19 on refuses the whole command line when the wait and
// disable-ans stand together, whatever the attempt, wait or provider.
TEST(LegoRetryAdditions, NeverWaitBesideDisableAns) {
  // V4Before419 is left out because it sends the wait through the environment, where it does not
  // clash with a flag.
  for (auto family : {LegoFamily::V4From419, LegoFamily::V5}) {
    const auto& traits = aw::legoFamilyTraits(family);
    for (auto provider : {aw::Provider::Godaddy, aw::Provider::LiquidWeb}) {
      for (int64_t attempt = 1; attempt <= 5; ++attempt) {
        // 0 stands for no wait, 1 is the smallest wait that counts, and 300 is an ordinary one.
        for (int64_t wait : {0, 1, 300}) {
          auto args = aw::legoRetryAdditions(family, provider, attempt, wait, {}).args;
          bool hasWait = false, hasDisable = false;
          for (const auto& a : args) {
            // Compares whole words, so this also requires the flag and its value to be separate
            // arguments: "--dns.propagation-wait 300s" as a single word would not be found.
            hasWait = hasWait || a == traits.propagationWaitFlag;
            hasDisable = hasDisable || a == traits.propagationDisableAnsFlag;
          }
          EXPECT_FALSE(hasWait && hasDisable) << aw::legoFamilyName(family) << " attempt " << attempt;
          // Guards against passing the check above by adding nothing. Attempt 1 must add neither
          // flag, attempt 2 with a wait of 0 neither, attempt 2 with a wait of 1 exactly one, and
          // from attempt 3 on there is exactly one whatever the wait.
          EXPECT_EQ(hasWait || hasDisable, attempt > 2 || (attempt == 2 && wait > 0))
              << aw::legoFamilyName(family) << " attempt " << attempt << " wait " << wait;
        }
      }
    }
  }
}

}  // namespace
