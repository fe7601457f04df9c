#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/timetext.hpp"
#include "domain/spool_event.hpp"

namespace aw {

// Whether `url` (trimmed) is a mail target's: its scheme is "mailto", in any letter case.
[[nodiscard]] bool isMailTargetUrl(std::string_view url);

// The addresses of the mail target URL `url`, "mailto:ADDRESS[,ADDRESS...]"
// (trimmed, each address trimmed): at least one, each a plain address
// LOCAL@DOMAIN of letters, digits and the few signs an address takes (no
// blank, quote, bracket, "%", "?" or control character, so that none can end
// a header line or start a header of its own), without repeats. Fails with
// "invalid mail address %q" or "--url mailto: names no address".
[[nodiscard]] Result<std::vector<std::string>> mailRecipients(std::string_view url);

// What happened, as a mail's subject tells it after the job's name: "renewal
// failed", "issue failed", "renewed", "issued", "checked, not due",
// "certificate expires in N days", "certificate expired"; else the event's type.
[[nodiscard]] std::string mailWhatHappened(const SpoolEvent& ev);

// The subject of the mail of `ev`: "[acmewright] HOST: JOB WHAT" with the
// event's host (`fallbackHost` when the event names none), its job and
// `mailWhatHappened`, on one line (control characters become blanks), at
// most 200 characters.
[[nodiscard]] std::string mailSubject(const SpoolEvent& ev, std::string_view fallbackHost);

// The plain text a person reads first: what happened to which job and names,
// lego's reason, when, and what to run next; then the event's JSON, indented.
[[nodiscard]] std::string mailBody(const SpoolEvent& ev, std::string_view fallbackHost);

// The whole message of `ev` to `recipients`, as `sendmail -t` reads it: the
// headers (To, Subject, Date at `now`, Message-ID, MIME, Auto-Submitted), each
// one line of plain ASCII (the subject RFC 2047-encoded when it is not
// ASCII), a blank line, and `mailBody` quoted-printable, lines ended by "\n".
[[nodiscard]] std::string buildMailMessage(const SpoolEvent& ev, const std::vector<std::string>& recipients,
                                           std::string_view fallbackHost, SysTime now);

// `text` quoted-printable (RFC 2045): lines of at most 76 characters, "\n" line ends.
[[nodiscard]] std::string quotedPrintable(std::string_view text);

}  // namespace aw
