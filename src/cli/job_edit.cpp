/*
 * Binds the job edit flags to a `JobEditOptions` and later copies the given ones onto a
 * `JobDraft`. The two functions work as a pair around command-line parsing: the first registers
 * references into the options, so that object must outlive the parse, and the second asks the same
 * command which flags were given. A field whose flags were not given keeps the value the draft
 * already had, so one set of flags can serve both a new job and an edit. Flag names are repeated
 * as strings in both functions and must match.
 */
#include "cli/job_edit.hpp"

#include "base/strings.hpp"

namespace aw {

void addJobEditFlags(Command& cmd, JobEditOptions& o, bool enabledDefault) {
  // This default lives only in `o`. `applyJobEditFlags` copies it just when `--enabled` was given,
  // so leaving the flag out does not alter the draft's own setting.
  o.enabled = enabledDefault;
  cmd.option("provider", o.provider, "provider: http, tls, godaddy, liquidweb, or a DNS code of lego (lego dnshelp)");
  cmd.option("email", o.email, "ACME account email for this job");
  // Repeated uses gather in one vector, which later replaces the job's list as a whole.
  cmd.optionList("domain", o.domains, "domain name; repeat for multiple domains");
  cmd.optionList("dns-resolver", o.dnsResolvers, "DNS resolver host[:port]; repeat for multiple resolvers");
  cmd.option("http-webroot", o.httpWebroot, "HTTP-01 webroot path");
  cmd.option("schedule", o.schedule,
             "daily schedule HH:MM[:SS], or every <N>h (N dividing 24) or every <N>m (N dividing 60)");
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
  cmd.optionList("install", o.installs,
                 "KIND=PATH: install a copy of the certificate after each new one (kinds: cert, chain, fullchain, "
                 "key, bundle = key then fullchain); repeat for more");
  cmd.option("install-owner", o.installOwner, "USER[:GROUP] of the installed copies; empty: the running user");
  cmd.option("install-mode", o.installMode,
             "octal mode of the installed copies; empty: 0640 for key and bundle, 0644 for the others");
  cmd.flag("clear-installs", o.clearInstalls, "clear the job's installed copies");
  cmd.flag("enabled", o.enabled, "enable this job");
  cmd.option("server", o.server,
             "ACME directory URL of the CA (https://...); default: acme_server, else Let's Encrypt");
  cmd.flag("clear-server", o.clearServer, "clear the job's ACME server");
  // There is no clear flag for this field, nor for the key type, profile or preferred chain: an
  // empty value given on the command line empties them.
  cmd.option("eab-kid", o.eabKid,
             "external account binding key ID; the HMAC key: acmewright secrets set eab <job>; empty for none");
  cmd.option("key-type", o.keyType,
             "private key type: EC256, EC384, RSA2048, RSA3072, RSA4096, RSA8192; empty: lego's");
  cmd.option("profile", o.profile, "certificate profile the CA offers (lego 4.22 and later); empty for none");
  cmd.option("preferred-chain", o.preferredChain, "issuer common name of the chain to prefer; empty for none");
  cmd.flag("reuse-key", o.reuseKey, "keep the private key across renewals");
  cmd.optionList("command-arg", o.commandArgs,
                 "extra option of lego's run/renew command, after the command word; repeat for more");
  cmd.flag("clear-command-args", o.clearCommandArgs, "clear the extra lego command options");
  // Giving a listener does not empty a stored webroot; `--clear-http-webroot` is the flag that
  // does.
  cmd.option("http-listen", o.httpListen, "[ADDR]:PORT of lego's own HTTP-01 listener, in place of the webroot");
  cmd.option("tls-listen", o.tlsListen, "[ADDR]:PORT of lego's own TLS-ALPN-01 listener (provider tls; default :443)");
  cmd.flag("clear-http-listen", o.clearHttpListen, "clear the HTTP-01 listener");
  cmd.flag("clear-tls-listen", o.clearTlsListen, "clear the TLS-ALPN-01 listener");
}

// The order of statements matters: each clear line has to stay below the line that copies the same
// field, or a value given together with its clear flag would survive.
void applyJobEditFlags(const Command& cmd, JobDraft& job, const JobEditOptions& o) {
  // Single text values are trimmed, so `" http "` is stored as `http`. The test is whether the
  // flag was given, not whether its value is non-empty, so `--email ""` overwrites a stored
  // address with an empty one.
  if (cmd.changed("provider")) job.provider = trim(o.provider);
  if (cmd.changed("email")) job.email = trim(o.email);
  // Lists replace, they do not append: a job with domains `a.example` and `b.example` edited with
  // `--domain c.example` keeps only `c.example`. The entries are copied as typed, without
  // trimming.
  if (cmd.changed("domain")) job.domains = o.domains;
  if (cmd.changed("dns-resolver")) job.dnsResolvers = o.dnsResolvers;
  if (cmd.changed("http-webroot")) job.httpWebroot = trim(o.httpWebroot);
  if (cmd.changed("schedule")) job.schedule = trim(o.schedule);
  if (cmd.changed("on-calendar")) job.onCalendar = trim(o.onCalendar);
  // `--days 0` counts as given and writes 0, which the job record shows as `- (renew_days)`.
  // Testing the number instead would make it impossible to return to that state.
  if (cmd.changed("days")) job.days = o.days;
  if (cmd.changed("renew-window")) job.renewWindow = trim(o.renewWindow);
  if (cmd.changed("post-hook-on")) job.postHookOn = trim(o.postHookOn);
  if (cmd.changed("extra-arg")) job.extraArgs = o.extraArgs;
  if (cmd.changed("verify")) job.verify = o.verify;
  if (cmd.changed("enabled")) job.enabled = o.enabled;
  // With `--dns-resolver ns1:53 --clear-dns-resolvers` the list was set to one entry above and
  // becomes empty here.
  if (o.clearDnsResolvers) job.dnsResolvers = std::vector<std::string>{};
  if (o.clearExtraArgs) job.extraArgs = std::vector<std::string>{};
  if (o.clearHttpWebroot) job.httpWebroot.clear();
  if (o.clearVerify) job.verify = std::vector<std::string>{};
  if (cmd.changed("server")) job.server = trim(o.server);
  if (cmd.changed("eab-kid")) job.eabKid = trim(o.eabKid);
  if (cmd.changed("key-type")) job.keyType = trim(o.keyType);
  if (cmd.changed("profile")) job.profile = trim(o.profile);
  if (cmd.changed("preferred-chain")) job.preferredChain = trim(o.preferredChain);
  // A bare bool cannot tell "not given" from false, so without this test an unrelated edit would
  // switch key reuse off.
  if (cmd.changed("reuse-key")) job.reuseKey = o.reuseKey;
  if (cmd.changed("command-arg")) job.commandArgs = o.commandArgs;
  if (o.clearServer) job.server.clear();
  if (o.clearCommandArgs) job.commandArgs = std::vector<std::string>{};
  if (cmd.changed("http-listen")) job.httpListen = trim(o.httpListen);
  if (cmd.changed("tls-listen")) job.tlsListen = trim(o.tlsListen);
  // Each listener is cleared on its own; the other one and the webroot stay as they are.
  if (o.clearHttpListen) job.httpListen.clear();
  if (o.clearTlsListen) job.tlsListen.clear();
  if (cmd.changed("pre-hook")) job.preHook = trim(o.preHook);
  if (cmd.changed("post-hook")) job.postHook = trim(o.postHook);
  // Only the job's own command is emptied, after which the record shows `- (post_hook)`.
  if (o.clearPostHook) job.postHook.clear();
  if (cmd.changed("unit-read-write-path")) job.unitReadWritePaths = o.unitReadWritePaths;
  if (o.clearUnitReadWritePaths) job.unitReadWritePaths = std::vector<std::string>{};
  if (cmd.changed("install")) job.installs = o.installs;
  if (cmd.changed("install-owner")) job.installOwner = trim(o.installOwner);
  if (cmd.changed("install-mode")) job.installMode = trim(o.installMode);
  // Only the list of copies is emptied. Owner and mode stay, so `--clear-installs --install-mode
  // 0600` leaves no copies but a stored mode of 0600, which applies again once copies are added.
  if (o.clearInstalls) job.installs = std::vector<std::string>{};
}

}  // namespace aw
