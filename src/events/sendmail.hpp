#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace aw {

// How long one sendmail may run before it is ended: a relay that hangs costs
// a flush at most this much.
inline constexpr std::chrono::seconds kSendmailTimeout{60};

// How handing one message to the mail system ended.
struct MailSendResult {
  bool ran = false;  // sendmail started and exited on its own (whatever its status)
  std::optional<Error> error;
};

// Hands one message to the mail system; any object with this operation can
// stand in for the real sendmail.
class MailSender {
public:
  virtual ~MailSender() = default;
  // Sends `message` (headers, blank line, body) to the recipients its To: header names.
  [[nodiscard]] virtual MailSendResult send(std::string_view message) = 0;
};

// The host's sendmail interface: `path -t -oi` with the message on standard
// input, started from an argument vector (never a shell), in a process group
// of its own ended after `kSendmailTimeout`. A failure says "sendmail PATH:
// exit status N: LAST LINE OF ITS ERROR OUTPUT" (escaped, at most 300 bytes
// of it), or why it could not start or was ended.
class SendmailSender final : public MailSender {
public:
  explicit SendmailSender(std::string path) : m_path(std::move(path)) {}
  [[nodiscard]] MailSendResult send(std::string_view message) override;

private:
  std::string m_path;
};

}  // namespace aw
