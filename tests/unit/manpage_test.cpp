/*
 * Checks man page rendering in three steps: the escaping of single strings, the full page built
 * for a small command tree, and the same tree rendered with texts the test supplies. ManTree keeps
 * the tree and the variables handed to its flags together, so each page test makes its own and
 * holds it while rendering. Expected fragments are raw roff source compared byte for byte, so a
 * change in escaping, line breaks or section layout fails here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cmdline/command.hpp"
#include "cli/manual.hpp"
#include "cmdline/manpage.hpp"

namespace {

// A backslash becomes \e and a hyphen \-, while a dot or single quote gets a leading \& only at
// the start of a line, where roff would read a request. In the case with three lines both later
// ones are guarded; the dot and quotes inside "a.b 'c'" stay as they are.
TEST(RoffEscape, TextCannotBecomeARequest) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain text", "plain text"},
      {"--dry-run", "\\-\\-dry\\-run"},
      {"C:\\dir", "C:\\edir"},
      {".TH evil", "\\&.TH evil"},
      {"'br", "\\&'br"},
      {"one\n.SH two\n'three", "one\n\\&.SH two\n\\&'three"},
      {"a.b 'c'", "a.b 'c'"},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::roffEscape(c.in), c.out) << c.in;
}

// A tree with a group, a leaf with flags of each kind, and a hidden command.
struct ManTree {
  // Declared before root, so these variables are destroyed after the commands that were given
  // them.
  std::string cfg = "/etc/tool.json";
  bool json = false;
  std::string units = "/etc/systemd/system";
  int64_t limit = 20;
  std::unique_ptr<aw::Command> root = std::make_unique<aw::Command>("tool", "Manage things");

  ManTree() {
    root->longText = "tool manages things.";
    root->persistentOption("config", cfg, "config path", cfg);
    root->run = [](const std::vector<std::string>&, aw::CommandIo&) -> aw::Result<void> { return {}; };
    // The group gets no run; its heading shows <command>, and its children are listed beneath.
    auto group = std::make_unique<aw::Command>("grp", "A group");
    auto leaf = std::make_unique<aw::Command>("make <name>", "Make one thing");
    // Once the indent is stripped, the second line starts with a dot, so the page must guard it as
    // \&.tool.
    leaf->example = "  tool grp make a\n  .tool grp make b";
    leaf->flag("json", json, "print JSON");
    leaf->option("units-dir", units, "unit directory", units);
    // No fourth argument here, unlike the string options, yet the page must say "default 20", the
    // value limit holds now.
    leaf->option("limit", limit, "how many");
    leaf->run = root->run;
    // Ownership moves to the parent, so leaf must be complete before this line and not be used
    // after it.
    group->add(std::move(leaf));
    root->add(std::move(group));
    auto hidden = std::make_unique<aw::Command>("__secret", "Not for people");
    hidden->hidden = true;
    hidden->run = root->run;
    root->add(std::move(hidden));
  }
};

TEST(ManPage, EveryVisibleCommandWithFlagsDefaultsAndExamples) {
  ManTree t;
  std::string page = aw::manPage(*t.root, {"1.2.3", "2026-01-02", "/usr/share/doc/tool"});
  EXPECT_TRUE(page.starts_with(".TH ACMEWRIGHT 8 2026-01-02 \"tool 1.2.3\" \"System Administration\"\n")) << page;
  // Each fragment is searched from the start of the page, so this proves presence, not order.
  for (const char* part : {
           ".SH NAME\ntool \\- Manage things\n",
           ".SS tool grp <command>\nA group\n.PP\nCommands: make.\n",
           ".SS tool grp make <name>\nMake one thing\n",
           ".TP\n\\fB\\-\\-json\\fR\nprint JSON\n",
           ".TP\n\\fB\\-\\-units\\-dir\\fR \\fIstring\\fR\nunit directory (default \"/etc/systemd/system\")\n",
           ".TP\n\\fB\\-\\-limit\\fR \\fIint\\fR\nhow many (default 20)\n",
           ".TP\n\\fB\\-\\-config\\fR \\fIstring\\fR\nconfig path (default \"/etc/tool.json\")\n",
           ".nf\ntool grp make a\n\\&.tool grp make b\n.fi\n",
           // Every setting, with the default and the variable resolving gives it.
           ".SH CONFIGURATION\n",
           ".TP\n.B state_db\nthe SQLite state database.\nDefault: \\fI/var/lib/acmewright/acmewright.db\\fR.\n"
           "Environment: \\fBACMEWRIGHT_STATE_DB\\fR.\n",
           ".TP\n.B sendmail_path\n",
           "Default: \\fI/usr/sbin/sendmail\\fR.\n",
           ".SH EXIT STATUS\n",
           ".SH ENVIRONMENT\n.TP\n.B ACMEWRIGHT_CONFIG_PATH\n",
           ".SH FILES\n",
           ".I /usr/share/doc/tool/config.example.json\n",
       })
    EXPECT_NE(page.find(part), std::string::npos) << part << "\n---\n" << page;
  EXPECT_EQ(page.find("__secret"), std::string::npos);
  EXPECT_EQ(page.find("Not for people"), std::string::npos);
}

// The page's own texts stand where they belong, terms escaped and texts as written.
TEST(RenderManPage, SectionsInOrderFromTheText) {
  ManTree t;
  aw::ManPageText text;
  text.title = "TOOL";
  text.section = "1";
  text.date = "2026-01-02";
  text.version = "9.9";
  text.manual = "User Commands";
  // The synopsis, description and see-also texts are ready roff and go in unchanged, but example
  // lines and file names are escaped: /etc/tool-rc comes out as /etc/tool\-rc.
  text.synopsis = "[\\fIflags\\fR]\n";
  text.description = ".PP\nMore words.\n";
  text.exitStatuses = {{"0", "Fine."}};
  text.environment = {{"TOOL_DIR", "the \\fBdirectory\\fR."}};
  text.files = {{"/etc/tool-rc", "settings."}};
  text.examplesIntro = "Start with:";
  text.examples = "tool grp make -x\n";
  text.seeAlso = "\\fBother\\fR(1)\n";
  std::string page = aw::renderManPage(*t.root, text);
  const char* parts[] = {
      ".TH TOOL 1 2026-01-02 \"tool 9.9\" \"User Commands\"\n",
      ".SH SYNOPSIS\n.B tool\n[\\fIflags\\fR]\n",
      ".SH DESCRIPTION\ntool manages things.\n.PP\nMore words.\n",
      ".SH COMMANDS\n",
      ".SH EXIT STATUS\n.TP\n.B 0\nFine.\n",
      ".SH ENVIRONMENT\n.TP\n.B TOOL_DIR\nthe \\fBdirectory\\fR.\n",
      ".SH FILES\n.TP\n.I /etc/tool\\-rc\nsettings.\n",
      ".SH EXAMPLES\nStart with:\n.PP\n.RS 4\n.nf\ntool grp make \\-x\n.fi\n.RE\n",
      ".SH SEE ALSO\n\\fBother\\fR(1)\n",
  };
  size_t at = 0;
  for (const char* part : parts) {
    // Searching from the previous hit makes the order count: a section placed too early is not
    // found.
    size_t found = page.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n---\n" << page;
    at = found;
  }
  // Nothing may follow the last section.
  EXPECT_TRUE(page.ends_with(parts[std::size(parts) - 1]));
  EXPECT_EQ(page.find("ACMEWRIGHT"), std::string::npos) << "nothing of acmewright's own";
}

}  // namespace
