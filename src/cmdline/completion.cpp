/*
 * Turns the command tree into the text of a shell completion script. The bash and fish writers
 * flatten the visible commands, then put a table keyed by command path beside shell code that
 * replays the typed words against it. Dynamic words are not looked up here: the script calls the
 * program back with __complete while completing. The zsh script is the bash one inside a wrapper.
 */
#include "cmdline/completion.hpp"

#include <algorithm>
#include <sstream>

#include <fmt/format.h>

#include "base/error.hpp"

namespace aw {

namespace {

// Parents come before their children. A hidden command returns before the recursion, so its whole
// subtree is left out.
void collect(const Command& c, std::vector<const Command*>& out) {
  if (c.hidden) return;
  out.push_back(&c);
  for (const auto& ch : c.children()) collect(*ch, out);
}

// The key of a command in the generated tables: "acmewright jobs list" gives "jobs list" and the
// root gives "". The scripts build the same key from the typed words.
std::string subPath(const Command& c) {
  std::string p = c.path();
  auto sp = p.find(' ');
  return sp == std::string::npos ? "" : p.substr(sp + 1);
}

std::string childNames(const Command& c) {
  std::string w;
  for (const auto& ch : c.children())
    if (!ch->hidden) w += (w.empty() ? "" : " ") + ch->name();
  return w;
}

// --help is added by hand because it is registered with the parser only. inheritedFlags() also
// covers the persistent flags of the command itself.
std::string flagNames(const Command& c) {
  std::string w;
  for (const auto& f : c.flags()) w += "--" + f.longName + " ";
  for (const FlagInfo* f : c.inheritedFlags()) w += "--" + f->longName + " ";
  return w + "--help";
}

// The positions (from 0) of `c`'s arguments that take the dynamic words, blank-separated.
std::string dynamicArgPositions(const Command& c, const DynamicWords& dynamic) {
  std::string out;
  if (c.namesNew) return out;
  // Placeholders are compared whole, brackets included, so "<job>" does not match "[job]". With
  // "<job>" wanted, "copy <job> <name>" gives "0".
  auto names = c.argNames();
  const auto& wanted = dynamic.placeholders;
  for (size_t i = 0; i < names.size(); ++i)
    if (std::find(wanted.begin(), wanted.end(), names[i]) != wanted.end())
      out += (out.empty() ? "" : " ") + std::to_string(i);
  return out;
}

// Which value-taking flags `valueFlags` lists.
enum class ValueFlags { Dynamic, Others, All };

// The value-taking flags of the tree ("--limit"), joined by `sep`: the one
// whose values are the dynamic words, the others, or all of them; a pattern no
// word matches when there are none.
std::string valueFlags(const std::vector<const Command*>& all, const DynamicWords& dynamic, ValueFlags which,
                       std::string_view sep) {
  std::vector<std::string> names;
  auto take = [&](const FlagInfo& f) {
    if (f.valueType.empty()) return;
    // Dynamic keeps the flag equal to valueFlag, Others keeps the rest. With valueFlag "job", the
    // flag "limit" gives false == false under Others and is kept.
    if (which == ValueFlags::All || (f.longName == dynamic.valueFlag) == (which == ValueFlags::Dynamic))
      names.push_back("--" + f.longName);
  };
  for (const Command* c : all) {
    for (const auto& f : c->flags()) take(f);
    for (const FlagInfo* f : c->inheritedFlags()) take(*f);
  }
  // A persistent flag is met again at each command below its owner, and unique drops only
  // neighbouring duplicates, so sorting must come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += sep;
    out += n;
  }
  // An empty string would leave an empty alternative in the bash case pattern, which is a syntax
  // error.
  return out.empty() ? "-/-" : out;
}

// The node function looks up one command path for the main function, which walks the line. It sets
// children, flags and jobargs without declaring them: they are locals of the main function,
// reached through bash's dynamic scope.
std::string bashScript(const Command& root, const DynamicWords& dynamic) {
  std::vector<const Command*> all;
  collect(root, all);
  std::string n = root.name();
  // Command words are taken while they name a subcommand; the words after them
  // are arguments, counted to tell which argument is being completed. The
  // dynamic words come from the binary being completed, with the context flag
  // of the line. The script's own variables keep their first names (cfg,
  // jobargs): installed scripts stay the same.
  std::string s = fmt::format(
      "# bash completion for {0}\n"
      "_{0}_{1}() {{\n"
      "  \"$1\" ${{2:+--{2} \"$2\"}} __complete {1} 2>/dev/null\n"
      "}}\n"
      "_{0}_node() {{\n"
      "  children=\"\" flags=\"\" jobargs=\"\"\n"
      "  case \"$1\" in\n",
      n, dynamic.kind, dynamic.contextFlag);
  for (const Command* c : all)
    s += fmt::format("    \"{}\") children=\"{}\" flags=\"{}\" jobargs=\"{}\";;\n", subPath(*c), childNames(*c),
                     flagNames(*c), dynamicArgPositions(*c, dynamic));
  // The loop steps over a flag's value in both spellings: for "--limit = 5" as split by bash, i
  // moves to "=", then to 5, and the loop's own step leaves the value behind. cfg is taken only
  // from a word before the cursor, so a half-typed value is not used. As in executeTree, no word
  // counts as a command once an argument was seen.
  s += fmt::format(
      "  esac\n"
      "}}\n"
      "_{0}() {{\n"
      "  local cur prev w i path=\"\" nargs=0 cfg=\"\" children flags jobargs words\n"
      "  cur=\"${{COMP_WORDS[COMP_CWORD]}}\"\n"
      "  prev=\"${{COMP_WORDS[COMP_CWORD-1]}}\"\n"
      "  # bash splits \"--flag=value\" into three words.\n"
      "  [[ $prev == \"=\" ]] && ((COMP_CWORD > 1)) && prev=\"${{COMP_WORDS[COMP_CWORD-2]}}\"\n"
      "  for ((i=1; i<COMP_CWORD; i++)); do\n"
      "    w=\"${{COMP_WORDS[i]}}\"\n"
      "    case \"$w\" in\n"
      "      {1}|{2})\n"
      "        [[ ${{COMP_WORDS[i+1]-}} == \"=\" ]] && ((i++))\n"
      "        ((i + 1 < COMP_CWORD)) && [[ $w == --{4} ]] && cfg=\"${{COMP_WORDS[i+1]}}\"\n"
      "        ((i++)); continue;;\n"
      "      -*) continue;;\n"
      "    esac\n"
      "    _{0}_node \"$path\"\n"
      "    if ((nargs == 0)) && [[ \" $children \" == *\" $w \"* ]]; then\n"
      "      path=\"${{path:+$path }}$w\"\n"
      "    else\n"
      "      ((nargs++))\n"
      "    fi\n"
      "  done\n"
      "  case \"$prev\" in\n"
      "    {2}) COMPREPLY=($(compgen -W \"$(_{0}_{3} \"${{COMP_WORDS[0]}}\" \"$cfg\")\" -- \"$cur\")); return;;\n"
      "    {1}) COMPREPLY=($(compgen -f -- \"$cur\")); return;;\n"
      "  esac\n"
      "  _{0}_node \"$path\"\n"
      "  words=\"$flags\"\n"
      "  ((nargs == 0)) && words=\"$children $words\"\n"
      "  if [[ \" $jobargs \" == *\" $nargs \"* && \"$cur\" != -* ]]; then\n"
      "    words=\"$words $(_{0}_{3} \"${{COMP_WORDS[0]}}\" \"$cfg\")\"\n"
      "  fi\n"
      "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
      "}}\n"
      "complete -F _{0} {0}\n",
      n, valueFlags(all, dynamic, ValueFlags::Others, "|"), valueFlags(all, dynamic, ValueFlags::Dynamic, "|"),
      dynamic.kind, dynamic.contextFlag);
  return s;
}

// For text inside fish single quotes, where only the quote and the backslash need escaping: it's
// becomes it\'s.
std::string fishEscape(const std::string& s) {
  std::string o;
  for (char c : s) {
    if (c == '\'' || c == '\\') o += '\\';
    o += c;
  }
  return o;
}

std::string fishScript(const Command& root, const DynamicWords& dynamic) {
  std::vector<const Command*> all;
  collect(root, all);
  std::string n = root.name();
  // __<n>_path prints the command words typed so far; __<n>_nargs the number of
  // arguments after them. Every completion is tied to one exact command path.
  std::string children;
  // The words function prints two lines, the path and the argument count; the at function checks
  // the count only when given a second parameter. For the dynamic words, cfg is a list that stays
  // empty without the context flag, and fish expands an empty list to no argument.
  std::string s = fmt::format(
      "# fish completion for {0}\n"
      "complete -c {0} -f\n"
      "function __{0}_words\n"
      "  set -l path\n"
      "  set -l nargs 0\n"
      "  set -l skip 0\n"
      "  for w in (commandline -opc)[2..-1]\n"
      "    if test $skip = 1\n"
      "      set skip 0\n"
      "      continue\n"
      "    end\n"
      "    switch $w\n"
      "      case {1}\n"
      "        set skip 1\n"
      "        continue\n"
      "      case '-*'\n"
      "        continue\n"
      "    end\n"
      "    if test $nargs = 0; and contains -- $w (__{0}_children (string join ' ' $path))\n"
      "      set -a path $w\n"
      "    else\n"
      "      set nargs (math $nargs + 1)\n"
      "    end\n"
      "  end\n"
      "  echo (string join ' ' $path)\n"
      "  echo $nargs\n"
      "end\n"
      "function __{0}_at\n"
      "  set -l words (__{0}_words)\n"
      "  test \"$words[1]\" = \"$argv[1]\"; or return 1\n"
      "  test (count $argv) -lt 2; or test \"$words[2]\" = \"$argv[2]\"\n"
      "end\n"
      "function __{0}_{2}\n"
      "  set -l cfg\n"
      "  set -l line (commandline -opc)\n"
      "  set -l i (contains -i -- --{3} $line)\n"
      "  and set cfg --{3} $line[(math $i + 1)]\n"
      "  $line[1] $cfg __complete {2} 2>/dev/null\n"
      "end\n"
      "function __{0}_children\n"
      "  switch \"$argv[1]\"\n",
      n, valueFlags(all, dynamic, ValueFlags::All, " "), dynamic.kind, dynamic.contextFlag);
  for (const Command* c : all)
    if (!c->children().empty())
      s += fmt::format("    case '{}'\n      string split ' ' -- '{}'\n", subPath(*c), childNames(*c));
  s += "  end\nend\n";
  for (const Command* c : all) {
    // The condition is left open at its end: subcommands add 0 and so appear only before the first
    // argument, arguments add their position, and flags add nothing and appear at any count.
    std::string at = fmt::format("__{}_at '{}'", n, subPath(*c));
    for (const auto& ch : c->children())
      if (!ch->hidden)
        s += fmt::format("complete -c {} -n \"{} 0\" -a {} -d '{}'\n", n, at, ch->name(), fishEscape(ch->shortText));
    for (const auto& f : c->flags())
      s += fmt::format("complete -c {} -n \"{}\" -l {}{} -d '{}'\n", n, at, f.longName,
                       f.valueType.empty()               ? ""
                       : f.longName == dynamic.valueFlag ? " -x -a '(__" + n + "_" + dynamic.kind + ")'"
                                                         : " -r",
                       fishEscape(f.help));
    std::string positions = dynamicArgPositions(*c, dynamic);
    std::istringstream each(positions);
    for (std::string i; each >> i;)
      s += fmt::format("complete -c {0} -n \"{1} {2}\" -a '(__{0}_{3})'\n", n, at, i, dynamic.kind);
  }
  // Persistent flags of the root hold for every command, so these lines carry no condition. -F
  // brings back the file names that the opening -f turned off.
  for (const FlagInfo* f : root.inheritedFlags())
    s += fmt::format("complete -c {} -l {} -r -F -d '{}'\n", n, f->longName, fishEscape(f->help));
  return s;
}

}  // namespace

Result<std::string> completionScript(const Command& root, const std::string& shell, const DynamicWords& dynamic) {
  if (shell == "bash") return bashScript(root, dynamic);
  // compinit looks for #compdef on the first line, so it must stay there. The bash script goes in
  // as an argument, so fmt does not read its braces as fields.
  if (shell == "zsh")
    return fmt::format(
        "#compdef {0}\n# zsh completion for {0}, through bash completion\n"
        "autoload -U +X bashcompinit && bashcompinit\n{1}"
        "# Loaded by compinit at the first Tab: complete that Tab too.\n"
        "if [[ ${{funcstack[1]-}} == _{0} ]] && (( ${{+compstate}} )); then\n"
        "  _bash_complete -F _{0}\n"
        "fi\n",
        root.name(), bashScript(root, dynamic));
  if (shell == "fish") return fishScript(root, dynamic);
  return fail("unsupported shell {} (use bash, zsh or fish)", quote(shell));
}

}  // namespace aw
