#pragma once

#include <string>

#include "cli/command.hpp"

namespace aw {

// What the manual page needs besides the command tree.
struct ManPageInfo {
  std::string version;  // "0.1.0"
  std::string date;     // "2026-12-15", the page's date
  std::string docDir;   // where the example configuration is installed
};

// The acmewright(8) manual page in roff (man macros), made from the tree under
// `root`: every visible command with its use line, texts, flags with defaults
// and examples, then the exit statuses, environment and files; `info` fills the rest.
[[nodiscard]] std::string manPage(const Command& root, const ManPageInfo& info);

// `text` made safe for a roff text line: backslashes and hyphens escaped, a
// leading control character neutralised on every line.
[[nodiscard]] std::string roffEscape(const std::string& text);

}  // namespace aw
