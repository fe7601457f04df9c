#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "domain/ca_options.hpp"
#include "domain/provider.hpp"
#include "domain/renew_policy.hpp"

namespace aw {

using TextList = std::optional<std::vector<std::string>>;

// One certificate job as the program keeps and runs it: checked and
// normalised (see `normalizeJobForStore`), its closed sets typed. Lists and
// `enabled` may be absent (nullopt), which is distinct from empty; an absent
// `enabled` counts as enabled.
struct JobConfig {
  int64_t id = 0;
  std::string name;
  std::string email;
  Provider provider = Provider::Godaddy;
  TextList domains;
  TextList dnsResolvers;
  std::string httpWebroot;
  int64_t days = 0;
  TextList extraArgs;
  std::optional<bool> enabled;
  std::string schedule;
  std::string onCalendar;
  std::optional<PostHookOn> postHookOn;    // nullopt: the post_hook_on setting
  std::optional<RenewWindow> renewWindow;  // nullopt: the renew_window setting
  TextList verify;                         // endpoints that must serve the renewed certificate, "[NAME@]HOST:PORT"
  // The CA and lego's certificate options; empty or absent: lego's own default.
  std::string server;              // the ACME directory URL; empty: a --server in extraArgs, else acme_server
  std::string eabKid;              // external account binding key ID; the HMAC key is the secret eab/<name>
  std::optional<KeyType> keyType;  // the certificate's private key type
  std::string profile;             // the CA's certificate profile
  std::string preferredChain;      // the issuer common name of the chain to prefer
  bool reuseKey = false;           // renewals keep the private key
  TextList commandArgs;            // more options of lego's run/renew command, after the command word, verbatim
  // Challenges without a web server: lego's own listener, "[ADDR]:PORT".
  std::string httpListen;  // http jobs, in place of the webroot
  std::string tlsListen;   // tls jobs; empty: ":443"
  // The job's own hooks, shell commands: `preHook` runs before lego (empty:
  // none), `postHook` after it in place of the post_hook setting (empty: that setting).
  std::string preHook;
  std::string postHook;
  TextList unitReadWritePaths;  // directories its service may write to besides its own, absolute
  // Copies of the certificate installed after each new leaf, "kind=/path"
  // (kinds: cert, chain, fullchain, key, bundle), with their owner
  // ("USER[:GROUP]"; empty: the running user) and mode (four octal digits; empty: 0640 with the key, else 0644).
  TextList installs;
  std::string installOwner;
  std::string installMode;

  // Whether the job takes part in runs (absent counts as enabled).
  [[nodiscard]] bool isEnabled() const { return enabled.value_or(true); }

  bool operator==(const JobConfig&) const = default;
};

// A job as it was typed on the command line or written in an import file:
// every field as given, words not yet checked. `normalizeJobForStore` makes a
// `JobConfig` of it.
struct JobDraft {
  int64_t id = 0;
  std::string name;
  std::string email;
  std::string provider;  // a provider's name or alias; empty means godaddy
  TextList domains;
  TextList dnsResolvers;
  std::string httpWebroot;
  int64_t days = 0;
  TextList extraArgs;
  std::optional<bool> enabled;
  std::string schedule;
  std::string onCalendar;
  std::string postHookOn;   // "success" or "changed", any letter case; blank: the post_hook_on setting
  std::string renewWindow;  // "days" or "lifetime", any letter case; blank: the renew_window setting
  TextList verify;
  // The CA and lego's certificate options, as typed.
  std::string server;
  std::string eabKid;
  std::string keyType;  // EC256, EC384, RSA2048, RSA3072, RSA4096, RSA8192 in any letter case; blank: lego's default
  std::string profile;
  std::string preferredChain;
  bool reuseKey = false;
  TextList commandArgs;
  // Challenges without a web server, as typed.
  std::string httpListen;
  std::string tlsListen;
  // The job's own hooks, as typed.
  std::string preHook;
  std::string postHook;
  TextList unitReadWritePaths;
  // The installed copies, as typed.
  TextList installs;
  std::string installOwner;
  std::string installMode;

  bool operator==(const JobDraft&) const = default;
};

// `job` as a draft, its words written out, for an edit that starts from the stored job.
[[nodiscard]] JobDraft draftOf(const JobConfig& job);

// The JSON form of `job`: its keys in field order, `id` left out when 0,
// `post_hook_on`, `renew_window` and `key_type` empty when the job leaves them
// to the settings or to lego.
[[nodiscard]] ojson jobToJson(const JobConfig& job);

// Decodes one job object `v`; `where` names it in errors ("jobs[2]").
[[nodiscard]] Result<JobDraft> jobFromJson(const json& v, std::string_view where);

}  // namespace aw
