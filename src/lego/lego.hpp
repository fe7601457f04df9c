#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/provider.hpp"
#include "lego/lego_family.hpp"

namespace aw {

// The words of lego's command line that acmewright uses.
namespace legoarg {
inline constexpr std::string_view path = "--path";
inline constexpr std::string_view filename = "--filename";
inline constexpr std::string_view acceptTos = "--accept-tos";
inline constexpr std::string_view email = "--email";
inline constexpr std::string_view http = "--http";
inline constexpr std::string_view httpWebroot = "--http.webroot";
inline constexpr std::string_view httpPort = "--http.port";
inline constexpr std::string_view tls = "--tls";
inline constexpr std::string_view tlsPort = "--tls.port";
inline constexpr std::string_view dns = "--dns";
inline constexpr std::string_view dnsResolvers = "--dns.resolvers";
inline constexpr std::string_view domains = "--domains";
inline constexpr std::string_view propagationWait = "--dns.propagation-wait";
inline constexpr std::string_view propagationDisableAns = "--dns.propagation-disable-ans";
// What older lego releases (Debian's 4.9.1) have in place of --dns.propagation-disable-ans.
inline constexpr std::string_view dnsDisableCp = "--dns.disable-cp";
inline constexpr std::string_view help = "--help";
inline constexpr std::string_view version = "--version";
inline constexpr std::string_view actionRun = "run";
inline constexpr std::string_view actionRenew = "renew";
inline constexpr std::string_view days = "--days";
// lego renew otherwise sleeps up to 8 minutes at random when its output is not a terminal.
inline constexpr std::string_view noRandomSleep = "--no-random-sleep";
inline constexpr std::string_view server = "--server";
inline constexpr std::string_view serverShort = "-s";
// lego's ACME server when no --server is given.
inline constexpr std::string_view defaultServer = "https://acme-v02.api.letsencrypt.org/directory";
}  // namespace legoarg

// The settings of one job that lego's global options carry, already checked and normalised.
struct LegoJobOptions {
  std::string legoPath;                // the data directory
  std::string certName;                // the certificate base name (the trimmed job name)
  std::string email;                   // the account e-mail address
  Provider provider = Provider::Http;  // the challenge provider
  std::string webroot;                 // http only: the webroot as stored
  std::vector<std::string> resolvers;  // DNS only: host:port entries, already deduplicated and sorted
  std::vector<std::string> domains;    // the normalised domains
  std::vector<std::string> extraArgs;  // the job's extra arguments, verbatim
  std::vector<std::string> caArgs;     // --server, --key-type and EAB options, after --email (lego_ca_options.hpp)
  // lego's own challenge listeners
  std::string httpListen;  // http only: "[ADDR]:PORT" in place of the webroot
  std::string tlsListen;   // tls only: "[ADDR]:PORT"
};

// lego's arguments for `job` up to the retry options, as lego of `family`
// takes them: --path, the certificate name (--filename, lego 5's
// --cert.name), --accept-tos, --email, the CA options, the provider's options, --domains per
// domain, the extra arguments; for lego 5, which takes them after the command
// word, "run" first.
[[nodiscard]] std::vector<std::string> legoGlobalArgs(const LegoJobOptions& job,
                                                      LegoFamily family = LegoFamily::V4Before419);

// Whether the job's certificate is on disk when acmewright asks lego to obtain one.
enum class CertificateOnDisk { Absent, Present };

// lego's arguments after the retry options for `effectiveAction`, as lego of
// `family` takes them. 4.x: "run", or "renew", "--days", `days` and
// "--no-random-sleep". lego 5 (whose `run` both obtains and renews):
// "--renew-days" `days` for a renewal, "--renew-force" for an issuance while
// the `certificate` is on disk, then "--no-random-sleep".
[[nodiscard]] std::vector<std::string> legoActionArgs(LegoAction effectiveAction, int64_t days,
                                                      LegoFamily family = LegoFamily::V4Before419,
                                                      CertificateOnDisk certificate = CertificateOnDisk::Absent);

// What lego prints when it was built without the DNS provider it is given.
inline constexpr std::string_view kLegoUnknownProviderText = "unrecognized DNS provider";

// The variable that lego releases before 4.15 read in place of the
// credential variable `variable` (LWAPI_USERNAME: LIQUID_WEB_USERNAME,
// LWAPI_PASSWORD: LIQUID_WEB_PASSWORD); later releases prefer it when it is
// set. Empty for every other variable.
[[nodiscard]] std::string_view legoLegacyCredentialVar(std::string_view variable);

// `legoPath`/certificates, where lego keeps certificates.
[[nodiscard]] std::string legoCertificatesDir(std::string_view legoPath);
// `legoPath`/accounts, where lego keeps account registrations.
[[nodiscard]] std::string legoAccountsDir(std::string_view legoPath);
// The file of certificate base name `base` with `ext` (".crt", ".key", ...) under `legoPath`.
[[nodiscard]] std::string legoCertificateFile(std::string_view legoPath, std::string_view base, std::string_view ext);
// The base name lego's renew reads for `domain`: "*" replaced by "_", ":" by "-".
[[nodiscard]] std::string legoDomainFileBase(std::string_view domain);

// The ACME server that lego uses with the extra arguments `extraArgs`: the
// last --server (or -server, -s, --s) value, "=" or next-word form, else lego's default.
[[nodiscard]] std::string legoServerUrl(const std::vector<std::string>& extraArgs);

// The directory below accounts/ where lego keeps the registrations with the
// server `serverUrl`: the URL's host and port, ":" written as "_"
// ("https://127.0.0.1:14000/dir" -> "127.0.0.1_14000").
[[nodiscard]] std::string legoAccountsServerDir(std::string_view serverUrl);

// Which of the options of later renewal attempts the lego at hand accepts.
// Releases before them (Debian's 4.9.1) refuse the whole command line when
// one is given.
struct LegoRetryOptions {
  bool propagationWait = true;        // --dns.propagation-wait
  bool propagationDisableAns = true;  // --dns.propagation-disable-ans
};

// The retry options that lego's `--help` text `helpText` lists as options.
[[nodiscard]] LegoRetryOptions legoRetryOptionsFromHelp(std::string_view helpText);

// The variable through which lego's DNS provider `provider` takes its
// propagation time-out in seconds, as lego releases without
// --dns.propagation-wait read it: godaddy's and liquidweb's; empty for the
// others (lego's help names it for a lego DNS provider).
[[nodiscard]] std::string_view legoPropagationTimeoutVar(const Provider& provider);

// Whether the certificate `name` exists under `legoPath`: false for a blank
// path or an empty name, else whether certificates/`name`.crt exists and is not a directory.
[[nodiscard]] bool legoCertificateExists(const std::string& legoPath, const std::string& name);

}  // namespace aw
