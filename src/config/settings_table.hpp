#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config/config.hpp"

namespace aw {

// One global setting as the manual describes it: its key, its value in the
// resolved settings as text, and what it does. The default and the
// environment variable are never written here: the manual takes them from
// `resolveSettings` of an empty file, so they cannot drift from it.
struct SettingDescription {
  std::string_view key;
  std::string (*value)(const GlobalConfig& g);  // "" when the setting has no value
  std::string_view text;                        // what it does, one sentence, plain text
};

// Every global setting of the configuration file, in the order
// `resolveSettings` records their origins; a new setting is one line here.
[[nodiscard]] std::span<const SettingDescription> settingDescriptions();

// One setting as the manual lists it.
struct SettingDoc {
  std::string key;
  std::string defaultText;  // the built-in default, "none" when there is none
  std::string variable;     // the environment variable consulted, empty when none is
  std::string text;
};

// The manual's list of the settings: each of `settingDescriptions` with the
// default and the variable that resolving an empty configuration gives it,
// read with no variable set.
[[nodiscard]] std::vector<SettingDoc> settingDocs();

}  // namespace aw
