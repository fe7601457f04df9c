#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "cli/command.hpp"
#include "cli/session.hpp"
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

// The work of a command that needs only the configuration with its defaults.
using ConfigAction = std::function<Result<void>(AppConfig& cfg, const Args& args, CommandIo& io)>;
// The work of a command that needs a session.
using SessionAction = std::function<Result<void>(Session& session, const Args& args, CommandIo& io)>;

// An action that loads the configuration at `opts.cfgPath` (read when the
// command runs) with its defaults and hands it to `work`.
[[nodiscard]] Command::Action withConfig(const AppOptions& opts, ConfigAction work);
// An action that loads what `needs` names from `opts.cfgPath` and hands the session to `work`.
[[nodiscard]] Command::Action withSession(const AppOptions& opts, Needs needs, SessionAction work);

// Adds --yes ("confirm deletion") to `cmd` and makes its action refuse with
// "refusing to delete without --yes" before anything is loaded. Call it after
// `cmd.run` is set.
void refuseWithoutYes(Command& cmd);

// Adds --json ("print JSON") to `cmd`; the value is read when the command runs.
[[nodiscard]] std::shared_ptr<bool> addJsonFlag(Command& cmd);

// Prints `items` to `io.out`: as an indented JSON array of `toJson(item)` when
// `asJson`, else through `printTable(io.out, items)`.
template <class T, class ToJson, class PrintTable>
[[nodiscard]] Result<void> printListing(CommandIo& io, bool asJson, const std::vector<T>& items, ToJson toJson,
                                        PrintTable printTable) {
  if (!asJson) {
    printTable(io.out, items);
    return {};
  }
  ojson list = ojson::array();
  for (const auto& item : items) list.push_back(toJson(item));
  return writeJson(io.out, list);
}

// `e` replaced by the plain text `text` when it carries `notFound`; any other failure unchanged.
[[nodiscard]] Error notFoundAs(Error e, const Sentinel& notFound, std::string text);

}  // namespace aw
