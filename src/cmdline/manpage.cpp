/*
 * Renders the command tree and the caller's section texts as one roff manual page. renderManPage
 * writes the sections in order to a single stream, and its helpers append to that same stream.
 * Descriptions and flag texts from the tree are escaped, while prose such as the synopsis or an
 * entry's text goes in unchanged and may carry roff markup.
 */
#include "cmdline/manpage.hpp"

#include <sstream>
#include <string_view>

#include <fmt/format.h>

namespace aw {

std::string roffEscape(const std::string& text) {
  std::string out;
  bool lineStart = true;
  for (char c : text) {
    // A line starting with . or ' would be read as a request.
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    // Updated after the test above, so it applies to the next character. As a whole, ".a-b"
    // becomes "\&.a\-b".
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

std::string flagTerm(const FlagInfo& f) {
  std::string names = f.shortName ? fmt::format("\\fB\\-{}\\fR, ", f.shortName) : "";
  // The name is escaped before the font codes go around it: escaping the finished string would
  // print \fB as text.
  names += "\\fB" + roffEscape("--" + f.longName) + "\\fR";
  if (!f.valueType.empty()) names += " \\fI" + roffEscape(f.valueType) + "\\fR";
  return names;
}

std::string flagBody(const FlagInfo& f) {
  std::string help = f.help;
  if (!f.defaultText.empty())
    help += f.valueType == "int" ? fmt::format(" (default {})", f.defaultText)
                                 : fmt::format(" (default \"{}\")", f.defaultText);
  return roffEscape(help);
}

void flagList(std::ostringstream& o, const std::vector<FlagInfo>& flags) {
  for (const auto& f : flags) o << ".TP\n" << flagTerm(f) << "\n" << flagBody(f) << "\n";
}

// The example lines of a command, without their two leading blanks, as a literal block.
void examples(std::ostringstream& o, const std::string& text) {
  if (text.empty()) return;
  o << ".PP\nExamples:\n.PP\n.RS 4\n.nf\n";
  // Each line is escaped on its own after its blanks are cut, so a dot that then comes first is
  // guarded too.
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) o << roffEscape(line.starts_with("  ") ? line.substr(2) : line) << "\n";
  o << ".fi\n.RE\n";
}

void command(std::ostringstream& o, const Command& c) {
  if (c.hidden) return;
  // The root gets no subsection, as its texts stand in the main sections; only its children are
  // visited.
  if (c.parent() != nullptr) {
    std::string parentPath = c.parent()->path() + " ";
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

void entries(std::ostringstream& o, const std::vector<ManPageEntry>& list, std::string_view font) {
  for (const auto& e : list) o << ".TP\n." << font << " " << roffEscape(e.term) << "\n" << e.text << "\n";
}

}  // namespace

// The synopsis, description, configuration intro and examples must end with a newline when not
// empty: the next request is written right behind them, and roff sees a request only at the start
// of a line.
std::string renderManPage(const Command& root, const ManPageText& text) {
  std::ostringstream o;
  std::string name = root.name();
  // Title, section and date stand unquoted, so each must be a single word or the later fields of
  // .TH would shift.
  o << fmt::format(".TH {} {} {} \"{} {}\" \"{}\"\n", text.title, text.section, text.date, name, text.version,
                   text.manual);
  o << ".SH NAME\n" << name << " \\- " << roffEscape(root.shortText) << "\n";
  o << ".SH SYNOPSIS\n.B " << name << "\n" << text.synopsis;
  o << ".SH DESCRIPTION\n" << roffEscape(root.longText) << "\n" << text.description;

  o << ".SH OPTIONS\nThese flags are accepted by every command, before or after the command words.\n";
  // --help is registered with the parser and is not among the persistent flags, so it is put first
  // by hand.
  FlagInfo help{"help", 'h', "", "help for the command", ""};
  std::vector<FlagInfo> global{help};
  for (const FlagInfo* f : root.inheritedFlags()) global.push_back(*f);
  flagList(o, global);
  o << ".PP\nWithout a command:\n";
  flagList(o, root.flags());

  o << ".SH COMMANDS\n";
  command(o, root);

  if (!text.configurationIntro.empty() || !text.configuration.empty()) {
    o << ".SH CONFIGURATION\n" << text.configurationIntro;
    entries(o, text.configuration, "B");
  }
  o << ".SH EXIT STATUS\n";
  entries(o, text.exitStatuses, "B");
  o << ".SH ENVIRONMENT\n";
  entries(o, text.environment, "B");
  o << ".SH FILES\n";
  entries(o, text.files, "I");
  o << ".SH EXAMPLES\n" << text.examplesIntro << "\n.PP\n.RS 4\n.nf\n" << roffEscape(text.examples) << ".fi\n.RE\n";
  o << ".SH SEE ALSO\n" << text.seeAlso;
  return o.str();
}

}  // namespace aw
