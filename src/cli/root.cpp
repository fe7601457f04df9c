/*
 * Builds the command tree and answers what concerns the program as a whole: help, version, shell
 * completion and unknown words. The root is filled from one table of groups, and a known first
 * word narrows the build to its group so that short commands start quickly. Handlers run long
 * after the tree is built, so they hold references to the options and to the root, both of which
 * must outlive them. The same table name serves to pick a group and to check the command it made.
 */
#include <algorithm>
#include <stdexcept>

#include "cli/build_info.hpp"
#include "cli/commands.hpp"
#include "cli/session.hpp"
#include "cmdline/completion.hpp"
#include "config/config.hpp"
#include "store/jobs.hpp"
#include "sys/env.hpp"

namespace aw {

namespace {

// Edit distance, for "did you mean" suggestions.
size_t distance(std::string_view a, std::string_view b) {
  // Two rows are enough, because each cell needs only the row above and the cell to its left.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  // Turning an empty prefix into the first j letters of b takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    // The cheapest of a deletion, an insertion and a substitution, which is free for equal
    // letters. "renw" against "renew" gives 1: r, e and n match, the second e is inserted, and w
    // matches.
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    std::swap(prev, cur);
  }
  // The last swap left the finished row in prev. For an empty a the loop never ran, and the first
  // row gives the length of b.
  return prev[b.size()];
}

// A name qualifies at two edits or fewer, or when the word is a prefix of at least two letters.
// "cert" is 8 edits from "certificates" and is found only by the prefix rule; a single letter
// would match too many names that way. Hidden commands are never offered.
std::string suggestion(const Command& root, const std::string& word) {
  std::vector<std::string> names;
  for (const auto& c : root.children())
    if (!c->hidden && (distance(word, c->name()) <= 2 || (word.size() > 1 && c->name().starts_with(word))))
      names.push_back(quote(c->name()));
  if (names.empty()) return "";
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) list += (i ? " or " : "") + names[i];
  return "; did you mean " + list + "?";
}

