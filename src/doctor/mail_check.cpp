/*
 * Lists the enabled mail targets and looks up the sendmail program they depend on; a failed lookup
 * becomes one warning that names all of them.
 */
#include "doctor/mail_check.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "events/mail_message.hpp"
#include "sys/process.hpp"

namespace aw {

std::optional<MailCheck> checkMail(const AppConfig& cfg, const std::vector<EventTarget>& targets) {
  MailCheck out;
  for (const auto& t : targets)
    if (t.enabled && isMailTargetUrl(t.url)) out.targets.push_back(t.name);
  if (out.targets.empty()) return std::nullopt;
  out.sendmailPath = cfg.global.sendmailPath;
  // The same lookup the delivery's start makes.
  out.found = lookPath(out.sendmailPath).has_value();
  return out;
}

// Expects a check from checkMail, which holds at least one target. One target reads "mail target
// a", two read "mail targets a, b".
std::vector<std::string> mailProblems(const MailCheck& check) {
  if (check.found) return {};
  return {
      fmt::format("sendmail_path {} is not an executable program: mail target{} {} cannot be delivered "
                  "(install a sendmail interface such as msmtp-mta, or set sendmail_path)",
                  quote(check.sendmailPath), check.targets.size() == 1 ? "" : "s", fmt::join(check.targets, ", "))};
}

}  // namespace aw
