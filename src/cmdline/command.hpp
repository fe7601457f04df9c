#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace CLI {
class App;
}

namespace aw {

// The streams a command prints to.
struct CommandIo {
  std::ostream& out;
  std::ostream& err;
  int exitStatus = 0;  // what a command that succeeds ends with; a monitoring check sets 1 to 3
};

class Command;

// How many positional arguments a command accepts, and the refusal text.
struct ArgRule {
  enum class Kind { None, Exactly, AtMost, Between, Custom };
  Kind kind = Kind::None;
  int min = 0;
  int max = 0;
  std::function<Result<void>(const Command&, const std::vector<std::string>&)> customCheck;

  static ArgRule none() { return {}; }
  static ArgRule exactly(int n) { return {Kind::Exactly, n, n, {}}; }
  static ArgRule atMost(int n) { return {Kind::AtMost, 0, n, {}}; }
  static ArgRule between(int a, int b) { return {Kind::Between, a, b, {}}; }
  // A rule of the command's own.
  static ArgRule custom(std::function<Result<void>(const Command&, const std::vector<std::string>&)> f) {
    return {Kind::Custom, 0, 0, std::move(f)};
  }

  // The refusal for `args` given to `cmd`, or success.
  [[nodiscard]] Result<void> check(const Command& cmd, const std::vector<std::string>& args) const;
};

// One flag as listed in help and completion.
struct FlagInfo {
  std::string longName;   // without dashes
  char shortName = 0;     // 0 when none
  std::string valueType;  // empty for a boolean flag
  std::string help;
  std::string defaultText;  // shown as (default ...) when not empty
};

// One command of the tree: its texts, argument rule, flags and action. A
// command without an action is a group: it prints its help for any words.
class Command {
public:
  using Action = std::function<Result<void>(const std::vector<std::string>& args, CommandIo& io)>;

  // Command from its `use` line ("show <job-or-id>") and one-line description.
  Command(std::string use, std::string shortText);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;
  std::string shortText;
  std::string longText;
  std::string example;  // example lines, each with two leading blanks
  ArgRule args;
  Action run;
  // Left out of help, completion and the manual: a command for scripts, not for people.
  bool hidden = false;
  // Its arguments name something new (`jobs add <job>`): completion offers no existing names.
  bool namesNew = false;

  // The command word (first word of `use`).
  [[nodiscard]] std::string name() const;
  // The full command path, "acmewright jobs list".
  [[nodiscard]] std::string path() const;
  [[nodiscard]] Command* parent() const { return m_parent; }
  [[nodiscard]] const std::vector<std::unique_ptr<Command>>& children() const { return m_children; }
  [[nodiscard]] const std::vector<FlagInfo>& flags() const { return m_flags; }
  // The persistent flags visible here (of this command and its ancestors).
  [[nodiscard]] std::vector<const FlagInfo*> inheritedFlags() const;
  [[nodiscard]] CLI::App& app() const { return *m_app; }
  // The placeholders of the positional arguments in `use` ("<job-or-id>", "[job]").
  [[nodiscard]] std::vector<std::string> argNames() const;
  // The positional words collected by the parser.
  [[nodiscard]] const std::vector<std::string>& positional() const { return m_positional; }
  // The child named `word`, or nullptr.
  [[nodiscard]] Command* child(std::string_view word) const;

  // Adds `child` as a subcommand and returns it.
  Command& add(std::unique_ptr<Command> child);

  // Flag helpers: register with the parser and in the help listing.
  void flag(const std::string& name, bool& target, const std::string& help, char shortName = 0);
  void option(const std::string& name, std::string& target, const std::string& help,
              const std::string& defaultText = "");
  void option(const std::string& name, int64_t& target, const std::string& help);
  // A repeatable text flag; every value is kept whole.
  void optionList(const std::string& name, std::vector<std::string>& target, const std::string& help);
  // A flag accepted by every command below this one.
  void persistentOption(const std::string& name, std::string& target, const std::string& help,
                        const std::string& defaultText);
  // Whether the flag `name` was given on the command line.
  [[nodiscard]] bool changed(const std::string& name) const;

  // The help text of this command.
  [[nodiscard]] std::string helpText() const;

private:
  std::shared_ptr<CLI::App> m_app;
  Command* m_parent = nullptr;
  std::vector<std::unique_ptr<Command>> m_children;
  std::vector<FlagInfo> m_flags;
  struct Persistent {
    FlagInfo info;
    std::string* target;
  };
  std::vector<Persistent> m_persistent;
  std::vector<std::string> m_positional;

  // Registers `p` on this command's parser and on every command below it.
  void inherit(const Persistent& p);
};

// Parses `argv` against the tree under `root`, runs the chosen command and
// returns the exit status (see `finishCommand`).
[[nodiscard]] int executeTree(Command& root, int argc, const char* const* argv, CommandIo& io);

// Ends a command whose outcome is `r`: flushes standard output; prints the
// error of `r` as one line (control characters escaped) and returns 1; else,
// when standard output could not be written, prints "write standard output:
// <reason>" and returns 1, except that a reader that closed the pipe early
// ends the command quietly; else returns `io.exitStatus` (0 unless the command set it).
[[nodiscard]] int finishCommand(const Result<void>& r, CommandIo& io);

}  // namespace aw
