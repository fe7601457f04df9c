/*
 * Converts jobs between the typed `JobConfig`, the textual `JobDraft` and JSON. Writing starts
 * from a `JobConfig`, but reading yields only a `JobDraft`, whose words must still pass
 * `normalizeJobForStore` before the job can be kept. Optional lists travel through as optionals,
 * so absent and empty remain distinct in a draft. The three functions list the fields by hand and
 * have to be extended together when a job gains one.
 */
#include "domain/job.hpp"

#include "domain/json_fields.hpp"

namespace aw {

// Copies field by field; a field left out here would fall back to its default as soon as a stored
// job is edited through its draft.
JobDraft draftOf(const JobConfig& job) {
  JobDraft d;
  d.id = job.id;
  d.name = job.name;
  d.email = job.email;
  d.provider = providerName(job.provider);
  d.domains = job.domains;
  d.dnsResolvers = job.dnsResolvers;
  d.httpWebroot = job.httpWebroot;
  d.days = job.days;
  d.extraArgs = job.extraArgs;
  d.enabled = job.enabled;
  d.schedule = job.schedule;
  d.onCalendar = job.onCalendar;
  // A setting the job leaves open stays an empty word in the draft, which `normalizeJobForStore`
  // turns back into nullopt.
  if (job.postHookOn) d.postHookOn = postHookOnName(*job.postHookOn);
  if (job.renewWindow) d.renewWindow = renewWindowName(*job.renewWindow);
  d.verify = job.verify;
  d.server = job.server;
  d.eabKid = job.eabKid;
  if (job.keyType) d.keyType = keyTypeName(*job.keyType);
  d.profile = job.profile;
  d.preferredChain = job.preferredChain;
  d.reuseKey = job.reuseKey;
  d.commandArgs = job.commandArgs;
  d.httpListen = job.httpListen;
  d.tlsListen = job.tlsListen;
  d.preHook = job.preHook;
  d.postHook = job.postHook;
  d.unitReadWritePaths = job.unitReadWritePaths;
  d.installs = job.installs;
  d.installOwner = job.installOwner;
  d.installMode = job.installMode;
  return d;
}

// The order of these assignments is the order of the keys in the output, so a new key belongs at
// its field's place.
ojson jobToJson(const JobConfig& job) {
  ojson o = ojson::object();
  if (job.id != 0) o["id"] = job.id;
  o["name"] = job.name;
  o["email"] = job.email;
  o["provider"] = providerName(job.provider);
  o["domains"] = textListJson(job.domains);
  o["dns_resolvers"] = textListJson(job.dnsResolvers);
  o["http_webroot"] = job.httpWebroot;
  o["days"] = job.days;
  o["extra_args"] = textListJson(job.extraArgs);
  // Null keeps "not given" apart from an explicit false, although `isEnabled` treats an absent
  // value as true.
  o["enabled"] = job.enabled ? ojson(*job.enabled) : ojson(nullptr);
  o["schedule"] = job.schedule;
  o["on_calendar"] = job.onCalendar;
  // The empty string stands for nullopt here and reads back as a blank word, so the job still
  // follows the setting after a round trip.
  o["post_hook_on"] = job.postHookOn ? postHookOnName(*job.postHookOn) : "";
  o["renew_window"] = job.renewWindow ? renewWindowName(*job.renewWindow) : "";
  o["verify"] = textListJson(job.verify);
  o["server"] = job.server;
  o["eab_kid"] = job.eabKid;
  o["key_type"] = job.keyType ? keyTypeName(*job.keyType) : "";
  o["profile"] = job.profile;
  o["preferred_chain"] = job.preferredChain;
  o["reuse_key"] = job.reuseKey;
  o["command_args"] = textListJson(job.commandArgs);
  o["http_listen"] = job.httpListen;
  o["tls_listen"] = job.tlsListen;
  o["pre_hook"] = job.preHook;
  o["post_hook"] = job.postHook;
  o["unit_read_write_paths"] = textListJson(job.unitReadWritePaths);
  o["installs"] = textListJson(job.installs);
  o["install_owner"] = job.installOwner;
  o["install_mode"] = job.installMode;
  return o;
}

// Decodes types only: an unknown provider or a malformed domain passes here as text. The first
// field that fails ends the decoding, so an error names the earliest bad field in this order. The
// key names must match those `jobToJson` writes.
Result<JobDraft> jobFromJson(const json& v, std::string_view where) {
  // Comes first so that the field readers below work on an object.
  TRY(expectObject(v, where));
  JobDraft job;
  TRY(readInt(v, "id", job.id, where));
  TRY(readText(v, "name", job.name, where));
  TRY(readText(v, "email", job.email, where));
  TRY(readText(v, "provider", job.provider, where));
  TRY(readTextList(v, "domains", job.domains, where));
  TRY(readTextList(v, "dns_resolvers", job.dnsResolvers, where));
  TRY(readText(v, "http_webroot", job.httpWebroot, where));
  TRY(readInt(v, "days", job.days, where));
  TRY(readTextList(v, "extra_args", job.extraArgs, where));
  TRY(readOptBool(v, "enabled", job.enabled, where));
  TRY(readText(v, "schedule", job.schedule, where));
  TRY(readText(v, "on_calendar", job.onCalendar, where));
  TRY(readText(v, "post_hook_on", job.postHookOn, where));
  TRY(readText(v, "renew_window", job.renewWindow, where));
  TRY(readTextList(v, "verify", job.verify, where));
  TRY(readText(v, "server", job.server, where));
  TRY(readText(v, "eab_kid", job.eabKid, where));
  TRY(readText(v, "key_type", job.keyType, where));
  TRY(readText(v, "profile", job.profile, where));
  TRY(readText(v, "preferred_chain", job.preferredChain, where));
  // The draft holds a plain bool, so the value is read through an optional and no value becomes
  // false. `enabled` above keeps its optional because absence matters there.
  std::optional<bool> reuseKey;
  TRY(readOptBool(v, "reuse_key", reuseKey, where));
  job.reuseKey = reuseKey.value_or(false);
  TRY(readTextList(v, "command_args", job.commandArgs, where));
  TRY(readText(v, "http_listen", job.httpListen, where));
  TRY(readText(v, "tls_listen", job.tlsListen, where));
  TRY(readText(v, "pre_hook", job.preHook, where));
  TRY(readText(v, "post_hook", job.postHook, where));
  TRY(readTextList(v, "unit_read_write_paths", job.unitReadWritePaths, where));
  TRY(readTextList(v, "installs", job.installs, where));
  TRY(readText(v, "install_owner", job.installOwner, where));
  TRY(readText(v, "install_mode", job.installMode, where));
  return job;
}

}  // namespace aw