std::unique_ptr<Command> newHelpCommand(Command& root) {
  auto cmd = std::make_unique<Command>("help [command]", "Help about any command");
  cmd->longText =
      "Help provides help for any command in the application.\n"
      "Simply type acmewright help [path to command] for full details.";
  // Any number of words is accepted, since together they form a path that the handler resolves
  // itself.
  cmd->args = ArgRule::custom([](const Command&, const std::vector<std::string>&) -> Result<void> { return {}; });
  // Descends one child per word, so "help jobs list" goes from the root to jobs and then to list.
  // A word without a match prints the root's help and still counts as success.
  cmd->run = [&root](const std::vector<std::string>& args, CommandIo& io) -> Result<void> {
    const Command* c = &root;
    for (const auto& w : args) {
      const Command* next = c->child(w);
      if (!next) {
        io.out << fmt::format("Unknown help topic {}\n", quote(w)) << root.helpText();
        return {};
      }
      c = next;
    }
    io.out << c->helpText();
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newCompletionCommand(Command& root) {
  auto cmd = std::make_unique<Command>("completion <bash|zsh|fish>",
                                       "Generate the autocompletion script for the specified shell");
  cmd->longText =
      "Generate the autocompletion script for acmewright for the specified shell (bash, zsh or fish).\n\n"
      "Load it in the current shell with, for example:\n\n  source <(acmewright completion bash)";
  cmd->example =
      "  acmewright completion bash > /etc/bash_completion.d/acmewright\n"
      "  acmewright completion fish > ~/.config/fish/completions/acmewright.fish";
  cmd->args = ArgRule::exactly(1);
  cmd->run = [&root](const std::vector<std::string>& args, CommandIo& io) -> Result<void> {
    // A failure returns here, before any part of a script reaches the output.
    TRY_ASSIGN(std::string script, jobCompletionScript(root, args[0]));
    io.out << script;
    return {};
  };
  return cmd;
}

std::unique_ptr<Command> newVersionCommand() {
  auto cmd = std::make_unique<Command>("version", "Print the version and the source revision");
  cmd->example = "  acmewright version\n  acmewright --version";
  cmd->args = ArgRule::none();
  cmd->run = [](const std::vector<std::string>&, CommandIo& io) -> Result<void> {
    io.out << versionLine() << "\n";
    return {};
  };
  return cmd;
}

// The words a completion script asks for: "__complete jobs" prints the stored
// job names, one a line. It never creates a state database that is not there.
std::unique_ptr<Command> newCompleteCommand(AppOptions& opts) {
  auto cmd = std::make_unique<Command>("__complete <kind>", "Print completion candidates");
  cmd->hidden = true;
  cmd->args = ArgRule::exactly(1);
  cmd->run = [&opts](const std::vector<std::string>& args, CommandIo& io) -> Result<void> {
    // The kind is checked first, so an unknown one fails without loading the configuration.
    if (args[0] != "jobs") return fail("unknown completion kind {}", quote(args[0]));
    TRY_ASSIGN(auto session, loadSession(opts.cfgPath));
    TRY_ASSIGN(const Database* db, session.db.existing());
    // A null pointer means there is no database yet, which is an empty list of candidates and not
    // an error.
    if (db == nullptr) return {};
    return forEachListedJob(session.db, [&io](const JobConfig& job) -> Result<void> {
      io.out << job.name << "\n";
      return {};
    });
  };
  return cmd;
}

}  // namespace

Result<std::string> jobCompletionScript(const Command& root, const std::string& shell) {
  // The first word is the kind that the hidden completion command accepts, and the placeholders
  // are those in usage strings such as "revoke <job>". Renaming either side alone would break the
  // match.
  static const DynamicWords kJobs{"jobs", "config", {"<job>", "[job]", "<job-or-id>"}, "job"};
  return completionScript(root, shell, kJobs);
}

std::string versionLine() { return fmt::format("acmewright {} (revision {})", buildVersion(), buildRevision()); }

// Returns the word at position index, counted from 0 over the arguments that are not options, or
// an empty string when there is none. For "acmewright --config x events list", index 0 gives
// "events" and index 1 gives "list".
std::string commandWordOf(int argc, const char* const* argv, size_t index) {
  for (int i = 1; i < argc; ++i) {
    std::string_view w = argv[i];
    if (w == "--") return "";
    if (w == "--config") {
      ++i;  // its value
      continue;
    }
    // "--config=x" is one argument and is skipped here whole, while a lone "-" counts as a word.
    if (w.size() > 1 && w[0] == '-') continue;
    if (index-- == 0) return std::string(w);
  }
  return "";
}

void addGroupMembers(Command& group, AppOptions& opts, std::string_view only, std::span<const GroupMember> members) {
  // A name that matches no member, the empty one included, turns the filter off and every member
  // is built.
  bool named = std::any_of(members.begin(), members.end(), [&](const GroupMember& m) { return m.name == only; });
  for (const auto& m : members) {
    if (named && m.name != only) continue;
    Command& child = group.add(m.make(opts));
    // Members are picked by the table's name but looked up by the command's own, so a mismatch is
    // a programming error and stops at once.
    if (child.name() != m.name) throw std::logic_error("command " + std::string(m.name) + " is named " + child.name());
  }
}

std::unique_ptr<Command> newRootCommand(AppOptions& opts, std::string_view only, std::string_view member) {
  // The environment must be read before the option below is registered, because the path held at
  // that moment is also passed as the option's default.
  opts.cfgPath = getenv("ACMEWRIGHT_CONFIG_PATH", kDefaultConfigPath);
  auto root = std::make_unique<Command>("acmewright", "Manage Let's Encrypt certificate jobs");
  root->longText = "acmewright manages Let's Encrypt certificate jobs with SQLite state and systemd timers.";
  root->example =
      "  acmewright doctor\n"
      "  acmewright jobs list\n"
      "  acmewright renew web\n"
      "  acmewright renew --all\n"
      "  acmewright events list --pending\n"
      "  acmewright events flush";
  root->persistentOption("config", opts.cfgPath, "config path", opts.cfgPath);
  auto showVersion = std::make_shared<bool>(false);
  root->flag("version", *showVersion, "print the version and the source revision");
  // A plain pointer for the handlers: the command keeps its address when the owning pointer is
  // returned to the caller.
  Command* self = root.get();
  // Extra words are let through so that the handler can answer them with its own error and a
  // suggestion.
  root->args = ArgRule::custom([](const Command&, const std::vector<std::string>&) -> Result<void> { return {}; });
  root->run = [self, showVersion](const std::vector<std::string>& args, CommandIo& io) -> Result<void> {
    // The version flag counts only when no word is given; with one, the unknown command error
    // below wins.
    if (*showVersion && args.empty()) {
      io.out << versionLine() << "\n";
      return {};
    }
    if (args.empty()) {
      io.out << self->helpText();
      return {};
    }
    return fail("unknown command {} for {}{}", quote(args[0]), quote(self->path()), suggestion(*self, args[0]));
  };

  // Building the whole tree is a good part of a short command's start-up, so
  // when `only` names a command group, only that group is built (and of the
  // larger groups only the `member` named); help and completion describe the
  // whole tree and need every group.
  using Make = std::unique_ptr<Command> (*)(AppOptions&, Command&, std::string_view);
  struct Group {
    std::string_view name;
    Make make;
    bool needsWholeTree;
  };
  // The lambdas capture nothing, so they convert to plain function pointers and the table can be
  // constant. Each name must equal the first word of the usage text its factory sets.
  static constexpr Group kGroups[] = {
      {"renew", [](AppOptions& o, Command&, std::string_view) { return newRunCommand("renew", LegoAction::Renew, o); },
       false},
      {"issue", [](AppOptions& o, Command&, std::string_view) { return newRunCommand("issue", LegoAction::Run, o); },
       false},
      {"revoke", [](AppOptions& o, Command&, std::string_view) { return newRevokeCommand(o); }, false},
      {"jobs", [](AppOptions& o, Command&, std::string_view m) { return newJobsCommand(o, m); }, false},
      {"accounts", [](AppOptions& o, Command&, std::string_view) { return newAccountsCommand(o); }, false},
      {"certificates", [](AppOptions& o, Command&, std::string_view) { return newCertificatesCommand(o); }, false},
      {"check", [](AppOptions& o, Command&, std::string_view) { return newCheckCommand(o); }, false},
      {"secrets", [](AppOptions& o, Command&, std::string_view) { return newSecretsCommand(o); }, false},
      {"status", [](AppOptions& o, Command&, std::string_view) { return newStatusCommand(o); }, false},
      {"history", [](AppOptions& o, Command&, std::string_view) { return newHistoryCommand(o); }, false},
      {"events", [](AppOptions& o, Command&, std::string_view m) { return newEventsCommand(o, m); }, false},
      {"logs", [](AppOptions& o, Command&, std::string_view) { return newLogsCommand(o); }, false},
      {"systemd", [](AppOptions& o, Command&, std::string_view) { return newSystemdCommand(o); }, false},
      {"doctor", [](AppOptions& o, Command&, std::string_view) { return newDoctorCommand(o); }, false},
      {"help", [](AppOptions&, Command& r, std::string_view) { return newHelpCommand(r); }, true},
      {"completion", [](AppOptions&, Command& r, std::string_view) { return newCompletionCommand(r); }, true},
      {"version", [](AppOptions&, Command&, std::string_view) { return newVersionCommand(); }, false},
      {"__complete", [](AppOptions& o, Command&, std::string_view) { return newCompleteCommand(o); }, false},
  };
  // Stays null for an empty or unknown name and for help and completion, and then every group is
  // built. A mistyped word thus still has all the names to be compared with.
  const Group* wanted = nullptr;
  for (const auto& g : kGroups)
    if (g.name == only && !g.needsWholeTree) wanted = &g;
  for (const auto& g : kGroups) {
    if (wanted && &g != wanted) continue;
    // Help and completion receive a root that is still being filled; they only keep the reference
    // and read it when run.
    Command& child = root->add(g.make(opts, *self, member));
    if (child.name() != g.name)
      throw std::logic_error("command group " + std::string(g.name) + " is named " + child.name());
  }
  return root;
}

}  // namespace aw
