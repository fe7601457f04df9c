/*
 * Wraps the work of commands in the steps they share: loading what they need, asking for
 * confirmation and rewording errors. The withSession overloads all end in loadingSession, which
 * picks a loader through loadFor at run time and then calls the work. Flags made here live in
 * shared pointers, since they are bound while the tree is built and read only when an action runs.
 */
#include "cli/describe.hpp"

namespace aw {

namespace {

Result<Session> loadFor(const std::string& path, Needs needs) {
  switch (needs) {
    case Needs::Session: return loadSession(path);
    case Needs::JobStore: return loadSessionWithJobStore(path);
    case Needs::Jobs: return loadConfigWithJobs(path);
  }
  // Reached only by a value outside the enumerators, which gets the plain session.
  return loadSession(path);
}

}  // namespace

Command::Action withConfig(const AppOptions& opts, ConfigAction work) {
  // `opts` is held by reference, so it must outlive the action; its path may still change until
  // the run. The configuration lives only for this call, so `work` must not keep references to it.
  return [&opts, work = std::move(work)](const Args& args, CommandIo& io) -> Result<void> {
    auto cfg = loadConfigWithDefaults(opts.cfgPath);
    if (!cfg) return failWrap(std::move(cfg).error(), "config load failed");
    return work(*cfg, args, io);
  };
}

namespace {

Command::Action loadingSession(const AppOptions& opts, NeedsFor needsFor, LoadFailure failure, SessionAction work) {
  return [&opts, needsFor, failure, work = std::move(work)](const Args& args, CommandIo& io) -> Result<void> {
    // The words are consulted on each run, so one command can load more or less depending on its
    // arguments.
    auto session = loadFor(opts.cfgPath, needsFor(args));
    if (!session && failure == LoadFailure::AsIs) return fail(std::move(session).error());
    if (!session) return failWrap(std::move(session).error(), "config load failed");
    return work(*session, args, io);
  };
}

}  // namespace

Command::Action withSession(const AppOptions& opts, NeedsFor needsFor, SessionAction work) {
  return loadingSession(opts, std::move(needsFor), LoadFailure::Wrapped, std::move(work));
}

Command::Action withSession(const AppOptions& opts, Needs needs, SessionAction work) {
  return withSession(
      opts, [needs](const Args&) { return needs; }, std::move(work));
}

Command::Action withSession(const AppOptions& opts, Needs needs, LoadFailure failure, SessionAction work) {
  return loadingSession(
      opts, [needs](const Args&) { return needs; }, failure, std::move(work));
}

Command::Action withSession(const AppOptions& opts, SessionAction work) {
  return withSession(opts, Needs::Session, std::move(work));
}

Command::Action refuseWithoutYes(Command& cmd, Command::Action work, std::string_view verb) {
  auto yes = std::make_shared<bool>(false);
  cmd.flag("yes", *yes, "confirm deletion");
  // The verb is copied into a string because the view it came from may be gone by the time the
  // action runs.
  return [yes, verb = std::string(verb), work = std::move(work)](const Args& args, CommandIo& io) -> Result<void> {
    if (!*yes) return fail("refusing to {} without --yes", verb);
    return work(args, io);
  };
}

std::shared_ptr<bool> addJsonFlag(Command& cmd) {
  // The flag writes into this bool, so the caller's action should keep a copy of the pointer.
  auto asJson = std::make_shared<bool>(false);
  cmd.flag("json", *asJson, "print JSON");
  return asJson;
}

Error notFoundAs(Error e, const Sentinel& notFound, std::string text) {
  // The new error is built from the text alone, and the original's details are dropped.
  if (e.is(notFound)) return Error(std::move(text));
  return e;
}

Error notFoundAs(Error e, const Sentinel& notFound, std::string text, std::string_view context) {
  if (e.is(notFound)) return Error(std::move(text));
  return wrap(context, std::move(e));
}

}  // namespace aw
