/*
 * Renders the command tree and a set of fixed texts as one roff page in a string stream. `manPage`
 * writes the sections in page order and hands the tree to `command`, which walks it depth first
 * and uses the flag and example helpers for each visible command. Texts taken from the tree pass
 * through `roffEscape`, while the fixed paragraphs already contain roff codes and are written as
 * they are.
 */
#include "cli/manpage.hpp"

#include <sstream>

#include <fmt/format.h>

#include "config/config.hpp"

namespace aw {

// Works in one pass over the input, so the backslashes it adds are not escaped again. For example,
// .a-b\c becomes \&.a\-b\ec.
std::string roffEscape(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // A line starting with . or ' would be read as a request.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    // Taken from the input character, so the first character after each line break is tested as a
    // line start.
    lineStart = c == '\n';
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// The tag of a flag's entry, with names in bold and the value type in italics; the help flag gives
// \fB\-h\fR, \fB\-\-help\fR and no type.
std::string flagTerm(const FlagInfo& f) {
  std::string names = f.shortName ? fmt::format("\\fB\\-{}\\fR, ", f.shortName) : "";
  names += "\\fB" + roffEscape("--" + f.longName) + "\\fR";
  if (!f.valueType.empty()) names += " \\fI" + roffEscape(f.valueType) + "\\fR";
  return names;
}

// The default joins the help before escaping, so hyphens in it are escaped too. An int default
// stands bare, as in (default 20), and other types are quoted, as in (default "file").
std::string flagBody(const FlagInfo& f) {
  std::string help = f.help;
  if (!f.defaultText.empty())
    help += f.valueType == "int" ? fmt::format(" (default {})", f.defaultText)
                                 : fmt::format(" (default \"{}\")", f.defaultText);
  return roffEscape(help);
}

// After .TP the next line is the tag and the one after it the indented body, so each term must
// stay on a single line.
void flagList(std::ostringstream& o, const std::vector<FlagInfo>& flags) {
  for (const auto& f : flags) o << ".TP\n" << flagTerm(f) << "\n" << flagBody(f) << "\n";
}

// The example lines of a command, without their two leading blanks, as a literal block.
void examples(std::ostringstream& o, const std::string& text) {
  // Without this a command with no examples would get a heading over an empty block.
  if (text.empty()) return;
  o << ".PP\nExamples:\n.PP\n.RS 4\n.nf\n";
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) o << roffEscape(line.starts_with("  ") ? line.substr(2) : line) << "\n";
  // Closes the .nf and .RS opened above; left open, the unfilled, indented layout would run on
  // into the following text.
  o << ".fi\n.RE\n";
}

// Returning for a hidden command before the recursion leaves out its whole subtree. The root has
// no parent, so it prints no entry of its own and only passes on to its children.
void command(std::ostringstream& o, const Command& c) {
  if (c.hidden) return;
  if (c.parent() != nullptr) {
    std::string parentPath = c.parent()->path() + " ";
    // A command that can run shows its use line; a pure group has nothing to run, so its name is
    // followed by <command>.
    o << ".SS " << roffEscape(parentPath + (c.run ? c.use : c.name() + " <command>")) << "\n";
    o << roffEscape(c.longText.empty() ? c.shortText : c.longText) << "\n";
    std::string subs;
    for (const auto& ch : c.children())
      if (!ch->hidden) subs += (subs.empty() ? "" : ", ") + ch->name();
    if (!subs.empty()) o << ".PP\nCommands: " << roffEscape(subs) << ".\n";
    if (!c.flags().empty()) {
      o << ".PP\nFlags:\n";
      flagList(o, c.flags());
    }
    examples(o, c.example);
  }
  for (const auto& ch : c.children()) command(o, *ch);
}

}  // namespace

