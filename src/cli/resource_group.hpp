#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "cli/commands.hpp"
#include "cli/describe.hpp"
#include "store/state_db.hpp"

namespace aw {

// A kind of named record kept in the state database, described once: its
// texts, its store functions, how it prints and which flags edit it. From it
// `newResourceGroup` builds the group with list, show, add, update and delete.
// `Record` has a `name` and an `enabled` field; `Edit` holds the values of the
// edit flags, among them `enabled`, the value a new record starts with.
template <class Record, class Edit>
struct ResourceDescription {
  std::string_view noun;         // "event target", as in "event target ops already exists"
  std::string_view word;         // the group's command word, "targets"
  std::string_view groupText;    // the group's one-line description
  std::string_view example;      // the group's example lines
  std::string_view placeholder;  // the name argument in the members' use lines, "<target>"
  std::string_view listText;     // the members' one-line descriptions
  std::string_view showText;
  std::string_view addText;
  std::string_view updateText;
  std::string_view deleteText;

  Result<std::vector<Record>> (*list)(StateDb& db);
  Result<Record> (*get)(StateDb& db, const std::string& name);
  Result<void> (*insert)(StateDb& db, const Record& record);
  Result<void> (*update)(StateDb& db, const Record& record);
  Result<void> (*remove)(StateDb& db, const std::string& name);
  const Sentinel* notFound;  // what `get`, `update` and `remove` fail with when no record has the name

  ojson (*toJson)(const Record& record);
  void (*printTable)(std::ostream& out, const std::vector<Record>& records);

  void (*addEditFlags)(Command& cmd, Edit& edit);
  // Copies onto the record the flags given to the command on the command line.
  void (*applyEdit)(const Command& cmd, Record& record, const Edit& edit);
  Result<void> (*validate)(const Record& record);
  // A failed insert or update as the user reads it; nullptr leaves the store's failure as it is.
  Error (*writeFailure)(Error e, const Record& record) = nullptr;
};

namespace resourcegroup {

// "<noun> <name> not found", the name as typed.
template <class R, class E>
std::string notFoundText(const ResourceDescription<R, E>& d, const std::string& name) {
  return fmt::format("{} {} not found", d.noun, name);
}

template <class R, class E>
std::unique_ptr<Command> newListCommand(AppOptions& opts, const ResourceDescription<R, E>& d) {
  auto cmd = std::make_unique<Command>("list", std::string(d.listText));
  cmd->args = ArgRule::none();
  auto asJson = addJsonFlag(*cmd);
  cmd->run = withSession(opts, [&d, asJson](Session& s, const Args&, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(auto records, d.list(s.db));
    return printListing(io, *asJson, records, d.toJson, d.printTable);
  });
  return cmd;
}

template <class R, class E>
std::unique_ptr<Command> newShowCommand(AppOptions& opts, const ResourceDescription<R, E>& d) {
  auto cmd = std::make_unique<Command>(fmt::format("show {}", d.placeholder), std::string(d.showText));
  cmd->args = ArgRule::exactly(1);
  auto asJson = addJsonFlag(*cmd);
  cmd->run = withSession(opts, [&d, asJson](Session& s, const Args& args, CommandIo& io) -> Result<void> {
    TRY_ASSIGN(R record, notFoundAs(d.get(s.db, args[0]), *d.notFound, notFoundText(d, args[0])));
    return printRecord(io, *asJson, record, d.toJson, d.printTable);
  });
  return cmd;
}

// `r`, the outcome of writing `record`, with a failure worded by `d.writeFailure`.
template <class R, class E>
Result<void> written(const ResourceDescription<R, E>& d, Result<void> r, const R& record) {
  if (!r && d.writeFailure) return fail(d.writeFailure(std::move(r).error(), record));
  return r;
}

// `verb <name>`, with the edit flags: the record `start` gives (from the
// session, the name and the flag values) is edited by the flags given,
// checked, then handed to `store`.
template <class R, class E, class Start, class Store>
std::unique_ptr<Command> newEditCommand(AppOptions& opts, const ResourceDescription<R, E>& d, std::string_view verb,
                                        std::string_view text, Start start, Store store) {
  auto cmd = std::make_unique<Command>(fmt::format("{} {}", verb, d.placeholder), std::string(text));
  cmd->args = ArgRule::exactly(1);
  auto edit = std::make_shared<E>();
  d.addEditFlags(*cmd, *edit);
  const Command* self = cmd.get();
  cmd->run =
      withSession(opts, [&d, edit, self, start, store](Session& s, const Args& args, CommandIo&) -> Result<void> {
        TRY_ASSIGN(R record, start(s, args[0], *edit));
        d.applyEdit(*self, record, *edit);
        TRY(d.validate(record));
        return store(s, record);
      });
  return cmd;
}

template <class R, class E>
std::unique_ptr<Command> newAddCommand(AppOptions& opts, const ResourceDescription<R, E>& d) {
  auto start = [](Session&, const std::string& name, const E& edit) -> Result<R> {
    R record;
    record.name = trim(name);
    record.enabled = edit.enabled;
    return record;
  };
  auto store = [&d](Session& s, const R& record) -> Result<void> {
    auto existing = d.get(s.db, record.name);
    if (existing) return fail("{} {} already exists", d.noun, record.name);
    if (!existing.error().is(*d.notFound)) return fail(std::move(existing).error());
    return written(d, d.insert(s.db, record), record);
  };
  return newEditCommand(opts, d, "add", d.addText, start, store);
}

template <class R, class E>
std::unique_ptr<Command> newUpdateCommand(AppOptions& opts, const ResourceDescription<R, E>& d) {
  auto start = [&d](Session& s, const std::string& name, const E&) -> Result<R> {
    return notFoundAs(d.get(s.db, name), *d.notFound, notFoundText(d, name));
  };
  auto store = [&d](Session& s, const R& record) { return written(d, d.update(s.db, record), record); };
  return newEditCommand(opts, d, "update", d.updateText, start, store);
}

template <class R, class E>
std::unique_ptr<Command> newDeleteCommand(AppOptions& opts, const ResourceDescription<R, E>& d) {
  auto cmd = std::make_unique<Command>(fmt::format("delete {}", d.placeholder), std::string(d.deleteText));
  cmd->args = ArgRule::exactly(1);
  cmd->run = refuseWithoutYes(*cmd, withSession(opts, [&d](Session& s, const Args& args, CommandIo&) -> Result<void> {
    return notFoundAs(d.remove(s.db, args[0]), *d.notFound, notFoundText(d, args[0]));
  }));
  return cmd;
}

}  // namespace resourcegroup

// The group `d.word` with list, show, add, update and delete of the records
// `d` describes, each reading `opts` when it runs. `d` must outlive the tree.
template <class Record, class Edit>
[[nodiscard]] std::unique_ptr<Command> newResourceGroup(AppOptions& opts, const ResourceDescription<Record, Edit>& d) {
  auto cmd = std::make_unique<Command>(std::string(d.word), std::string(d.groupText));
  cmd->example = std::string(d.example);
  cmd->add(resourcegroup::newListCommand(opts, d));
  cmd->add(resourcegroup::newShowCommand(opts, d));
  cmd->add(resourcegroup::newAddCommand(opts, d));
  cmd->add(resourcegroup::newUpdateCommand(opts, d));
  cmd->add(resourcegroup::newDeleteCommand(opts, d));
  return cmd;
}

}  // namespace aw
