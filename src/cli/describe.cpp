#include "cli/describe.hpp"

namespace aw {

namespace {

Result<Session> loadFor(const std::string& path, Needs needs) {
  switch (needs) {
    case Needs::Session:
      return loadSession(path);
    case Needs::JobStore:
      return loadSessionWithJobStore(path);
    case Needs::Jobs:
      return loadConfigWithJobs(path);
  }
  return loadSession(path);
}

}  // namespace

Command::Action withConfig(const AppOptions& opts, ConfigAction work) {
  return [&opts, work = std::move(work)](const Args& args, CommandIo& io) -> Result<void> {
    auto cfg = loadConfigWithDefaults(opts.cfgPath);
    if (!cfg) return failWrap(std::move(cfg).error(), "config load failed");
    return work(*cfg, args, io);
  };
}

Command::Action withSession(const AppOptions& opts, Needs needs, SessionAction work) {
  return [&opts, needs, work = std::move(work)](const Args& args, CommandIo& io) -> Result<void> {
    auto session = loadFor(opts.cfgPath, needs);
    if (!session) return failWrap(std::move(session).error(), "config load failed");
    return work(*session, args, io);
  };
}

void refuseWithoutYes(Command& cmd) {
  auto yes = std::make_shared<bool>(false);
  cmd.flag("yes", *yes, "confirm deletion");
  cmd.run = [yes, work = std::move(cmd.run)](const Args& args, CommandIo& io) -> Result<void> {
    if (!*yes) return fail("refusing to delete without --yes");
    return work(args, io);
  };
}

std::shared_ptr<bool> addJsonFlag(Command& cmd) {
  auto asJson = std::make_shared<bool>(false);
  cmd.flag("json", *asJson, "print JSON");
  return asJson;
}

Error notFoundAs(Error e, const Sentinel& notFound, std::string text) {
  if (e.is(notFound)) return Error(std::move(text));
  return e;
}

}  // namespace aw