std::string manPage(const Command& root, const ManPageInfo& info) {
  std::ostringstream o;
  std::string name = root.name();
  // The date is an unquoted macro argument and must contain no blanks. With version 0.1.0 and a
  // root named acmewright, the quoted source field reads "acmewright 0.1.0".
  o << fmt::format(".TH {} 8 {} \"{} {}\" \"System Administration\"\n", "ACMEWRIGHT", info.date, name,
                   info.version);
  o << ".SH NAME\n" << name << " \\- " << roffEscape(root.shortText) << "\n";
  o << ".SH SYNOPSIS\n.B " << name << "\n"
    << "[\\fB\\-\\-config\\fR \\fIpath\\fR] \\fIcommand\\fR [\\fIsubcommand\\fR] [\\fIarguments\\fR] "
       "[\\fIflags\\fR]\n";
  o << ".SH DESCRIPTION\n" << roffEscape(root.longText) << "\n";
  // This text must not go through `roffEscape`: its \fB codes would then be printed as characters
  // instead of switching the font.
  o << ".PP\nEach certificate job (a name, a set of domains, a challenge provider and a schedule) "
       "is carried out by running \\fBlego\\fR(1) as a child process. Jobs, run history, "
       "encrypted provider secrets and spooled events are kept in a SQLite state database; "
       "\\fBsystemd generate\\fR writes one service and one timer unit per job so that systemd "
       "starts renewals on schedule. Every command is one short\\-lived process; there is no daemon.\n";
  o << ".PP\nDestructive commands refuse to run without \\fB\\-\\-yes\\fR; there is never an "
       "interactive question. Warnings start with \"WARN: \" and go to standard error.\n";

  o << ".SH OPTIONS\nThese flags are accepted by every command, before or after the command words.\n";
  // The help flag is described by hand and put ahead of the flags inherited from the root.
  FlagInfo help{"help", 'h', "", "help for the command", ""};
  std::vector<FlagInfo> global{help};
  for (const FlagInfo* f : root.inheritedFlags()) global.push_back(*f);
  flagList(o, global);
  // The root's own flags are listed here because `command` writes no entry for the root.
  o << ".PP\nWithout a command:\n";
  flagList(o, root.flags());

  o << ".SH COMMANDS\n";
  command(o, root);

  o << ".SH EXIT STATUS\n"
       ".TP\n.B 0\nSuccess, help output, or a run that found another run holding the run lock.\n"
       ".TP\n.B 1\nAny error; the reason is the one line printed on standard error.\n"
       ".TP\n.B 128 + signal\nA run stopped by SIGTERM (143) or SIGINT (130).\n";

  o << ".SH ENVIRONMENT\n";
  // Names are plain text and escaped by the loop below; descriptions are roff already and leave
  // off the full stop, which the loop adds.
  const std::pair<const char*, const char*> env[] = {
      {"ACMEWRIGHT_CONFIG_PATH", "the configuration file when \\fB\\-\\-config\\fR is not given"},
      {"ACMEWRIGHT_POST_HOOK", "the post hook when the configuration sets none"},
      {"ACMEWRIGHT_ENV_FILE", "the environment file when the configuration sets none"},
      {"ACMEWRIGHT_STATE_DB", "the state database when the configuration sets none"},
      {"ACMEWRIGHT_SECRET_KEY_FILE", "the secret key file when the configuration sets none"},
      {"ACMEWRIGHT_EMAIL, EMAIL", "the account e\\-mail address of a job that names none"},
      {"ACMEWRIGHT_SYSTEMD_DIR", "the unit directory of \\fBsystemd generate\\fR, \\fBjobs rename\\fR "
                                 "and \\fBjobs delete\\fR"},
      {"GODADDY_API_KEY, GODADDY_API_SECRET", "credentials of godaddy jobs, passed on to lego"},
      {"LWAPI_USERNAME, LWAPI_PASSWORD", "credentials of liquidweb jobs, passed on to lego"},
  };
  for (const auto& [var, text] : env) o << ".TP\n.B " << roffEscape(var) << "\n" << text << ".\n";

  o << ".SH FILES\n";
  // Uses strings rather than character pointers because the last path is put together at run time
  // from `docDir`, which should have no trailing slash.
  const std::pair<std::string, std::string> files[] = {
      {kDefaultConfigPath, "the configuration file (JSON)"},
      {kDefaultEnvFile, "NAME=value lines added to the environment of a run"},
      {kDefaultSecretKeyFile, "the key of the encrypted secret store (32 bytes)"},
      {kDefaultStateDb, "the state database"},
      {kDefaultLegoPath, "lego's data directory: certificates and accounts"},
      {kDefaultLogFile, "the run log"},
      {kDefaultLockFile, "the run lock"},
      {"/etc/systemd/system/acmewright-<job>.service, .timer", "the units written by \\fBsystemd generate\\fR"},
      {info.docDir + "/config.example.json", "an example configuration"},
  };
  for (const auto& [path, text] : files) o << ".TP\n.I " << roffEscape(path) << "\n" << text << ".\n";

  // Escaping matters here for the shell's line continuation: a bare backslash at the end of a line
  // would make roff join it to the next, while \e prints it.
  o << ".SH EXAMPLES\nThe first commands on a new server:\n.PP\n.RS 4\n.nf\n"
    << roffEscape(
           "acmewright doctor\n"
           "acmewright jobs add web --provider http --domain example.org \\\n"
           "    --http-webroot /var/www/html --email admin@example.org --schedule 03:15\n"
           "acmewright issue web\n"
           "acmewright systemd generate\n"
           "systemctl daemon-reload && systemctl enable --now acmewright-web.timer\n")
    << ".fi\n.RE\n";
  o << ".SH SEE ALSO\n\\fBlego\\fR(1), \\fBsystemctl\\fR(1), \\fBjournalctl\\fR(1), \\fBsystemd.timer\\fR(5)\n";
  return o.str();
}

}  // namespace aw
