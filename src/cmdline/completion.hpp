#pragma once

#include <string>
#include <vector>

#include "base/error.hpp"
#include "cmdline/command.hpp"

namespace aw {

// Words a completion script cannot know in advance and asks the program
// itself for: `<program> [--<contextFlag> <value>] __complete <kind>` prints
// them, one a line, from the state the line's own context flag points at.
struct DynamicWords {
  std::string kind;                       // the word after `__complete`, and the script function's suffix
  std::string contextFlag;                // a flag of the line handed on to that call, without dashes
  std::vector<std::string> placeholders;  // `use` placeholders whose arguments take these words ("<job>")
  std::string valueFlag;                  // the value-taking flag whose values they are, without dashes
};

// Shell completion script for `shell` (bash, zsh or fish) generated from the
// tree under `root`, offering `dynamic` where an argument or flag takes them.
[[nodiscard]] Result<std::string> completionScript(const Command& root, const std::string& shell,
                                                   const DynamicWords& dynamic);

}  // namespace aw
