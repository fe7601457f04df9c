/*
 * Tests a job by letting lego obtain a certificate from a staging server into a throwaway
 * directory. `dryRunJob` first checks the job's name, domains, arguments, server and credentials,
 * and creates the directory only when these pass. It then builds lego's options for the job's
 * challenge type, runs lego under the time limit and looks for the certificate. The directory
 * belongs to a local `TempLegoDir`, so each later return, failed or not, removes it.
 */
#include "run/dry_run.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/writer.hpp"
#include "domain/challenge_listen.hpp"
#include "domain/identifier.hpp"
#include "domain/job_rules.hpp"
#include "lego/lego.hpp"
#include "lego/lego_ca_options.hpp"
#include "lego/lego_reason.hpp"
#include "run/credentials.hpp"
#include "run/output_capture.hpp"
#include "run/resolvers.hpp"
#include "run/run_job.hpp"
#include "sys/env.hpp"

namespace aw {

namespace {

// A fresh directory below $TMPDIR (else /tmp), 0700, removed with its contents.
class TempLegoDir {
public:
  [[nodiscard]] static Result<TempLegoDir> create() {
    std::string base = getenv("TMPDIR", "");
    if (trimView(base).empty()) base = "/tmp";
    // mkdtemp replaces the six X in place, so the template has to be a writable string, and
    // afterwards `tmpl` holds the name of the directory that was made.
    std::string tmpl = joinPath(base, "acmewright-dry-run-XXXXXX");
    if (::mkdtemp(tmpl.data()) == nullptr) return fail(sysError("mkdtemp", tmpl, errno));
    return TempLegoDir(std::move(tmpl));
  }
  // The source is emptied explicitly because a moved-from string has no guaranteed content; a
  // leftover path would make the source's destructor delete the directory still in use.
  TempLegoDir(TempLegoDir&& o) noexcept : m_dir(std::exchange(o.m_dir, std::string())) {}
  TempLegoDir& operator=(TempLegoDir&&) = delete;
  TempLegoDir(const TempLegoDir&) = delete;
  TempLegoDir& operator=(const TempLegoDir&) = delete;
  ~TempLegoDir() {
    if (m_dir.empty()) return;
    // With an error code, a failed removal is ignored instead of being thrown out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  [[nodiscard]] const std::string& path() const { return m_dir; }

private:
  explicit TempLegoDir(std::string dir) : m_dir(std::move(dir)) {}
  std::string m_dir;
};

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

Result<std::string> dryRunJob(Runner& r, const JobConfig& job, LegoFamily family, const DryRunRequest& request) {
  const RunSettings& settings = r.settings();
  // The trimmed name goes to lego and is used again to look for the certificate, so both have to
  // use `name`; the messages show `job.name`.
  const std::string name = trim(job.name);
  if (name.empty() || !fullMatch(name, jobPatterns().name))
    return fail("job {}: invalid job name", escapeControl(job.name));
  // Both an absent and an empty list are refused; the dereference of `job.domains` below depends
  // on this.
  if (!job.domains || job.domains->empty()) return fail("job {}: no domains", job.name);
  TRY(checkExtraArgs(job));
  std::vector<std::string> extra = job.extraArgs.value_or(std::vector<std::string>{});
  // A job of another CA than the host's is tested against that CA's staging directory.
  if (request.stagingServer.empty() && !trimView(job.server).empty())
    return fail("job {}: it names the ACME server {}: name the staging server of that CA with --staging-server URL",
                job.name, quote(job.server));
  // Extra arguments that resolve to lego's default server pass without a --staging-server, as the
  // configured staging server then takes over.
  const std::string ownServer = legoServerUrl(extra);
  if (request.stagingServer.empty() && ownServer != legoarg::defaultServer)
    return fail(
        "job {}: its extra arguments name the ACME server {}: name the staging server of that CA with "
        "--staging-server URL",
        job.name, quote(ownServer));
  // Only an empty request falls back to the setting. A request of two spaces is not empty, so it
  // is chosen here and refused on the next line, even if the setting names a server.
  const std::string server = request.stagingServer.empty() ? settings.stagingServer : request.stagingServer;
  if (trimView(server).empty()) return fail("job {}: no staging server (staging_server is empty)", job.name);

  TRY(checkProviderCredentials(job.provider, job.name, r.credentials()));
  TRY_ASSIGN(std::string email, jobAccountEmail(settings, job));
  auto domains = normalizeDomains(*job.domains);
  if (!domains) return failWrap(std::move(domains).error(), "job {}", job.name);
  TRY(checkIdentifierKinds(job.name, job.provider, *domains));
  TRY(checkHttpWebroot(job));

  TRY_ASSIGN(TempLegoDir dir, TempLegoDir::create());
  // The last --server is the one lego takes.
  extra.insert(extra.end(), {std::string(legoarg::server), server});
  LegoJobOptions opts{dir.path(), name, email, job.provider, "", {}, *domains, extra};
  // The key type the job asks for; the CA is the staging server, after the job's own arguments.
  opts.caArgs = legoCaGlobalArgs({}, job.keyType);
  // Each challenge type fills only its own options. Resolvers are looked up only in the last
  // branch, so an HTTP or TLS job cannot fail on them.
  if (job.provider == Provider::Http) {
    opts.webroot = job.httpWebroot;
    opts.httpListen = trim(job.httpListen);
  } else if (job.provider == Provider::Tls) {
    opts.tlsListen = effectiveTlsListen(job.tlsListen);
  } else {
    auto resolvers =
        resolversForJob(job.dnsResolvers.value_or(std::vector<std::string>{}), domains->front(), r.context());
    if (!resolvers) return failWrap(std::move(resolvers).error(), "job {}", job.name);
    opts.resolvers = std::move(*resolvers);
  }
  const std::string prefix = fmt::format("job={} action=dry_run", quote(job.name));
  r.log(fmt::format("{} server={} lego_path={} event=dry_run_start", prefix, quote(server), quote(dir.path())));
  // Collects what lego writes on both streams while it runs; declared before the call because the
  // taps point into it and the reason is read from it afterwards.
  LegoOutputWatch said;
  // The arguments go in the order global options, action, options of the action. The certificate
  // is given as absent because the directory has just been made. A negative time limit is raised
  // to 0, so -5 becomes 0.
  auto lego = runCommandWithContext(
      r.context(), settings.legoBin,
      concat(
          concat(legoGlobalArgs(opts, family), legoActionArgs(LegoAction::Run, 0, family, CertificateOnDisk::Absent)),
          legoCommandOptionArgs(job, LegoAction::Run)),
      prefix, r.logger(), legoProviderEnv(job.provider, r.credentials()), ChildTaps{&said.out(), &said.err()},
      std::chrono::seconds(std::max<int64_t>(settings.legoTimeoutSeconds, 0)));
  // When lego's output yields a reason, it is appended to the error text in a new message;
  // otherwise the original error is wrapped.
  if (!lego) {
    // lego's own words say why, where its exit status does not.
    if (std::string why = legoReasonSuffix(said.reason()); !why.empty())
      return fail("dry run of job {} against {} failed: {}{}", job.name, server, lego.error().text(), why);
    return failWrap(std::move(lego).error(), "dry run of job {} against {} failed", job.name, server);
  }
  // Exit status 0 alone does not count as success. The check has to run here, while `dir` still
  // exists.
  if (!legoCertificateExists(dir.path(), name))
    return fail("dry run of job {} against {} failed: lego exited 0 but left no certificate", job.name, server);
  r.log(fmt::format("{} event=dry_run_succeeded", prefix));
  return fmt::format(
      "dry run of job {} against {}: a certificate was issued and thrown away; nothing under {} changed\n", job.name,
      server, escapeControl(settings.legoPath));
}

}  // namespace aw
