#include "cmdline/command.hpp"

#include <algorithm>
#include <cerrno>
#include <sstream>

#include <CLI/CLI.hpp>

#include "base/fd_stream.hpp"
#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/table.hpp"

namespace aw {

Result<void> ArgRule::check(const Command& cmd, const std::vector<std::string>& a) const {
  int n = static_cast<int>(a.size());
  switch (kind) {
    case Kind::None:
      if (n > 0) return fail("unknown command {} for {}", quote(a[0]), quote(cmd.path()));
      return {};
    case Kind::Exactly:
      if (n != min) return fail("accepts {} arg(s), received {}", min, n);
      return {};
    case Kind::AtMost:
      if (n > max) return fail("accepts at most {} arg(s), received {}", max, n);
      return {};
    case Kind::Between:
      if (n < min || n > max) return fail("accepts between {} and {} arg(s), received {}", min, max, n);
      return {};
    case Kind::Custom: return customCheck(cmd, a);
  }
  return {};
}

Command::Command(std::string useLine, std::string shortLine)
    : use(std::move(useLine)), shortText(std::move(shortLine)), m_app(std::make_shared<CLI::App>(shortText, name())) {
  m_app->add_option("args", m_positional)->expected(0, -1);
  // Unknown flags are left over rather than thrown, so that their error reads like every other one.
  m_app->allow_extras();
  m_app->set_help_flag("-h,--help", "help for " + name());
}

Command::~Command() = default;

std::string Command::name() const { return use.substr(0, use.find(' ')); }

std::string Command::path() const { return m_parent ? m_parent->path() + " " + name() : name(); }

std::vector<std::string> Command::argNames() const {
  std::vector<std::string> out;
  std::istringstream words(use);
  std::string w;
  while (words >> w)
    if (w.starts_with('<') || w.starts_with('[')) out.push_back(w);
  return out;
}

Command* Command::child(std::string_view word) const {
  for (const auto& c : m_children)
    if (c->name() == word) return c.get();
  return nullptr;
}

void Command::inherit(const Persistent& p) {
  m_app->add_option("--" + p.info.longName, *p.target, p.info.help);
  for (auto& c : m_children) c->inherit(p);
}

Command& Command::add(std::unique_ptr<Command> c) {
  c->m_parent = this;
  for (const Command* a = this; a; a = a->m_parent)
    for (const auto& p : a->m_persistent) c->inherit(p);
  m_children.push_back(std::move(c));
  return *m_children.back();
}

std::vector<const FlagInfo*> Command::inheritedFlags() const {
  std::vector<const FlagInfo*> out;
  for (const Command* c = this; c; c = c->m_parent)
    for (const auto& p : c->m_persistent) out.push_back(&p.info);
  return out;
}

void Command::flag(const std::string& n, bool& target, const std::string& help, char shortName) {
  std::string names = shortName ? fmt::format("-{},--{}", shortName, n) : "--" + n;
  m_app->add_flag(names, target, help);
  m_flags.push_back({n, shortName, "", help, ""});
}

void Command::option(const std::string& n, std::string& target, const std::string& help,
                     const std::string& defaultText) {
  m_app->add_option("--" + n, target, help);
  m_flags.push_back({n, 0, "string", help, defaultText});
}

void Command::option(const std::string& n, int64_t& target, const std::string& help) {
  m_app->add_option("--" + n, target, help);
  m_flags.push_back({n, 0, "int", help, target != 0 ? std::to_string(target) : ""});
}

void Command::optionList(const std::string& n, std::vector<std::string>& target, const std::string& help) {
  // Without allow_extra_args(false) a vector option swallows the positional words that follow its value.
  m_app->add_option("--" + n, target, help)
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
      ->allow_extra_args(false)
      ->delimiter('\0');
  m_flags.push_back({n, 0, "stringArray", help, ""});
}

void Command::persistentOption(const std::string& n, std::string& target, const std::string& help,
                               const std::string& defaultText) {
  Persistent p{{n, 0, "string", help, defaultText}, &target};
  m_persistent.push_back(p);
  inherit(p);
}

bool Command::changed(const std::string& n) const { return m_app->count("--" + n) > 0; }

namespace {

std::string flagLine(const FlagInfo& f) {
  std::string names = f.shortName ? fmt::format("-{}, --{}", f.shortName, f.longName) : "    --" + f.longName;
  if (!f.valueType.empty()) names += " " + f.valueType;
  std::string help = f.help;
  if (!f.defaultText.empty())
    help += fmt::format(" (default {})", f.valueType == "int" ? f.defaultText : quote(f.defaultText));
  return "  " + names + "\t" + help + "\n";
}

}  // namespace

std::string Command::helpText() const {
  std::ostringstream o;
  o << (longText.empty() ? shortText : longText) << "\n\n";
  o << "Usage:\n";
  std::string parentPath = m_parent ? m_parent->path() + " " : "";
  if (run) o << "  " << parentPath << use << " [flags]\n";
  if (!m_children.empty()) o << "  " << path() << " [command]\n";
  if (!example.empty()) o << "\nExamples:\n" << example << "\n";
  if (!m_children.empty()) {
    std::vector<const Command*> sorted;
    for (const auto& c : m_children)
      if (!c->hidden) sorted.push_back(c.get());
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name() < b->name(); });
    size_t width = 0;
    for (auto* c : sorted) width = std::max(width, c->name().size());
    o << "\nAvailable Commands:\n";
    for (auto* c : sorted) o << fmt::format("  {:<{}} {}\n", c->name(), std::max<size_t>(width + 1, 11), c->shortText);
  }
  std::string local;
  FlagInfo help{"help", 'h', "", "help for " + name(), ""};
  local += flagLine(help);
  for (const auto& f : m_flags) local += flagLine(f);
  for (const auto& p : m_persistent) local += flagLine(p.info);
  o << "\nFlags:\n" << formatTable(local);
  std::string global;
  for (const Command* c = m_parent; c; c = c->m_parent)
    for (const auto& p : c->m_persistent) global += flagLine(p.info);
  if (!global.empty()) o << "\nGlobal Flags:\n" << formatTable(global);
  if (!m_children.empty())
    o << fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n", path());
  return o.str();
}

