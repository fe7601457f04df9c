#pragma once

#include <string>

#include "cmdline/command.hpp"

namespace aw {

// What the manual page needs besides the command tree.
struct ManPageInfo {
  std::string version;  // "0.1.0"
  std::string date;     // "2026-12-15", the page's date
  std::string docDir;   // where the example configuration is installed
};

// The acmewright(8) manual page made from the tree under `root`: every
// visible command, then the exit statuses, environment and files of
// acmewright; `info` fills in the version, the date and the example's place.
[[nodiscard]] std::string manPage(const Command& root, const ManPageInfo& info);

}  // namespace aw
