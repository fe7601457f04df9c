#pragma once

#include <string>
#include <vector>

#include "cmdline/command.hpp"

namespace aw {

// One entry of a list in a manual page: the term, escaped when the page is
// made, and its text, in roff as it is.
struct ManPageEntry {
  std::string term;
  std::string text;
};

// What a manual page says besides the command tree. Texts are roff as they
// are, each ending in a line feed unless said otherwise.
struct ManPageText {
  std::string title;                        // "ACMEWRIGHT", the page's name in the heading
  std::string section;                      // "8"
  std::string date;                         // "2026-12-15"
  std::string version;                      // "0.1.0", shown after the program's name
  std::string manual;                       // "System Administration", the manual the page belongs to
  std::string synopsis;                     // the synopsis after the program's name in bold
  std::string description;                  // paragraphs after the root command's long text
  std::vector<ManPageEntry> exitStatuses;   // each status in bold
  std::vector<ManPageEntry> environment;    // each variable in bold
  std::string configurationIntro;           // the paragraph before `configuration`; no section when both are empty
  std::vector<ManPageEntry> configuration;  // each setting's key in bold
  std::vector<ManPageEntry> files;          // each path in italics
  std::string examplesIntro;                // the line before the examples, without its line feed
  std::string examples;                     // example lines as typed, shown as a literal block
  std::string seeAlso;                      // the SEE ALSO section's text
};

// A manual page in roff (man macros), made from the tree under `root` (every
// visible command with its use line, texts, flags with defaults and
// examples) and from `text`: heading, synopsis, description, global flags,
// commands, then the configuration, exit statuses, environment, files,
// examples and see also.
[[nodiscard]] std::string renderManPage(const Command& root, const ManPageText& text);

// `text` made safe for a roff text line: backslashes and hyphens escaped, a
// leading control character neutralised on every line.
[[nodiscard]] std::string roffEscape(const std::string& text);

}  // namespace aw
