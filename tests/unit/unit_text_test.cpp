/*
 * Checks the systemd units written for renewal jobs: whole service and timer files, the quoting
 * and naming rules beneath them, the extra writable directories, and the reading of a job's name
 * back out of a service. The directories are worked out first by extraWritablePaths and then
 * handed to buildServiceFile with the other parameters. Layout is proved by comparing exact text.
 * Quoting is proved by parsing the generated text with a systemd reader from the test support,
 * which is itself held to documented examples in the last test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/builders.hpp"
#include "support/systemd_syntax.hpp"
#include "systemd/unit_text.hpp"

namespace {

using Strings = std::vector<std::string>;

// The lego path, log, lock, state database and secret key all lie under the four directories of
// the fixed ReadWritePaths line, so this configuration needs no extra path. Tests change single
// settings from here, and whatever appears in the result comes from that change.
aw::GlobalConfig defaultGlobal() {
  aw::GlobalConfig g;
  g.legoBin = "/usr/libexec/acmewright/lego";
  g.legoPath = "/var/lib/acmewright/lego";
  g.logFile = "/var/log/acmewright.log";
  g.lockFile = "/run/acmewright/acmewright.lock";
  g.envFile = "/etc/acmewright/acmewright.env";
  g.stateDb = "/var/lib/acmewright/acmewright.db";
  g.secretKeyFile = "/etc/acmewright/secret.key";
  g.systemdDir = "/etc/systemd/system";
  return g;
}

// The DNS job web-1 for example.com, daily at 03:15.
aw::JobConfig dnsJob() { return awtest::dnsJob("web-1", {.domains = Strings{"example.com"}, .schedule = "03:15"}); }

// The HTTP job web-1 for example.com with the webroot `webroot`, daily at 03:15.
aw::JobConfig httpJob(const std::string& webroot) {
  return awtest::httpJob("web-1", {.domains = Strings{"example.com"}, .webroot = webroot, .schedule = "03:15"});
}

// Counts newlines, so a total matches the number of lines only when the last line is ended as
// well.
size_t lineCount(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// The parts of a service that don't depend on the paths are split in three, because varying lines
// go between them: environment, working directory and command after the head, extra writable paths
// between middle and tail.
const std::string kServiceHead =
    "[Unit]\n"
    "Description=acmewright renewal job: web-1\n"
    "After=network-online.target\n"
    "Wants=network-online.target\n"
    "\n"
    "[Service]\n"
    "Type=oneshot\n";

// ProtectSystem=strict makes nearly the whole file system read-only for the service, so the last
// line here is what lets it write its own files. extraWritablePaths leaves out whatever these four
// directories already cover; changing them here means changing the expected lists below.
const std::string kServiceMiddle =
    "NoNewPrivileges=yes\n"
    "ProtectSystem=strict\n"
    "ProtectHome=yes\n"
    "PrivateTmp=true\n"
    "PrivateDevices=yes\n"
    "ProtectKernelTunables=yes\n"
    "ReadWritePaths=/etc/acmewright /var/lib/acmewright /var/log /run\n";

// RuntimeDirectoryPreserve=yes keeps /run/acmewright, where the default lock file lives, after the
// service stops. Without it systemd would remove the directory at the end of each oneshot run.
const std::string kServiceTail =
    "RuntimeDirectory=acmewright\n"
    "RuntimeDirectoryMode=0700\n"
    "RuntimeDirectoryPreserve=yes\n"
    "StateDirectory=acmewright\n"
    "StateDirectoryMode=0700\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "Restart=no\n"
    "\n"
    "[Install]\n"
    "WantedBy=multi-user.target\n";

TEST(ServiceFile, DnsJobWithDefaultPathsIsTheTwentyNineLines) {
  auto global = defaultGlobal();
  auto paths = aw::extraWritablePaths(dnsJob(), global);
  ASSERT_TRUE(paths) << paths.error().text();
  // An empty list must leave out the second ReadWritePaths line altogether, not write an empty
  // one, which systemd would take as a reset of the list.
  EXPECT_EQ(*paths, Strings{});
  auto text = aw::buildServiceFile({"/usr/local/sbin/acmewright", "/etc/acmewright/config.json", "web-1", *paths});
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, kServiceHead +
                       "Environment=ACMEWRIGHT_CONFIG_PATH=/etc/acmewright/config.json\n"
                       "Environment=ACMEWRIGHT_JOB=web-1\n"
                       "WorkingDirectory=/etc/acmewright\n"
                       "ExecStart=\"/usr/local/sbin/acmewright\" \"--config\" \"/etc/acmewright/config.json\" "
                       "\"renew\" \"web-1\"\n" +
                       kServiceMiddle + kServiceTail);
  // Seven lines of head, four for the job, seven of middle and eleven of tail.
  EXPECT_EQ(lineCount(*text), 29u);
}

TEST(ServiceFile, HttpJobWithCustomPathsGetsOneQuotedExtraLine) {
  auto global = defaultGlobal();
  global.legoPath = "/srv/acme data/lego/";              // blank, trailing slash
  global.stateDb = "state/./acmewright.db";              // relative to the working directory: inside /etc/acmewright
  global.logFile = "/srv/logs/../logs/acme.log";         // ".." elements
  global.lockFile = "/run/lock/acmewright.lock";         // inside /run
  global.secretKeyFile = "/srv/acme data/lego/key.bin";  // same directory as lego_path: listed once
  global.envFile = "env/acme%.env";
  auto job = httpJob("/var/www/o'neil \"site\" 100% \\x");
  auto paths = aw::extraWritablePaths(job, global);
  ASSERT_TRUE(paths) << paths.error().text();
  // The webroot comes first, then the lego path, then the directory of the log file, with the
  // trailing slash and the ".." elements resolved. The paths are still raw here; quoting is left
  // to buildServiceFile.
  EXPECT_EQ(*paths, (Strings{"/var/www/o'neil \"site\" 100% \\x", "/srv/acme data/lego", "/srv/logs"}));

  auto text = aw::buildServiceFile({"/opt/acme wright/bin/acmewright", "/srv/conf 50%/c\"$x\".json", "web-1", *paths});
  ASSERT_TRUE(text) << text.error().text();
  // The "$" in the configuration path stays single in Environment= but is doubled in ExecStart=,
  // because systemd expands variables only in the command line. "%" is doubled in both, since
  // specifiers are expanded in both. The dash before each extra path stands outside the quotes and
  // tells systemd to ignore a path that doesn't exist.
  EXPECT_EQ(*text, kServiceHead +
                       "Environment=\"ACMEWRIGHT_CONFIG_PATH=/srv/conf 50%%/c\\\"$x\\\".json\"\n"
                       "Environment=ACMEWRIGHT_JOB=web-1\n"
                       "WorkingDirectory=/etc/acmewright\n"
                       "ExecStart=\"/opt/acme wright/bin/acmewright\" \"--config\" "
                       "\"/srv/conf 50%%/c\\\"$$x\\\".json\" \"renew\" \"web-1\"\n" +
                       kServiceMiddle +
                       "ReadWritePaths=-\"/var/www/o'neil \\\"site\\\" 100%% \\\\x\" -\"/srv/acme data/lego\" "
                       "-/srv/logs\n" +
                       kServiceTail);
  // One more than the default 29: all extra paths share a single line.
  EXPECT_EQ(lineCount(*text), 30u);
}

TEST(ServiceFile, ControlCharactersAreRefusedInOrderOfTheFields) {
  struct Case {
    aw::ServiceUnitParams params;
    std::string error;
  };
  // Valid as it stands, so a failure below comes from the field that the case changes.
  const aw::ServiceUnitParams ok{"/b", "/c.json", "web", {}};
  // Works on a copy, so one case can't carry its bad field into the next.
  auto with = [&](auto change) {
    aw::ServiceUnitParams p = ok;
    change(p);
    return p;
  };
  std::vector<Case> cases{
      {with([](auto& p) { p.binaryPath = "/b\n"; }), "invalid systemd unit binary path: contains control character"},
      {with([](auto& p) { p.configPath = "/c\n.json"; }),
       "invalid systemd unit config path: contains control character"},
      {with([](auto& p) { p.jobName = "web\x7f"; }), "invalid systemd unit job name: contains control character"},
      {with([](auto& p) {
         // With two bad fields only one error is returned. The configuration path is checked
         // before the job name, so it is the one named.
         p.configPath = "\r";
         p.jobName = "\n";
       }),
       "invalid systemd unit config path: contains control character"},
  };
  for (const auto& c : cases) {
    auto text = aw::buildServiceFile(c.params);
    ASSERT_FALSE(text) << c.error;
    EXPECT_EQ(text.error().text(), c.error);
  }
}

// systemd would put the environment file's provider credentials into the
// program's own environment, from which every child inherits them: no
// service names one, the program reads the file itself.
TEST(ServiceFile, NoServiceNamesAnEnvironmentFile) {
  const aw::ServiceUnitParams params{"/b", "/c.json", "web", {"/srv/x"}};
  // The loop can hold all three builders because they share one function type; a builder with
  // another signature would no longer fit this list.
  for (auto build : {aw::buildServiceFile, aw::buildEventsFlushServiceFile, aw::buildCheckServiceFile}) {
    auto text = build(params);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find("EnvironmentFile"), std::string::npos) << *text;
  }
}

// Calendar and service name go in without quotes, and the service name appears twice, in the
// description and in Unit=.
TEST(TimerFile, TheElevenLines) {
  auto text = aw::buildTimerFile("*-*-* 03:15:00", "acmewright-web-1.service");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "[Unit]\n"
            "Description=Scheduled acmewright renewal for acmewright-web-1.service\n"
            "\n"
            "[Timer]\n"
            "OnCalendar=*-*-* 03:15:00\n"
            "Persistent=true\n"
            "RandomizedDelaySec=10m\n"
            "Unit=acmewright-web-1.service\n"
            "\n"
            "[Install]\n"
            "WantedBy=timers.target\n");
}

// A tab is refused like a newline, though a blank is fine in a calendar. The label follows the
// fixed words "invalid systemd unit", so the label "unit name" rightly gives "unit unit name".
TEST(TimerFile, ControlCharacters) {
  auto tab = aw::buildTimerFile("Mon\t03:00", "acmewright-web.service");
  ASSERT_FALSE(tab);
  EXPECT_EQ(tab.error().text(), "invalid systemd unit calendar: contains control character");
  auto unit = aw::buildTimerFile("daily", "acmewright-web\n.service");
  ASSERT_FALSE(unit);
  EXPECT_EQ(unit.error().text(), "invalid systemd unit unit name: contains control character");
}

// Arguments of a command are quoted even when plain or empty, so an empty one still counts as an
// argument. Quotes and backslashes get a backslash, "$" and "%" are doubled. Bytes that are not
// UTF-8 become U+FFFD one by one: the cut sequence e2 82 gives two replacement characters, not
// one.
TEST(QuoteSystemdArg, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The literals with \xff are split before "b" because a hex escape takes in every hex digit that
  // follows, and "b" is one.
  std::vector<Case> cases{
      {"a\"b$c\\d", "\"a\\\"b$$c\\\\d\""},
      {"", "\"\""},
      {"--config", "\"--config\""},
      {"a b", "\"a b\""},
      {"50%", "\"50%%\""},
      {"it's", "\"it's\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::quoteSystemdArg(c.in), c.out) << c.in;
}

// Unlike quoteSystemdArg, this quotes only where it must: for a blank, either quote, a backslash
// or an empty word. "%" is doubled without needing quotes. "$" stays single, which fits
// Environment= and ReadWritePaths=, where systemd expands no variables, but would be wrong in a
// command line.
TEST(QuoteSystemdWord, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  std::vector<Case> cases{
      {"/srv/www", "/srv/www"},
      {"/srv/100%", "/srv/100%%"},
      {"/srv/my www", "\"/srv/my www\""},
      {"/srv/it's", "\"/srv/it's\""},
      {"/srv/\"q\"", "\"/srv/\\\"q\\\"\""},
      {"/srv/back\\slash", "\"/srv/back\\\\slash\""},
      {"/srv/$HOME", "/srv/$HOME"},
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::quoteSystemdWord(c.in), c.out) << c.in;
}

// The refused bytes are those below 0x20 and 0x7f; the neighbours " " and "~" pass. Bytes that are
// not UTF-8 pass here too, as that is the concern of checkSystemdReadsBack.
TEST(ValidateSystemdUnitValue, ControlCharactersOnly) {
  struct Case {
    std::string value;
    bool ok;
  };
  // The value with a NUL is built with its length, since a plain literal would end at "a" and be
  // accepted.
  std::vector<Case> cases{
      {"plain", true}, {"", true},    {"\xc3\xa9\xe2\x80\xa8", true},  {"\xff\xfe", true}, {"\x7f", false},
      {"a\nb", false}, {"\t", false}, {std::string("a\0b", 3), false}, {"\x1f", false},    {" ~", true},
  };
  for (const auto& c : cases) {
    auto r = aw::validateSystemdUnitValue("x", c.value);
    EXPECT_EQ(r.has_value(), c.ok) << testing::PrintToString(c.value);
    if (!r) {
      EXPECT_EQ(r.error().text(), "invalid systemd unit x: contains control character");
    }
  }
}

// Letters become lower case, each character outside the allowed set becomes one dash, and dots and
// dashes are trimmed from both ends. The two bytes of "\xc3\xa9" count as one character, so they
// give "x-y", while two blanks give two dashes. A name with nothing left becomes "job", which
// keeps the unit name from having an empty part.
TEST(SanitizeUnitName, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  std::vector<Case> cases{
      {"Web.Example-", "web.example"},
      {"", "job"},
      {".-.-", "job"},
      {"web-1", "web-1"},
      {"My Job", "my-job"},
      {"a.", "a"},
      {"-a_b-", "a_b"},
      {"caf\xc3\xa9", "caf"},
      {"x\xc3\xa9y", "x-y"},
      {"a\xff"
       "b",
       "a-b"},
      {"a/b\\c", "a-b-c"},
      {"A  B", "a--b"},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::sanitizeUnitName(c.in), c.out) << c.in;
  EXPECT_EQ(aw::serviceUnitName("web-1"), "acmewright-web-1.service");
  EXPECT_EQ(aw::timerUnitName("web-1"), "acmewright-web-1.timer");
}

TEST(ExtraWritablePaths, WhatIsListed) {
  struct Case {
    std::string what;
    aw::JobConfig job;
    aw::GlobalConfig global;
    Strings paths;
  };
  auto global = [](auto change) {
    aw::GlobalConfig g = defaultGlobal();
    change(g);
    return g;
  };
  auto nothing = [](aw::GlobalConfig&) {};
  std::vector<Case> cases{
      {"http job with a webroot outside", httpJob("/var/www/html"), global(nothing), {"/var/www/html"}},
      {"webroot of a dns job is not used",
       [] {
         auto j = dnsJob();
         // The webroot is set but must not count, because the job answers its challenge through
         // DNS.
         j.httpWebroot = "/var/www/html";
         return j;
       }(),
       global(nothing),
       {}},
      {"blank webroot", httpJob("  "), global(nothing), {}},
      {"webroot inside a fixed path", httpJob("/var/lib/acmewright/www/"), global(nothing), {}},
      {"relative webroot", httpJob("www"), global(nothing), {}},
      {"relative webroot leaving the working directory", httpJob("../../srv/www/."), global(nothing), {"/srv/www"}},
      {"a prefix that is not a parent", httpJob("/var/logs"), global(nothing), {"/var/logs"}},
      {"root is never listed", httpJob("/.."), global([](auto& g) { g.legoPath = "//"; }), {}},
      {"order and repeats",
       httpJob("/srv/a"),
       global([](auto& g) {
         // Six settings give four directories. The log file lies in /srv/a, already listed for the
         // webroot, and the key in /srv/c, already listed for the state database; each keeps its
         // first place.
         g.legoPath = "/srv/b";
         g.stateDb = "/srv/c/state.db";
         g.logFile = "/srv/a/log";
         g.lockFile = "/srv/d/lock";
         g.secretKeyFile = "/srv/c/key";
       }),
       {"/srv/a", "/srv/b", "/srv/c", "/srv/d"}},
      {"file in the root directory", dnsJob(), global([](auto& g) { g.logFile = "/acmewright.log"; }), {}},
      {"bare file names",
       dnsJob(),
       global([](auto& g) {
         // A bare name resolves to a file directly in /etc/acmewright, which the fixed line
         // already makes writable.
         g.stateDb = "state.db";
         g.logFile = "x.log";
       }),
       {}},
  };
  for (const auto& c : cases) {
    auto r = aw::extraWritablePaths(c.job, c.global);
    ASSERT_TRUE(r) << c.what << ": " << r.error().text();
    EXPECT_EQ(*r, c.paths) << c.what;
  }
}

// The message names the setting, so that the user knows which one to correct. For files the bad
// character sits in the directory part, because only that part would reach the unit.
TEST(ExtraWritablePaths, ControlCharacterInAListedPathNamesTheSetting) {
  struct Case {
    aw::JobConfig job;
    // A plain function pointer is enough, since the lambdas capture nothing.
    void (*change)(aw::GlobalConfig&);
    std::string label;  // empty: no failure, the path is not listed
  };
  std::vector<Case> cases{
      {httpJob("/srv/w\nw"), [](aw::GlobalConfig&) {}, "http webroot"},
      {dnsJob(), [](aw::GlobalConfig& g) { g.legoPath = "/srv/le\tgo"; }, "lego path"},
      {dnsJob(), [](aw::GlobalConfig& g) { g.stateDb = "/srv/st\nate/x.db"; }, "state database"},
      {dnsJob(), [](aw::GlobalConfig& g) { g.logFile = "/srv/l\rog/x.log"; }, "log file"},
      {dnsJob(), [](aw::GlobalConfig& g) { g.lockFile = "/srv/\x01/x.lock"; }, "lock file"},
      {dnsJob(), [](aw::GlobalConfig& g) { g.secretKeyFile = "/srv/k\x7f/x.key"; }, "secret key file"},
      {dnsJob(), [](aw::GlobalConfig& g) { g.logFile = "/var/log/a\nb.log"; }, ""},
  };
  for (const auto& c : cases) {
    auto g = defaultGlobal();
    c.change(g);
    auto r = aw::extraWritablePaths(c.job, g);
    if (c.label.empty()) {
      // The newline here is in the file name, and the directory /var/log is covered by the fixed
      // line. Nothing of the path would be written, so nothing is refused.
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r) << c.label;
    EXPECT_EQ(r.error().text(), "invalid systemd unit " + c.label + ": contains control character");
  }
}

// Every hostile text systemd must read back unchanged: blanks, both quotes,
// "$", "%", backslashes, what looks like an escape, a specifier or a variable.
const Strings kHostile{
    "plain",
    "two  blanks",
    "double\"quote",
    "single'quote",
    "dollar$HOME ${HOME} $$",
    "percent%n %% %",
    "back\\slash \\n \\x41 \\",
    "semicolon ; # hash",
    "caf\xc3\xa9 \xe2\x80\xa8",
    "-leading dash",
    "'\"mixed\"' \\\"",
};

// Sends each hostile text through generation and then through the systemd reader, which must
// return the original values. This catches a missing or doubled escape in any position, whatever
// the exact quoting looks like.
TEST(ServiceFile, SystemdReadsEveryValueBackUnchanged) {
  for (const auto& h : kHostile) {
    // The program path takes the hostile text only if it holds no quote, backslash or "$";
    // otherwise "x%y" stands in. The blank after "/opt/bin" is there either way, so quoting is
    // exercised each time.
    std::string binary = "/opt/bin " + std::string(h.find_first_of("\"'\\$") == std::string::npos ? h : "x%y");
    std::string config = "/etc/" + h + "/config.json";
    std::string envFile = "/etc/" + h + ".env";
    std::string webroot = "/srv/" + h;
    auto global = defaultGlobal();
    // Hostile as well, although the environment file must leave no trace in the service, which the
    // EnvironmentFile check below confirms.
    global.envFile = envFile;
    auto paths = aw::extraWritablePaths(httpJob(webroot), global);
    ASSERT_TRUE(paths) << h;
    auto text = aw::buildServiceFile({binary, config, "web-1", *paths});
    ASSERT_TRUE(text) << h;

    auto exec = awtest::unitValues(*text, "ExecStart");
    ASSERT_EQ(exec.size(), 1u);
    auto argv = awtest::systemdExecArgv(exec[0]);
    ASSERT_TRUE(argv) << exec[0];
    EXPECT_EQ(*argv, (Strings{binary, "--config", config, "renew", "web-1"})) << h;

    Strings env;
    // One Environment= line may hold several assignments, so they are gathered into one list. A
    // badly quoted blank would show up as an additional entry.
    for (const auto& v : awtest::unitValues(*text, "Environment")) {
      auto assignments = awtest::systemdEnvironment(v);
      ASSERT_TRUE(assignments) << v;
      env.insert(env.end(), assignments->begin(), assignments->end());
    }
    EXPECT_EQ(env, (Strings{"ACMEWRIGHT_CONFIG_PATH=" + config, "ACMEWRIGHT_JOB=web-1"})) << h;

    EXPECT_EQ(awtest::unitValues(*text, "EnvironmentFile"), Strings{}) << h;

    auto rw = awtest::unitValues(*text, "ReadWritePaths");
    // The first value is the fixed line, the second the extra one that is examined below.
    ASSERT_EQ(rw.size(), 2u) << *text;
    // The same paths whether the parser unescapes C escapes or takes the next character as it is.
    auto literal = awtest::systemdPathList(rw[1]);
    auto words = awtest::splitSystemdWords(rw[1], awtest::Unescape::C);
    ASSERT_TRUE(literal && words) << rw[1];
    EXPECT_EQ(*literal, Strings{"-" + webroot}) << h;
    ASSERT_EQ(words->size(), 1u);
    // Splitting into words leaves "%%" as it is, so specifiers are expanded in a separate step
    // before comparing.
    EXPECT_EQ(awtest::expandSystemdSpecifiers((*words)[0]), "-" + webroot) << h;
  }
}

// Covers the program's own reader, execStartArgv, on generated services and on lines a person may
// have written, which use escapes and quotes that generation doesn't.
TEST(ExecStartArgv, ReadsBackWhatTheServiceRunsAsSystemdDoes) {
  // Every hostile text as the configuration path and as the job, in the words generation writes.
  for (const auto& h : kHostile) {
    std::string config = "/etc/" + h + "/config.json";
    auto text = aw::buildServiceFile({"/opt/bin/acmewright", config, h, {}});
    ASSERT_TRUE(text) << h;
    auto argv = aw::execStartArgv(*text);
    ASSERT_TRUE(argv) << h;
    EXPECT_EQ(*argv, (Strings{"/opt/bin/acmewright", "--config", config, "renew", h}));
    EXPECT_EQ(aw::serviceJobRef(*text), h);
    EXPECT_EQ(aw::execStartProgram(*text), "/opt/bin/acmewright");
  }
  // Hand-written lines, read as systemd.service(5) documents.
  struct Case {
    std::string value;
    std::optional<Strings> argv;
  };
  std::vector<Case> cases{
      {"/bin/echo \"one two\" 'three' four\\s five", Strings{"/bin/echo", "one two", "three", "four ", "five"}},
      {"/bin/echo \"$$HOME\" %% $$", Strings{"/bin/echo", "$HOME", "%", "$"}},
      {"-/bin/x a\\x41\\101\\u00e9 'b\\\"c' \"d\\te\"", Strings{"/bin/x", "aAA\xc3\xa9", "b\"c", "d\te"}},
      {"/bin/echo \"open", std::nullopt},
      {"/bin/echo \\q", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::execStartArgv("[Service]\nExecStart=" + c.value + "\n"), c.argv) << c.value;
}

// A job is recognised only when the command ends with "renew" and a single name, with or without
// --config pairs before it. Anything after the name, such as "--days 30", gives no job, and so
// does a line that can't be split into words. The name is returned exactly, with its blanks: " web
// " is not trimmed.
TEST(ServiceJobRef, OnlyTheLayoutGenerationWrites) {
  struct Case {
    std::string execStart;
    std::optional<std::string> ref;
  };
  std::vector<Case> cases{
      {"\"/usr/sbin/acmewright\" \"--config\" \"/etc/acmewright/config.json\" \"renew\" \"web\"", "web"},
      {"/usr/sbin/acmewright renew web", "web"},
      {"/usr/sbin/acmewright --config a --config b renew \" web \"", " web "},
      {"\"/usr/sbin/acmewright\" \"--config\" \"/etc/acmewright/config.json\" \"events\" \"flush\"", std::nullopt},
      {"/usr/sbin/acmewright renew", std::nullopt},
      {"/usr/sbin/acmewright renew web --days 30", std::nullopt},
      {"/usr/sbin/acmewright renew \"web", std::nullopt},
      {"/usr/sbin/acmewright renew we\\qb", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(aw::serviceJobRef("[Service]\nExecStart=" + c.execStart + "\n"), c.ref) << c.execStart;
  // A service without any ExecStart= line also has no job, which is an ordinary result and not an
  // error.
  EXPECT_EQ(aw::serviceJobRef("[Service]\nType=simple\n"), std::nullopt);
}

// The round trip above proves something only if this reader is right, so it is checked here
// against fixed examples.
TEST(SystemdSyntax, ReaderFollowsTheDocumentedExamples) {
  // From systemd.service(5) and systemd.exec(5).
  EXPECT_EQ(awtest::systemdExecArgv("/bin/echo \"one two\" 'three' four\\s five"),
            (Strings{"/bin/echo", "one two", "three", "four ", "five"}));
  EXPECT_EQ(awtest::systemdExecArgv("/bin/echo \"$$HOME\" %%"), (Strings{"/bin/echo", "$HOME", "%"}));
  // An unescaped "$HOME" or "%n" makes the reader fail instead of passing through. That way a "$"
  // or "%" that generation forgot to double breaks the round-trip test.
  EXPECT_FALSE(awtest::systemdExecArgv("/bin/echo $HOME"));
  EXPECT_FALSE(awtest::systemdExecArgv("/bin/echo %n"));
  EXPECT_FALSE(awtest::systemdExecArgv("/bin/echo \"open"));
  EXPECT_FALSE(awtest::systemdExecArgv("/bin/echo \\q"));
  // In Environment= "$word" is plain text, in contrast to the command line, so the reader must
  // return it unchanged.
  EXPECT_EQ(awtest::systemdEnvironment("\"VAR1=word1 word2\" VAR2=word3 \"VAR3=$word 5 6\""),
            (Strings{"VAR1=word1 word2", "VAR2=word3", "VAR3=$word 5 6"}));
}

}  // namespace
