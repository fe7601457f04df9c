#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/writer.hpp"

namespace aw {

// The most of one line of lego's output that its reason keeps (bytes, before escaping).
inline constexpr size_t kLegoReasonLineBytes = 400;
// The most lines of lego's output its reason keeps.
inline constexpr size_t kLegoReasonLines = 3;
// The longest line of lego's output that is read whole; the rest of a longer line is dropped.
inline constexpr size_t kLegoOutputLineBytes = 4096;

// The ACME problem types of a failed validation: the challenge reached the
// name, and the answer was wrong or missing. Each such failure counts against
// the CA's limit of failed validations per account, name and hour.
inline constexpr std::string_view kAcmeValidationProblems[] = {"unauthorized", "connection", "incorrectResponse",
                                                               "dns",          "caa",        "rejectedIdentifier"};
// The ACME problem type of a request the CA refused for its rate limits.
inline constexpr std::string_view kAcmeRateLimited = "rateLimited";

// One ACME problem document as lego prints it:
// "[name] acme: error: 400 :: urn:ietf:params:acme:error:connection :: detail".
struct AcmeProblem {
  std::string identifier;  // the name lego puts in brackets in front; empty when there is none
  int status = 0;          // the HTTP status; 0 when lego printed none
  std::string type;        // the type without "urn:ietf:params:acme:error:" ("connection", "alreadyReplaced")
  std::string detail;      // the server's detail text
};

// The ACME problem in one line of lego's output, `line` without the log stamp; nullopt when there is none.
[[nodiscard]] std::optional<AcmeProblem> parseAcmeProblem(std::string_view line);

// The time an ACME server names in a rate-limit `detail` ("retry after
// 2027-01-04 18:00:00 UTC: see ..." gives "2027-01-04 18:00:00 UTC"); empty when it names none.
[[nodiscard]] std::string retryAfterOfDetail(std::string_view detail);

// What a lego run said of its failure.
struct LegoReason {
  std::vector<std::string> lines;     // lego's own words, escaped, each at most `kLegoReasonLineBytes` bytes
  std::vector<AcmeProblem> problems;  // the ACME problems lego printed, the last `kLegoReasonLines`
  size_t problemsLeftOut = 0;         // how many problems were printed beyond those
  std::string retryAfter;             // the time a rate-limit problem names; empty when none does

  // Whether lego said nothing that reads as a reason.
  [[nodiscard]] bool empty() const { return lines.empty(); }
  // The lines joined with "; ", and "; <n> more problems" when some were left out.
  [[nodiscard]] std::string text() const;
  // Whether one of the problems is of the type `type` ("rateLimited", "alreadyReplaced").
  [[nodiscard]] bool hasProblem(std::string_view type) const;
  // The first problem of a failed validation (see `kAcmeValidationProblems`); nullptr when there is none.
  [[nodiscard]] const AcmeProblem* validationProblem() const;
};

// What follows a failed lego's outcome ("exit status 1") in its error:
// ": " and the text of `reason`, and "; retry after <time>" when a rate limit
// names a time that the text does not show; empty when lego gave no reason.
[[nodiscard]] std::string legoReasonSuffix(const LegoReason& reason);

// Reads a lego's standard output and standard error as they arrive and keeps,
// bounded, what says why it failed: the lines holding ACME problem documents;
// else the last line that says error ("[ERROR]", "error:", lego 5's
// level=ERROR record with its error value); else lego 4's last log entry on
// standard error (the message it ended with, continuation lines included)
// unless that was an [INFO] or [WARN] entry.
class LegoOutputWatch {
public:
  LegoOutputWatch();
  LegoOutputWatch(const LegoOutputWatch&) = delete;
  LegoOutputWatch& operator=(const LegoOutputWatch&) = delete;

  // The writer that takes lego's standard output.
  [[nodiscard]] Writer& out() { return m_out; }
  // The writer that takes lego's standard error.
  [[nodiscard]] Writer& err() { return m_err; }
  // The reason found so far, a line not ended by a line feed included.
  [[nodiscard]] LegoReason reason() const;

private:
  // Splits one stream into lines for the watch.
  class Stream final : public Writer {
  public:
    Stream(LegoOutputWatch& watch, bool isStderr) : m_watch(watch), m_isStderr(isStderr) {}
    [[nodiscard]] Result<void> write(std::string_view data) override;
    [[nodiscard]] const std::string& pending() const { return m_line; }

  private:
    LegoOutputWatch& m_watch;
    bool m_isStderr;
    std::string m_line;
    bool m_dropping = false;  // past `kLegoOutputLineBytes` of the current line
  };

  // What the lines so far have given.
  struct Findings {
    std::deque<std::string> problemLines;
    std::deque<AcmeProblem> problems;
    size_t problemsLeftOut = 0;
    std::string lastErrorLine;
    std::vector<std::string> lastEntry;  // lego 4's last log entry on standard error
    bool lastEntryStamped = false;
    bool lastEntryIsInfo = false;
  };

  void takeLine(std::string_view line, bool isStderr);
  static void takeLineInto(Findings& f, std::string_view line, bool isStderr);
  static void takeErrorText(Findings& f, std::string_view text);
  static LegoReason reasonOf(const Findings& f);

  Stream m_out;
  Stream m_err;
  Findings m_found;
};

}  // namespace aw
