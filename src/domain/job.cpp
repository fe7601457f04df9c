#include "domain/job.hpp"

#include "domain/json_fields.hpp"

namespace aw {

ojson jobToJSON(const JobConfig& job) {
  ojson o = ojson::object();
  if (job.ID != 0) o["id"] = job.ID;
  o["name"] = job.Name;
  o["email"] = job.Email;
  o["provider"] = job.Provider;
  o["domains"] = textListJSON(job.Domains);
  o["dns_resolvers"] = textListJSON(job.DnsResolvers);
  o["http_webroot"] = job.HttpWebroot;
  o["days"] = job.Days;
  o["extra_args"] = textListJSON(job.ExtraArgs);
  o["enabled"] = job.Enabled ? ojson(*job.Enabled) : ojson(nullptr);
  o["schedule"] = job.Schedule;
  o["on_calendar"] = job.OnCalendar;
  return o;
}

Result<JobConfig> jobFromJSON(const json& v, std::string_view where) {
  TRY(expectObject(v, where));
  JobConfig job;
  TRY(readInt(v, "id", job.ID, where));
  TRY(readText(v, "name", job.Name, where));
  TRY(readText(v, "email", job.Email, where));
  TRY(readText(v, "provider", job.Provider, where));
  TRY(readTextList(v, "domains", job.Domains, where));
  TRY(readTextList(v, "dns_resolvers", job.DnsResolvers, where));
  TRY(readText(v, "http_webroot", job.HttpWebroot, where));
  TRY(readInt(v, "days", job.Days, where));
  TRY(readTextList(v, "extra_args", job.ExtraArgs, where));
  TRY(readOptBool(v, "enabled", job.Enabled, where));
  TRY(readText(v, "schedule", job.Schedule, where));
  TRY(readText(v, "on_calendar", job.OnCalendar, where));
  return job;
}

}  // namespace aw
