/*
 * Drives the command tree with made-up argument vectors and checks exit status, both output
 * streams and what the commands did. Many tests use Tree, a small tree whose leaves log their
 * path, arguments and config path to ran, so a case shows which command ran and with what, or that
 * none did. Flag values land in Tree's own fields and stay there between runs, which is why the
 * table-driven tests on it build a new Tree per case. The remaining tests cover the application's
 * root command and the final error reporting.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "cmdline/command.hpp"
#include "cli/commands.hpp"

namespace {

// A small tree with one command per argument rule, and flags of each kind.
struct Tree {
  // Options and actions hold references to these fields and to the Tree itself, so a Tree must
  // stay where it was built while its commands are in use.
  aw::AppOptions opts{"/default.json"};
  std::unique_ptr<aw::Command> root = std::make_unique<aw::Command>("tool", "A tool");
  std::vector<std::string> ran;  // "<path> <args>|config=<cfgPath>|..."
  bool json = false;
  int64_t days = 0;
  std::string email;
  std::vector<std::string> extra;

  Tree() {
    root->persistentOption("config", opts.cfgPath, "config path", opts.cfgPath);
    root->args =
        aw::ArgRule::custom([](const aw::Command&, const std::vector<std::string>&) -> aw::Result<void> { return {}; });
    root->run = record(root.get());
    // The group gets no action of its own; running it prints help instead.
    auto group = std::make_unique<aw::Command>("grp", "A group");
    leaf(*group, "none", aw::ArgRule::none());
    leaf(*group, "one <a>", aw::ArgRule::exactly(1));
    leaf(*group, "two <a> <b>", aw::ArgRule::exactly(2));
    leaf(*group, "most [a]", aw::ArgRule::atMost(1));
    auto& between = leaf(*group, "between <a> <b> [c]", aw::ArgRule::between(2, 3));
    between.flag("json", json, "print JSON");
    between.option("days", days, "days");
    between.option("email", email, "e-mail");
    between.optionList("extra-arg", extra, "extra argument");
    root->add(std::move(group));
  }

  aw::Command& leaf(aw::Command& parent, const std::string& use, aw::ArgRule rule) {
    auto c = std::make_unique<aw::Command>(use, "leaf " + use);
    c->args = std::move(rule);
    // The raw pointer is taken before ownership moves to the parent and stays good afterwards,
    // because moving a unique_ptr does not move the command.
    c->run = record(c.get());
    return parent.add(std::move(c));
  }

  aw::Command::Action record(aw::Command* c) {
    return [this, c](const std::vector<std::string>& args, aw::CommandIo&) -> aw::Result<void> {
      // The path is asked for at run time: when record is called, the leaf has no parent yet, and
      // its path would lack the words tool and grp.
      std::string line = c->path();
      for (const auto& a : args) line += " " + a;
      ran.push_back(line + "|config=" + opts.cfgPath);
      return {};
    };
  }

  struct Outcome {
    int status;
    std::string out;
    std::string err;
  };
  Outcome run(std::vector<std::string> words) {
    // The program name goes in before the pointers are taken, since a later insert would shift or
    // reallocate the strings argv points to.
    words.insert(words.begin(), "tool");
    std::vector<const char*> argv;
    for (const auto& w : words) argv.push_back(w.c_str());
    std::ostringstream out, err;
    aw::CommandIo io{out, err};
    int status = aw::executeTree(*root, static_cast<int>(argv.size()), argv.data(), io);
    return {status, out.str(), err.str()};
  }
};

// A command without arguments words its refusal as an unknown command; the other rules report
// limit and count. Command words are not counted, so grp between x has one argument where two or
// three are allowed.
TEST(ArgRules, RefusalTexts) {
  struct Case {
    std::vector<std::string> words;
    const char* err;
  } cases[] = {
      {{"grp", "none", "extra"}, "unknown command \"extra\" for \"tool grp none\"\n"},
      {{"grp", "one"}, "accepts 1 arg(s), received 0\n"},
      {{"grp", "two", "x"}, "accepts 2 arg(s), received 1\n"},
      {{"grp", "most", "x", "y"}, "accepts at most 1 arg(s), received 2\n"},
      {{"grp", "between", "x"}, "accepts between 2 and 3 arg(s), received 1\n"},
      {{"grp", "between", "a", "b", "c", "d"}, "accepts between 2 and 3 arg(s), received 4\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto o = t.run(c.words);
    EXPECT_EQ(o.status, 1) << c.words[1];
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "") << "no usage text on errors";
    EXPECT_TRUE(t.ran.empty());
  }
}

TEST(ArgRules, AcceptedCountsRunTheCommand) {
  Tree t;
  EXPECT_EQ(t.run({"grp", "none"}).status, 0);
  EXPECT_EQ(t.run({"grp", "most"}).status, 0);
  EXPECT_EQ(t.run({"grp", "between", "a", "b", "c"}).status, 0);
  EXPECT_EQ(t.ran, (std::vector<std::string>{"tool grp none|config=/default.json", "tool grp most|config=/default.json",
                                             "tool grp between a b c|config=/default.json"}));
}

TEST(CommandTree, PersistentFlagBeforeOrAfterTheCommandWords) {
  // The value may follow as its own word or after an equals sign, and the flag may stand before,
  // after or between the command words. The word /x.json must not be mistaken for a command.
  for (auto words : std::vector<std::vector<std::string>>{{"--config", "/x.json", "grp", "none"},
                                                          {"grp", "none", "--config", "/x.json"},
                                                          {"grp", "--config=/x.json", "none"}}) {
    Tree t;
    auto o = t.run(words);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(t.ran, std::vector<std::string>{"tool grp none|config=/x.json"});
  }
}

TEST(CommandTree, WordsAfterTheFirstArgumentAreNeverCommands) {
  // A job named like another command stays an argument.
  Tree t;
  auto o = t.run({"grp", "one", "grp"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(t.ran, std::vector<std::string>{"tool grp one grp|config=/default.json"});
}

// A group accepts unknown words and answers with help and status 0, unlike the application's root
// command, which refuses doctr below.
TEST(CommandTree, GroupsPrintHelpForAnyWordsAndSucceed) {
  for (auto words : std::vector<std::vector<std::string>>{{"grp"}, {"grp", "unknown", "words"}}) {
    Tree t;
    auto o = t.run(words);
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("Available Commands:"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("between"), std::string::npos);
    EXPECT_TRUE(t.ran.empty());
  }
}

TEST(CommandTree, HelpFlagOnEveryCommand) {
  Tree t;
  // The two required arguments are absent, yet help is printed: the help flag is dealt with before
  // the argument rule.
  auto o = t.run({"grp", "between", "--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(o.out.starts_with("leaf between <a> <b> [c]\n\nUsage:\n  tool grp between <a> <b> [c] [flags]\n"))
      << o.out;
  EXPECT_NE(o.out.find("--extra-arg stringArray"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("Global Flags:\n      --config string  config path (default \"/default.json\")"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(t.run({"grp", "none", "-h"}).status, 0);
  EXPECT_TRUE(t.ran.empty());
}

// The parser's failures read like every other error of the tree: one line
// naming the flag, with a pointer to the command's help.
TEST(CommandTree, ParserErrorsNameTheFlag) {
  // The help pointer names the deepest command the words lead to: grp --nope none ends at none,
  // even though the unknown flag comes before it. An attached value is left out of the name, so
  // --nope=1 reports --nope. A number must parse as a whole, so 7x is refused.
  struct Case {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{"grp", "none", "--nope"}, "unknown flag: --nope (see 'tool grp none --help')\n"},
      {{"grp", "none", "--nope=1"}, "unknown flag: --nope (see 'tool grp none --help')\n"},
      {{"grp", "none", "-x"}, "unknown flag: -x (see 'tool grp none --help')\n"},
      {{"grp", "--nope", "none"}, "unknown flag: --nope (see 'tool grp none --help')\n"},
      {{"grp", "--nope"}, "unknown flag: --nope (see 'tool grp --help')\n"},
      {{"--nope"}, "unknown flag: --nope (see 'tool --help')\n"},
      {{"grp", "between", "a", "b", "--days"}, "flag needs an argument: --days (see 'tool grp between --help')\n"},
      {{"grp", "none", "--config"}, "flag needs an argument: --config (see 'tool grp none --help')\n"},
      {{"grp", "between", "a", "b", "--days", "many"},
       "invalid value for flag --days (see 'tool grp between --help')\n"},
      {{"grp", "between", "a", "b", "--days=7x"}, "invalid value for flag --days (see 'tool grp between --help')\n"},
      {{"grp", "between", "a", "b", "--json=maybe"}, "invalid value for flag --json (see 'tool grp between --help')\n"},
  };
  for (const auto& c : cases) {
    Tree t;
    auto o = t.run(c.words);
    EXPECT_EQ(o.status, 1) << c.err;
    EXPECT_EQ(o.out, "") << c.err;
    EXPECT_EQ(o.err, c.err);
    EXPECT_TRUE(t.ran.empty()) << c.err;
  }
}

// The double dash itself is dropped. Both words after it count as arguments, even the existing
// flag --days, making three with a, which the rule of two to three accepts.
TEST(CommandTree, FlagLikeWordsAfterDoubleDashAreArguments) {
  Tree t;
  auto o = t.run({"grp", "between", "a", "--", "--nope", "--days"});
  ASSERT_EQ(o.status, 0) << o.err;
  ASSERT_EQ(t.ran.size(), 1u);
  EXPECT_EQ(t.ran[0], "tool grp between a --nope --days|config=/default.json");
}

// A flag that needs a value takes the next word even if it starts with a dash, so -5 is a number
// and --key-type=ec256,rsa an extra argument. List values are not split at commas or blanks;
// repeating the flag adds another entry.
TEST(CommandTree, FlagValues) {
  struct Case {
    std::vector<std::string> flags;
    bool json;
    int64_t days;
    std::vector<std::string> extra;
  } cases[] = {
      {.flags = {"--json"}, .json = true, .days = 0, .extra = {}},
      {.flags = {"--json=true"}, .json = true, .days = 0, .extra = {}},
      {.flags = {"--json=false"}, .json = false, .days = 0, .extra = {}},
      {.flags = {"--days", "-5"}, .json = false, .days = -5, .extra = {}},
      {.flags = {"--days=7"}, .json = false, .days = 7, .extra = {}},
      {.flags = {"--extra-arg", "--key-type=ec256,rsa", "--extra-arg", "a b"},
       .json = false,
       .days = 0,
       .extra = {"--key-type=ec256,rsa", "a b"}},
  };
  for (const auto& c : cases) {
    Tree t;
    std::vector<std::string> words{"grp", "between", "a", "b"};
    words.insert(words.end(), c.flags.begin(), c.flags.end());
    auto o = t.run(words);
    ASSERT_EQ(o.status, 0) << c.flags[0] << ": " << o.err;
    EXPECT_EQ(t.json, c.json) << c.flags[0];
    EXPECT_EQ(t.days, c.days) << c.flags[0];
    EXPECT_EQ(t.extra, c.extra) << c.flags[0];
  }
}

TEST(CommandTree, ChangedTellsWhichFlagsWereGiven) {
  Tree t;
  // The old value shows that an empty --email= overwrites it. Asking changed is what tells a flag
  // given as empty from one not given at all.
  t.email = "before";
  ASSERT_EQ(t.run({"grp", "between", "a", "b", "--email="}).status, 0);
  EXPECT_EQ(t.email, "");
  const aw::Command& between = *t.root->child("grp")->child("between");
  EXPECT_TRUE(between.changed("email"));
  EXPECT_FALSE(between.changed("days"));
}

TEST(RootCommand, UnknownWordIsRefusedWithASuggestion) {
  aw::AppOptions opts;
  auto root = aw::newRootCommand(opts);
  std::vector<const char*> argv{"acmewright", "doctr"};
  std::ostringstream out, err;
  aw::CommandIo io{out, err};
  EXPECT_EQ(aw::executeTree(*root, 2, argv.data(), io), 1);
  EXPECT_EQ(err.str(), "unknown command \"doctr\" for \"acmewright\"; did you mean \"doctor\"?\n");
}

// A command builds only its own group; words that describe the whole tree
// (none, help, completion, an unknown word) build every group.
TEST(RootCommand, BuildsOnlyTheGroupTheCommandWordNames) {
  // A flag that takes a value hides the word after it: --config jobs status web gives status,
  // because jobs is the config path. --json takes none, so history is the word. After a double
  // dash, or when the value of --config is absent, the result is empty.
  struct Case {
    std::vector<const char*> argv;
    std::string word;
  };
  const Case cases[] = {
      {{"acmewright"}, ""},
      {{"acmewright", "status"}, "status"},
      {{"acmewright", "--config", "jobs", "status", "web"}, "status"},
      {{"acmewright", "--config=/x", "jobs", "list"}, "jobs"},
      {{"acmewright", "--json", "history"}, "history"},
      {{"acmewright", "--", "status"}, ""},
      {{"acmewright", "--config"}, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aw::commandWordOf(static_cast<int>(c.argv.size()), c.argv.data()), c.word) << c.argv.size();

  aw::AppOptions opts;
  auto all = aw::newRootCommand(opts);
  for (std::string word : {"", "help", "completion", "doctr"}) {
    auto root = aw::newRootCommand(opts, word);
    EXPECT_EQ(root->children().size(), all->children().size()) << word;
  }
  for (const auto& child : all->children()) {
    auto root = aw::newRootCommand(opts, child->name());
    // These two build the whole tree, as tested above, and would fail the check for a single
    // child.
    if (child->name() == "help" || child->name() == "completion") continue;
    ASSERT_EQ(root->children().size(), 1u) << child->name();
    EXPECT_EQ(root->children()[0]->name(), child->name());
  }

  // The second word picks the member of the larger groups; a word that names
  // no member (a typo, a flag's value, nothing) builds the whole group.
  std::vector<const char*> argv{"acmewright", "--config", "c", "jobs", "--json", "list"};
  // With --config c and --json skipped, word 0 is jobs, word 1 is list, and there is no word 2.
  EXPECT_EQ(aw::commandWordOf(static_cast<int>(argv.size()), argv.data(), 1), "list");
  EXPECT_EQ(aw::commandWordOf(static_cast<int>(argv.size()), argv.data(), 2), "");
  for (const char* group : {"jobs", "events"}) {
    const aw::Command& whole = *all->child(group);
    for (const auto& member : whole.children()) {
      auto root = aw::newRootCommand(opts, group, member->name());
      const auto& members = root->child(group)->children();
      ASSERT_EQ(members.size(), 1u) << group << " " << member->name();
      EXPECT_EQ(members[0]->name(), member->name());
    }
    for (std::string other : {"", "lst", "--json"})
      EXPECT_EQ(aw::newRootCommand(opts, group, other)->child(group)->children().size(), whole.children().size());
  }
}

// In the bash script a command is keyed by its path without the program word. Its own flags come
// first, then the inherited --config and the built-in --help; children appear in the order they
// were added. In zsh, #compdef must open the file for the completion system to pick it up.
TEST(Completion, ScriptsCoverTheTree) {
  Tree t;
  auto bash = aw::jobCompletionScript(*t.root, "bash");
  ASSERT_TRUE(bash);
  EXPECT_NE(bash->find("\"grp between\") children=\"\" flags=\"--json --days --email --extra-arg --config --help\" "
                       "jobargs=\"\";;"),
            std::string::npos)
      << *bash;
  EXPECT_NE(bash->find("\"grp\") children=\"none one two most between\""), std::string::npos) << *bash;
  EXPECT_NE(bash->find("complete -F _tool tool"), std::string::npos);
  auto zsh = aw::jobCompletionScript(*t.root, "zsh");
  ASSERT_TRUE(zsh);
  EXPECT_TRUE(zsh->starts_with("#compdef tool"));
  auto fish = aw::jobCompletionScript(*t.root, "fish");
  ASSERT_TRUE(fish);
  EXPECT_NE(fish->find("-a between -d 'leaf between <a> <b> [c]'"), std::string::npos) << *fish;
  auto bad = aw::jobCompletionScript(*t.root, "powershell");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "unsupported shell \"powershell\" (use bash, zsh or fish)");
}

// The end of every command: its error as one line, else the state of its output.
TEST(FinishCommand, OneErrorLineOrTheOutputsFailure) {
  // A line feed inside an error is printed as a backslash and n, so one failure stays one line.
  // When both the command and its output failed, just the command's error is shown.
  struct Case {
    const char* name;
    aw::Result<void> result;
    bool outputFails;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {.name = "success", .result = {}, .outputFails = false, .status = 0, .err = ""},
      {.name = "error with a line feed",
       .result = aw::fail("job a\nERROR: fake not found"),
       .outputFails = false,
       .status = 1,
       .err = "job a\\nERROR: fake not found\n"},
      {.name = "output failed",
       .result = {},
       .outputFails = true,
       .status = 1,
       .err = "write standard output: stream error\n"},
      {.name = "the command's own error comes first",
       .result = aw::fail("boom"),
       .outputFails = true,
       .status = 1,
       .err = "boom\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    out << "printed";
    // Marks the stream as broken after text was written, as a failed write would; with a
    // successful command that alone must make the status 1.
    if (c.outputFails) out.setstate(std::ios::badbit);
    aw::CommandIo io{out, err};
    EXPECT_EQ(aw::finishCommand(c.result, io), c.status) << c.name;
    EXPECT_EQ(err.str(), c.err) << c.name;
  }
}

}  // namespace
