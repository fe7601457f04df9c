/*
 * Holds one table row per global setting, giving its JSON key, a function that renders its value
 * from a `GlobalConfig` as text, and a sentence of help. The rows can be read directly, with the
 * caller supplying the configuration to render, or turned into documentation records that also
 * carry the default and the environment variable. Those two are not written in the table: they
 * come from running `resolveSettings` on an empty file, so a default changed there shows up in the
 * documentation by itself. The key ties the two sides together, as it is also what `originOf`
 * searches for.
 */
#include "config/settings_table.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace aw {

namespace {

// An unset number becomes empty text while an explicit 0 becomes "0", so "not given" stays
// distinct from settings such as `renew_retries` where zero has its own meaning.
std::string number(const std::optional<int64_t>& v) { return v ? std::to_string(*v) : ""; }

// Joins the paths with single spaces, so "/srv/a" and "/srv/b" give "/srv/a /srv/b"; an absent
// list and an empty one both give empty text.
std::string listText(const std::optional<std::vector<std::string>>& v) {
  return v ? fmt::format("{}", fmt::join(*v, " ")) : "";
}

// Rows stand in the order in which `resolveSettings` records its origins, and readers get them in
// that order. A key must be spelled exactly as it is there: `originOf` answers an unknown key with
// a Default origin and no variable, so a mistyped one would lose its variable without any error.
// Empty text from a value function means that there is nothing to show.
constexpr SettingDescription kSettings[] = {
    {"lego_bin", [](const GlobalConfig& g) { return g.legoBin; }, "the lego program that runs every job."},
    {"lego_path", [](const GlobalConfig& g) { return g.legoPath; },
     "lego's data directory: accounts and certificates."},
    {"log_file", [](const GlobalConfig& g) { return g.logFile; }, "the run log, appended to by every run."},
    {"lock_file", [](const GlobalConfig& g) { return g.lockFile; },
     "the run lock that keeps two runs apart (not under /tmp or /var/tmp)."},
    {"lock_wait_seconds", [](const GlobalConfig& g) { return number(g.lockWaitSeconds); },
     "how long a run waits for the run lock; 0 gives up at once."},
    {"verify_timeout_seconds", [](const GlobalConfig& g) { return number(g.verifyTimeoutSeconds); },
     "how long a run waits for a job's endpoints to serve its new certificate."},
    {"post_hook", [](const GlobalConfig& g) { return g.postHook; },
     "the command run by /bin/sh after a renewal, for a job without its own."},
    {"post_hook_on", [](const GlobalConfig& g) { return std::string(postHookOnName(g.postHookOn)); },
     "when the post hook runs: success (every successful run) or changed (a new certificate)."},
    {"env_file", [](const GlobalConfig& g) { return g.envFile; },
     "NAME=value lines whose provider variables go to the lego of the jobs that need them."},
    {"state_db", [](const GlobalConfig& g) { return g.stateDb; }, "the SQLite state database."},
    {"renew_days", [](const GlobalConfig& g) { return std::to_string(g.renewDays); },
     "renew a certificate with fewer days left than this, for a job without its own."},
    {"renew_window", [](const GlobalConfig& g) { return std::string(renewWindowName(g.renewWindow)); },
     "days (renew_days decides) or lifetime (a third of the certificate's lifetime is left)."},
    {"renew_retries", [](const GlobalConfig& g) { return number(g.renewRetries); },
     "how many times a failed renewal is tried again."},
    {"renew_retry_backoff_seconds", [](const GlobalConfig& g) { return std::to_string(g.renewRetryBackoffSeconds); },
     "the wait before the first retry, doubled for each further one."},
    {"renew_retry_propagation_wait_seconds",
     [](const GlobalConfig& g) { return std::to_string(g.renewRetryPropagationWaitSeconds); },
     "how long a DNS job's retry waits for its record to propagate."},
    {"systemd_dir", [](const GlobalConfig& g) { return g.systemdDir; },
     "the unit directory of jobs rename and jobs delete."},
    {"default_email", [](const GlobalConfig& g) { return g.defaultEmail; },
     "the account e-mail address of a job that names none (else ACMEWRIGHT_EMAIL or EMAIL)."},
    {"secret_key_file", [](const GlobalConfig& g) { return g.secretKeyFile; },
     "the 32-byte key of the encrypted secret store."},
    {"metrics_textfile", [](const GlobalConfig& g) { return g.metricsTextfile; },
     "where check writes its Prometheus metrics; none: nowhere unless --textfile is given."},
    {"lego_timeout_seconds", [](const GlobalConfig& g) { return std::to_string(g.legoTimeoutSeconds); },
     "how long one lego may run before it is ended."},
    {"post_hook_timeout_seconds", [](const GlobalConfig& g) { return std::to_string(g.postHookTimeoutSeconds); },
     "how long the post hook may run before it is ended."},
    {"events_retention_days", [](const GlobalConfig& g) { return number(g.eventsRetentionDays); },
     "how many days a delivered event is kept; 0 keeps them for ever."},
    {"history_retention_days", [](const GlobalConfig& g) { return number(g.historyRetentionDays); },
     "how many days a run is kept (a job's latest run and latest success always); 0 keeps them for ever."},
    {"delivery_concurrency", [](const GlobalConfig& g) { return number(g.deliveryConcurrency); },
     "how many requests a flush has in flight per webhook target."},
    {"sendmail_path", [](const GlobalConfig& g) { return g.sendmailPath; },
     "the sendmail interface (run as sendmail -t -oi) that mail targets are delivered through."},
    {"staging_server", [](const GlobalConfig& g) { return g.stagingServer; },
     "the ACME directory of renew --dry-run and issue --dry-run."},
    {"renewal_info", [](const GlobalConfig& g) { return std::string(g.renewalInfo.value_or(true) ? "true" : "false"); },
     "whether check asks each job's CA for its certificate's renewal window (ACME renewal information)."},
    {"acme_server", [](const GlobalConfig& g) { return g.acmeServer; },
     "the ACME directory of jobs that name none; none: lego's own default, Let's Encrypt's production directory."},
    {"unit_read_write_paths", [](const GlobalConfig& g) { return listText(g.unitReadWritePaths); },
     "directories every job's service may write to besides its own, for hooks that write elsewhere."},
};

}  // namespace

// The span views the static table and copies nothing, so it stays valid for the life of the
// program.
std::span<const SettingDescription> settingDescriptions() { return kSettings; }

// Builds owned strings from the table, one record per row and in the same order. For `post_hook`
// the default reads "systemctl reload nginx" and the variable ACMEWRIGHT_POST_HOOK.
std::vector<SettingDoc> settingDocs() {
  std::vector<SettingDoc> out;
  // Resolving an empty file can fail on nothing but the environment, which a
  // build does not set for these settings; the defaults are then the built-in ones.
  auto resolved = resolveSettings(ConfigFile{});
  for (const auto& s : kSettings) {
    // Starts from "none" and no variable, which is what remains for each row if the resolution
    // failed; the key and help text do not depend on it.
    SettingDoc doc{std::string(s.key), "none", "", std::string(s.text)};
    if (resolved) {
      std::string value = s.value(resolved->global);
      // Settings without a built-in default, such as `metrics_textfile`, resolve to empty text and
      // keep "none".
      if (!value.empty()) doc.defaultText = value;
      // The origin names the variable that would be consulted whether or not it is set, so this
      // does not depend on the environment; it is empty for a setting that has none, such as
      // `lego_bin`.
      doc.variable = std::string(resolved->originOf(s.key).variable);
    }
    out.push_back(std::move(doc));
  }
  return out;
}

}  // namespace aw