namespace {

// Whether `word` names a flag of `cmd` (or an inherited one) that takes a
// separate value, as in "--config PATH".
bool takesSeparateValue(const Command& cmd, std::string_view word) {
  if (!word.starts_with("--") || word.find('=') != std::string_view::npos) return false;
  word.remove_prefix(2);
  for (const auto& f : cmd.flags())
    if (f.longName == word) return !f.valueType.empty();
  for (const FlagInfo* f : cmd.inheritedFlags())
    if (f->longName == word) return !f->valueType.empty();
  return false;
}

// The hint that ends every command-line error.
std::string seeHelp(const Command& cmd) { return fmt::format(" (see '{} --help')", cmd.path()); }

// The first word left over by the parser that is a flag, without any "=value",
// or "". The parser leaves the "--" that ends the flags among them too.
std::string unknownFlag(const std::vector<std::string>& remaining) {
  for (const auto& w : remaining)
    if (w.size() > 1 && w[0] == '-' && w != "--") return w.substr(0, w.find('='));
  return "";
}

// The long flag a parser message is about ("--limit"), or "".
std::string flagNamed(std::string_view message) {
  auto at = message.find("--");
  if (at == std::string_view::npos) return "";
  auto end = message.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-", at + 2);
  return std::string(message.substr(at, end == std::string_view::npos ? end : end - at));
}

}  // namespace

int executeTree(Command& root, int argc, const char* const* argv, CommandIo& io) {
  // Find the command the way the words name it: command words are taken in
  // order, skipping flags and their values, until a word is not a
  // subcommand; everything else is parsed by that command's own parser.
  Command* cur = &root;
  std::vector<std::string> rest;
  bool descending = true, literal = false;
  std::string missingValue;  // a flag that ends the line without its value
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    if (literal) {
      rest.push_back(w);
    } else if (w == "--") {
      literal = true;
      rest.push_back(w);
    } else if (w.size() > 1 && w[0] == '-') {
      if (w.starts_with("--") && w.ends_with("=") && takesSeparateValue(*cur, w.substr(0, w.size() - 1))) {
        // "--email=" means an empty value, which the parser only takes as a separate word.
        rest.push_back(w.substr(0, w.size() - 1));
        rest.emplace_back();
        continue;
      }
      rest.push_back(w);
      if (takesSeparateValue(*cur, w)) {
        if (i + 1 < argc) rest.emplace_back(argv[++i]);
        else missingValue = w;
      }
    } else if (Command* c = descending ? cur->child(w) : nullptr) {
      cur = c;
    } else {
      descending = false;
      rest.push_back(w);
    }
  }

  std::vector<const char*> args{argv[0]};
  for (const auto& w : rest) args.push_back(w.c_str());
  Result<void> r;
  try {
    // The parser's own words never reach the user: each failure is named here.
    if (!missingValue.empty())
      return finishCommand(fail("flag needs an argument: {}{}", missingValue, seeHelp(*cur)), io);
    cur->app().parse(static_cast<int>(args.size()), args.data());
    if (auto unknown = unknownFlag(cur->app().remaining()); !unknown.empty())
      return finishCommand(fail("unknown flag: {}{}", unknown, seeHelp(*cur)), io);
    if (!cur->run) {
      io.out << cur->helpText();
    } else {
      r = cur->args.check(*cur, cur->positional());
      if (r) r = cur->run(cur->positional(), io);
    }
  } catch (const CLI::CallForHelp&) {
    io.out << cur->helpText();
  } catch (const CLI::CallForAllHelp&) {
    io.out << cur->helpText();
  } catch (const CLI::ParseError& e) {
    std::string flag = flagNamed(e.what());
    r = flag.empty() ? fail("invalid command line{}", seeHelp(*cur))
                     : fail("invalid value for flag {}{}", flag, seeHelp(*cur));
  }
  return finishCommand(r, io);
}

int finishCommand(const Result<void>& r, CommandIo& io) {
  // What the command printed is only done when it reached the reader: flush
  // and check it here, once for every command.
  io.out.flush();
  if (!r) {
    // One line, whatever the text embeds: outside input cannot forge a second one.
    io.err << escapeControl(r.error().text()) << "\n";
    return 1;
  }
  if (!io.out) {
    auto* fdOut = dynamic_cast<FdOStream*>(&io.out);
    int e = fdOut ? fdOut->writeErrno() : 0;
    // The reader closed the pipe early (`| head`): it has what it wanted.
    if (e == EPIPE) return io.exitStatus;
    io.err << "write standard output: " << (e != 0 ? errnoText(e) : "stream error") << "\n";
    return 1;
  }
  return io.exitStatus;
}

}  // namespace aw
