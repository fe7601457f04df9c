/*
 * Assembles the acmewright(8) manual page: it fills a ManPageText with the prose and tables that
 * the command tree cannot supply, then passes both to `renderManPage`. The content comes from
 * literals written here, the settings table, the default path constants and the caller's `info`.
 * Literal prose already carries roff markup, while text from the settings table is escaped first.
 */
#include "cli/manual.hpp"

#include "cmdline/manpage.hpp"
#include "config/config.hpp"
#include "config/settings_table.hpp"

namespace aw {

// `root` is only passed on to the renderer, so a new command needs no change here unless the prose
// should mention it.
std::string manPage(const Command& root, const ManPageInfo& info) {
  ManPageText text;
  text.title = "ACMEWRIGHT";
  text.section = "8";
  text.date = info.date;
  text.version = info.version;
  text.manual = "System Administration";
  // The compiler halves the backslashes: roff receives \fB, \fI and \fR for bold, italic and
  // roman, and \- for a literal minus sign.
  text.synopsis =
      "[\\fB\\-\\-config\\fR \\fIpath\\fR] \\fIcommand\\fR [\\fIsubcommand\\fR] [\\fIarguments\\fR] "
      "[\\fIflags\\fR]\n";
  // A request such as .PP counts only at the start of a line, so the text before each one must end
  // in a newline. The intervals of 5 minutes and 6 hours are plain text and do not follow a change
  // to the timers.
  text.description =
      ".PP\nEach certificate job (a name, a set of domains, a challenge provider and a schedule) "
      "is carried out by running \\fBlego\\fR(1) as a child process. Jobs, run history, "
      "encrypted provider secrets and spooled events are kept in a SQLite state database; "
      "\\fBsystemd generate\\fR writes one service and one timer unit per job so that systemd "
      "starts renewals on schedule, a timer that delivers the spooled events every 5 minutes, "
      "and one that runs \\fBcheck\\fR every 6 hours. "
      "Every command is one short\\-lived process; there is no daemon.\n"
      ".PP\nDestructive commands refuse to run without \\fB\\-\\-yes\\fR; there is never an "
      "interactive question. Warnings start with \"WARN: \" and go to standard error.\n";
  text.configurationIntro =
      "The configuration file is one JSON object whose \"global\" object holds these settings. "
      "A setting left out or empty takes its environment variable, where it has one, then its default.\n";
  for (const auto& s : settingDocs()) {
    // Only the setting's own words go through `roffEscape`; the font changes are added outside it,
    // or their backslashes would be escaped too and show up on the page. A default of a-b thus
    // becomes \fIa\-b\fR.
    std::string entry = roffEscape(s.text) + "\nDefault: \\fI" + roffEscape(s.defaultText) + "\\fR.";
    if (!s.variable.empty()) entry += "\nEnvironment: \\fB" + roffEscape(s.variable) + "\\fR.";
    text.configuration.push_back({s.key, entry});
  }
  // SIGTERM is signal 15 and SIGINT is 2, which gives 128 + 15 = 143 and 128 + 2 = 130. The last
  // row overrides the "1" row for `check`: there 1 means WARNING, and an error yields 3.
  text.exitStatuses = {
      {"0",
       "Success, help output, or a run that found another run holding the run lock (after waiting for it "
       "up to lock_wait_seconds)."},
      {"1", "Any error; the reason is the one line printed on standard error."},
      {"128 + signal", "A run stopped by SIGTERM (143) or SIGINT (130)."},
      {"0, 1, 2, 3 (check)",
       "\\fBcheck\\fR follows the monitoring\\-plugin convention: OK, WARNING, CRITICAL, "
       "UNKNOWN, the worst state of the enabled jobs; an error is UNKNOWN."},
  };
  // Kept by hand, apart from the variables that the settings loop prints, so a new variable needs
  // its own row here. In these tables the first string is plain text and the second is roff, hence
  // the escaped hyphen in "e\-mail".
  text.environment = {
      {"ACMEWRIGHT_CONFIG_PATH", "the configuration file when \\fB\\-\\-config\\fR is not given."},
      {"ACMEWRIGHT_POST_HOOK", "the post hook when the configuration sets none."},
      {"ACMEWRIGHT_ENV_FILE", "the environment file when the configuration sets none."},
      {"ACMEWRIGHT_STATE_DB", "the state database when the configuration sets none."},
      {"ACMEWRIGHT_SECRET_KEY_FILE", "the secret key file when the configuration sets none."},
      {"ACMEWRIGHT_EMAIL, EMAIL", "the account e\\-mail address of a job that names none."},
      {"ACMEWRIGHT_SYSTEMD_DIR",
       "the unit directory of \\fBsystemd generate\\fR, \\fBjobs rename\\fR and \\fBjobs delete\\fR."},
      {"GODADDY_API_KEY, GODADDY_API_SECRET", "credentials of godaddy jobs, passed on to lego."},
      {"LWAPI_USERNAME, LWAPI_PASSWORD", "credentials of liquidweb jobs, passed on to lego."},
      {"the variables of lego dnshelp --code CODE",
       "credentials of jobs with another DNS provider of lego, passed on to that job's lego only."},
  };
  // The constants keep the page in step with the built-in defaults, whereas the unit paths are
  // literals. `docDir` is expected without a trailing slash, as one is added here.
  text.files = {
      {kDefaultConfigPath, "the configuration file (JSON)."},
      {kDefaultEnvFile, "NAME=value lines added to the environment of a run."},
      {kDefaultSecretKeyFile, "the key of the encrypted secret store (32 bytes)."},
      {kDefaultStateDb, "the state database."},
      {kDefaultLegoPath, "lego's data directory: certificates and accounts."},
      {kDefaultLogFile, "the run log."},
      {kDefaultLockFile, "the run lock."},
      {"/etc/systemd/system/acmewright-<job>.service, .timer", "the units written by \\fBsystemd generate\\fR."},
      {"/etc/systemd/system/acmewright-events-flush.service, .timer",
       "the event delivery units written by \\fBsystemd generate\\fR."},
      {info.docDir + "/config.example.json", "an example configuration."},
  };
  text.examplesIntro = "The first commands on a new server:";
  // Shell text, not roff markup: the doubled backslash before the newline is the shell's line
  // continuation. The order matters to a reader who follows it, because the job must exist before
  // it is issued and the units must be generated before systemctl can enable them. The name
  // acmewright-web.timer follows from the job name "web".
  text.examples =
      "acmewright doctor\n"
      "acmewright jobs add web --provider http --domain example.org \\\n"
      "    --http-webroot /var/www/html --email admin@example.org --schedule 03:15\n"
      "acmewright issue web\n"
      "acmewright systemd generate\n"
      "systemctl enable --now acmewright-web.timer acmewright-events-flush.timer acmewright-check.timer\n";
  text.seeAlso = "\\fBlego\\fR(1), \\fBsystemctl\\fR(1), \\fBjournalctl\\fR(1), \\fBsystemd.timer\\fR(5)\n";
  return renderManPage(root, text);
}

}  // namespace aw
