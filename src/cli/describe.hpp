#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "cli/commands.hpp"
#include "cli/session.hpp"
#include "cmdline/command.hpp"
#include "config/config.hpp"

namespace aw {

// The positional words a command receives.
using Args = std::vector<std::string>;

// What a command starts from beyond the configuration. The framework loads it
// before the command's own work and wraps a failure once, as "config load
// failed: ...".
enum class Needs {
  Session,   // the configuration and its state database, opened on first use
  JobStore,  // the same with the state database opened (created when missing)
  Jobs,      // the same with the stored jobs read into the configuration
};

// How a failure to load what a command needs reads.
enum class LoadFailure {
  Wrapped,  // "config load failed: ...", as for every command but one
  AsIs,     // the loader's own text: doctor reports the configuration it was given as it stands
};

// What a command needs, chosen from its positional words.
using NeedsFor = std::function<Needs(const Args& args)>;

// The work of a command that needs only the configuration with its defaults.
using ConfigAction = std::function<Result<void>(AppConfig& cfg, const Args& args, CommandIo& io)>;
// The work of a command that needs a session.
using SessionAction = std::function<Result<void>(Session& session, const Args& args, CommandIo& io)>;

// An action that loads the configuration at `opts.cfgPath` (read when the
// command runs) with its defaults and hands it to `work`.
[[nodiscard]] Command::Action withConfig(const AppOptions& opts, ConfigAction work);
// An action that loads what `needs` names from `opts.cfgPath` and hands the session to `work`.
[[nodiscard]] Command::Action withSession(const AppOptions& opts, Needs needs, SessionAction work);
// `withSession` with what `needsFor` picks for the command's words.
[[nodiscard]] Command::Action withSession(const AppOptions& opts, NeedsFor needsFor, SessionAction work);
// `withSession` whose load failure reads as `failure` says.
[[nodiscard]] Command::Action withSession(const AppOptions& opts, Needs needs, LoadFailure failure, SessionAction work);
// `withSession` with `Needs::Session`, what most commands start from.
[[nodiscard]] Command::Action withSession(const AppOptions& opts, SessionAction work);

// Adds --yes ("confirm deletion") to `cmd` at this point of its flag list and
// returns `work` made to refuse with "refusing to `verb` without --yes",
// before anything is loaded, when the flag is not given.
[[nodiscard]] Command::Action refuseWithoutYes(Command& cmd, Command::Action work, std::string_view verb = "delete");

// Adds --json ("print JSON") to `cmd`; the value is read when the command runs.
[[nodiscard]] std::shared_ptr<bool> addJsonFlag(Command& cmd);

// The JSON array of `toJson(item)` for each of `items`, in their order.
template <class Items, class ToJson>
[[nodiscard]] ojson jsonArrayOf(const Items& items, ToJson toJson) {
  ojson list = ojson::array();
  for (const auto& item : items) list.push_back(toJson(item));
  return list;
}

// Prints `items` to `io.out`: as an indented JSON array of `toJson(item)` when
// `asJson`, else through `printTable(io.out, items)`.
template <class Items, class ToJson, class PrintTable>
[[nodiscard]] Result<void> printListing(CommandIo& io, bool asJson, const Items& items, ToJson toJson,
                                        PrintTable printTable) {
  if (asJson) return writeJson(io.out, jsonArrayOf(items, toJson));
  printTable(io.out, items);
  return {};
}

// Prints the one record `item` to `io.out`: as the JSON object `toJson(item)`
// when `asJson`, else as the one row of `printTable(io.out, {item})`.
template <class T, class ToJson, class PrintTable>
[[nodiscard]] Result<void> printRecord(CommandIo& io, bool asJson, const T& item, ToJson toJson,
                                       PrintTable printTable) {
  if (asJson) return writeJson(io.out, toJson(item));
  printTable(io.out, std::vector<T>{item});
  return {};
}

// `e` replaced by the plain text `text` when it carries `notFound`; any other failure unchanged.
[[nodiscard]] Error notFoundAs(Error e, const Sentinel& notFound, std::string text);
// `e` replaced by the plain text `text` when it carries `notFound`; any other
// failure wrapped as "`context`: ...".
[[nodiscard]] Error notFoundAs(Error e, const Sentinel& notFound, std::string text, std::string_view context);

// `r` with a failure that carries `notFound` replaced by the plain text `text`.
template <class T>
[[nodiscard]] Result<T> notFoundAs(Result<T> r, const Sentinel& notFound, std::string text) {
  if (!r) return fail(notFoundAs(std::move(r).error(), notFound, std::move(text)));
  return r;
}

}  // namespace aw
