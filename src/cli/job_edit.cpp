#include "cli/job_edit.hpp"

#include "base/strings.hpp"

namespace aw {

void addJobEditFlags(Command& cmd, JobEditOptions& o, bool enabledDefault) {
  o.enabled = enabledDefault;
  cmd.option("provider", o.provider, "provider: http, godaddy, liquidweb");
  cmd.option("email", o.email, "ACME account email for this job");
  cmd.optionList("domain", o.domains, "domain name; repeat for multiple domains");
  cmd.optionList("dns-resolver", o.dnsResolvers, "DNS resolver host[:port]; repeat for multiple resolvers");
  cmd.option("http-webroot", o.httpWebroot, "HTTP-01 webroot path");
  cmd.option("schedule", o.schedule, "daily schedule HH:MM[:SS]");
  cmd.option("on-calendar", o.onCalendar, "systemd OnCalendar expression");
  cmd.option("days", o.days, "renewal threshold days");
  cmd.option("renew-window", o.renewWindow,
             "renewal threshold: days (fixed) or lifetime (a third of the certificate's)");
  cmd.option("post-hook-on", o.postHookOn, "run the post hook on: success (every run) or changed (new certificate)");
  cmd.optionList("verify", o.verify, "[NAME@]HOST:PORT that must serve the renewed certificate; repeat for more");
  cmd.optionList("extra-arg", o.extraArgs, "extra lego argument; repeat for multiple arguments");
  cmd.flag("clear-dns-resolvers", o.clearDnsResolvers, "clear DNS resolvers");
  cmd.flag("clear-extra-args", o.clearExtraArgs, "clear extra lego arguments");
  cmd.flag("clear-verify", o.clearVerify, "clear the endpoints to verify");
  cmd.flag("clear-http-webroot", o.clearHttpWebroot, "clear HTTP webroot");
  cmd.option("pre-hook", o.preHook, "shell command run before lego for this job (a failure fails the run)");
  cmd.option("post-hook", o.postHook, "shell command run after lego for this job, in place of the post_hook setting");
  cmd.flag("clear-post-hook", o.clearPostHook, "clear the job's post hook (the post_hook setting applies)");
  cmd.optionList("unit-read-write-path", o.unitReadWritePaths,
                 "directory the job's service may write to (for its hooks); repeat for more");
  cmd.flag("clear-unit-read-write-paths", o.clearUnitReadWritePaths, "clear the job's extra writable directories");
  cmd.flag("enabled", o.enabled, "enable this job");
}

void applyJobEditFlags(const Command& cmd, JobDraft& job, const JobEditOptions& o) {
  if (cmd.changed("provider")) job.provider = trim(o.provider);
  if (cmd.changed("email")) job.email = trim(o.email);
  if (cmd.changed("domain")) job.domains = o.domains;
  if (cmd.changed("dns-resolver")) job.dnsResolvers = o.dnsResolvers;
  if (cmd.changed("http-webroot")) job.httpWebroot = trim(o.httpWebroot);
  if (cmd.changed("schedule")) job.schedule = trim(o.schedule);
  if (cmd.changed("on-calendar")) job.onCalendar = trim(o.onCalendar);
  if (cmd.changed("days")) job.days = o.days;
  if (cmd.changed("renew-window")) job.renewWindow = trim(o.renewWindow);
  if (cmd.changed("post-hook-on")) job.postHookOn = trim(o.postHookOn);
  if (cmd.changed("extra-arg")) job.extraArgs = o.extraArgs;
  if (cmd.changed("verify")) job.verify = o.verify;
  if (cmd.changed("enabled")) job.enabled = o.enabled;
  if (o.clearDnsResolvers) job.dnsResolvers = std::vector<std::string>{};
  if (o.clearExtraArgs) job.extraArgs = std::vector<std::string>{};
  if (o.clearHttpWebroot) job.httpWebroot.clear();
  if (o.clearVerify) job.verify = std::vector<std::string>{};
  if (cmd.changed("pre-hook")) job.preHook = trim(o.preHook);
  if (cmd.changed("post-hook")) job.postHook = trim(o.postHook);
  if (o.clearPostHook) job.postHook.clear();
  if (cmd.changed("unit-read-write-path")) job.unitReadWritePaths = o.unitReadWritePaths;
  if (o.clearUnitReadWritePaths) job.unitReadWritePaths = std::vector<std::string>{};
}

}  // namespace aw
