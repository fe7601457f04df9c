#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "domain/event_target.hpp"

namespace aw {

// The sendmail interface that the enabled mail targets are delivered through.
struct MailCheck {
  std::string sendmailPath;          // the sendmail_path setting
  bool found = false;                // it names an executable program (a bare name: on PATH)
  std::vector<std::string> targets;  // the enabled mail targets, by name
};

// The sendmail check of `cfg` when some target of `targets` is an enabled
// mail target; nullopt otherwise, since nothing then runs sendmail.
[[nodiscard]] std::optional<MailCheck> checkMail(const AppConfig& cfg, const std::vector<EventTarget>& targets);

// The problems of `check`, one short line each, for warnings.
[[nodiscard]] std::vector<std::string> mailProblems(const MailCheck& check);

}  // namespace aw
