/*
 * Follows a CA's renewal window from the certificate's identifier to the monitoring report. The
 * first tests feed tables of input to the single steps: building the identifier, parsing the
 * answer, bounding the next fetch, picking a moment in the window and judging it against a given
 * time. The fetch tests then join the directory and the resource through a getter that answers
 * from a map, and the store test saves and reads the resulting record. Last, a fixture runs whole
 * certificate checks on a temporary database, where each check builds on the record the one before
 * it left. Times are passed in as offsets from one fixed start, so the tests depend on no clock
 * and no network.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "config/config.hpp"
#include "domain/renewal_info.hpp"
#include "events/renewal_event.hpp"
#include "events/renewal_info_fetch.hpp"
#include "lego/lego_ca_options.hpp"
#include "lego/renewal_info_id.hpp"
#include "monitor/certificate_check.hpp"
#include "monitor/metrics_text.hpp"
#include "monitor/renewal_watch.hpp"
#include "store/event_spool.hpp"
#include "store/jobs.hpp"
#include "store/renewal_info.hpp"
#include "support/builders.hpp"
#include "support/temp_dir.hpp"
#include "support/test_certs.hpp"

namespace awtest {
namespace {

using aw::RenewalWindow;
using aw::RenewalWindowPhase;
using aw::SysTime;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// Kept as a plain count of seconds, so that offsets can be multiplied, negated and added to kStart
// before at() turns them into a time.
constexpr int64_t kDay = 24 * 3600;
constexpr int64_t kStart = 1767225600;  // 2026-01-01T00:00:00Z

SysTime at(int64_t unixSeconds) { return SysTime(seconds(unixSeconds)); }

// The RFC's example: this authority key identifier and the serial 0x0087654321.
const std::string kExampleKeyId("\x69\x88\x5B\x6B\x87\x46\x40\x41\xE1\xB3\x7B\x84\x7B\xA0\xAE\x2C\xDE\x01\xC8\xD4", 20);
// Both halves are base64url without padding, joined by a dot. The serial bytes 00 87 65 43 21
// become AIdlQyE: 00 87 65 gives AIdl, and the two bytes left give QyE where padded base64 would
// add an equals sign.
constexpr const char* kExampleId = "aYhba4dGQEHhs3uEe6CuLN4ByNQ.AIdlQyE";

TEST(RenewalInfoId, RfcExampleFromItsPartsAndFromACertificate) {
  // The length is passed because the serial starts with a zero byte, at which a plain C string
  // would end.
  EXPECT_EQ(aw::renewalInfoIdOf(kExampleKeyId, std::string("\x00\x87\x65\x43\x21", 5)), kExampleId);

  CertSpec spec;
  spec.authorityKeyId = kExampleKeyId;
  spec.serial = "2271560481";  // 0x87654321: its top bit set, so DER leads with a zero byte
  // The way through a real certificate must end in the same identifier as the bare parts, which
  // shows that the key identifier and the serial are taken out as their DER content bytes.
  auto id = aw::renewalInfoCertificateId(makeCertificatePem(spec));
  ASSERT_TRUE(id) << id.error().text();
  EXPECT_EQ(*id, kExampleId);
}

TEST(RenewalInfoId, SerialsOfEachShapeAndCertificatesWithoutOne) {
  struct Case {
    std::string serial;  // decimal
    // The base64url of the serial's DER bytes. 1 is the byte 01 and gives AQ; 128 is 00 80, with
    // the zero keeping it positive, and gives AIA.
    std::string serialPart;
  };
  // 1 byte, a byte whose top bit needs a leading zero, and a 20-byte serial as CAs issue them.
  const std::vector<Case> cases = {
      {"1", "AQ"},
      {"128", "AIA"},
      {"1208925819614629174706175", "AP____________8"},  // 2^80 - 1: ten 0xff bytes after the zero
  };
  for (const auto& c : cases) {
    CertSpec spec;
    // Three bytes fill four base64 characters exactly, so each expected identifier starts with
    // AQID and only the part after the dot varies.
    spec.authorityKeyId = std::string("\x01\x02\x03", 3);
    spec.serial = c.serial;
    auto id = aw::renewalInfoCertificateId(makeCertificatePem(spec));
    ASSERT_TRUE(id) << c.serial << ": " << id.error().text();
    EXPECT_EQ(*id, "AQID." + c.serialPart) << c.serial;
  }
  CertSpec bare;  // no authority key identifier: self-signed test certificates
  auto none = aw::renewalInfoCertificateId(makeCertificatePem(bare));
  // An identifier needs both halves, so a missing key identifier is an error and does not yield
  // one with nothing before the dot.
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "the certificate has no authority key identifier");
  EXPECT_FALSE(aw::renewalInfoCertificateId("not a certificate"));
}

TEST(RenewalInfoAnswer, ParsesWindowsAndRefusesWhatIsNoWindow) {
  struct Case {
    std::string body;
    // Searched for inside the error text, so a case may name just the part that matters, such as
    // suggestedWindow.start.
    std::string error;  // empty: parses
    std::string url;
  };
  // A faulty window fails the whole answer, but a faulty explanation only empties the URL and
  // keeps the window. A window whose end equals its start is refused too, as it would hold no
  // moment to pick. The \n in the raw string is a JSON escape, so the parser sees a real line
  // feed.
  const std::vector<Case> cases = {
      {R"({"suggestedWindow":{"start":"2026-01-01T00:00:00Z","end":"2026-01-02T00:00:00Z"}})", "", ""},
      {R"({"suggestedWindow":{"start":"2026-01-01T00:00:00Z","end":"2026-01-02T00:00:00Z"},
           "explanationURL":"https://ca.example/incident"})",
       "", "https://ca.example/incident"},
      // An explanation that is no web address, or holds a line feed, is left out.
      {R"({"suggestedWindow":{"start":"2026-01-01T00:00:00Z","end":"2026-01-02T00:00:00Z"},
           "explanationURL":"javascript:void"})",
       "", ""},
      {R"({"suggestedWindow":{"start":"2026-01-01T00:00:00Z","end":"2026-01-02T00:00:00Z"},
           "explanationURL":"https://ca.example/a\nb"})",
       "", ""},
      {R"({"suggestedWindow":{"start":"2026-01-02T00:00:00Z","end":"2026-01-01T00:00:00Z"}})",
       "renewal information: the window ends before it starts", ""},
      {R"({"suggestedWindow":{"start":"2026-01-01T00:00:00Z","end":"2026-01-01T00:00:00Z"}})",
       "renewal information: the window ends before it starts", ""},
      {R"({"suggestedWindow":{"start":"yesterday","end":"2026-01-01T00:00:00Z"}})", "suggestedWindow.start", ""},
      {R"({"suggestedWindow":{"start":"2026-01-01T00:00:00Z"}})",
       "renewal information: suggestedWindow.end is not a time", ""},
      {R"({"explanationURL":"https://ca.example/"})", "renewal information: no suggestedWindow", ""},
      {R"([1,2])", "renewal information: not a JSON object", ""},
      {"", "renewal information: not a JSON object", ""},
  };
  for (const auto& c : cases) {
    auto a = aw::parseRenewalInfoAnswer(c.body);
    // The accepted bodies share one window, the first day of 2026, so the times are fixed here and
    // only the URL comes from the table.
    if (c.error.empty()) {
      ASSERT_TRUE(a) << c.body << ": " << a.error().text();
      EXPECT_EQ(a->window.start, at(kStart));
      EXPECT_EQ(a->window.end, at(kStart + kDay));
      EXPECT_EQ(a->explanationUrl, c.url) << c.body;
    } else {
      ASSERT_FALSE(a) << c.body;
      EXPECT_NE(a.error().text().find(c.error), std::string::npos) << a.error().text();
    }
  }
}

// The header is read as seconds or as an HTTP date and then held between one minute and 24 hours.
// Text that is neither gives the default of six hours.
TEST(RenewalInfoAnswer, RetryAfterIsHonouredWithinBounds) {
  const SysTime now = at(kStart);
  struct Case {
    std::string header;
    // Counted from now, which is midnight on 1 January 2026: the date 03:00:00 of that day
    // therefore means three hours.
    seconds wait;
  };
  // A number out of range goes to the nearest bound and not to the default: -30 gives one minute,
  // and a number too long for 64 bits still gives 24 hours. Trailing words make it unreadable, so
  // "3600 seconds" gives six hours, not one.
  const std::vector<Case> cases = {
      {"", hours(6)},                                 // none: the default
      {"21600", hours(6)},                            // pebble's
      {"3600", hours(1)},                             //
      {" 7200 ", hours(2)},                           // blanks around it
      {"5", minutes(1)},                              // never more often than once a minute
      {"0", minutes(1)},                              //
      {"-30", minutes(1)},                            //
      {"999999999", hours(24)},                       // at least once a day
      {"99999999999999999999999", hours(24)},         // beyond 64 bits
      {"Thu, 01 Jan 2026 03:00:00 GMT", hours(3)},    // an HTTP date
      {"Wed, 31 Dec 2025 23:00:00 GMT", minutes(1)},  // a date that has passed
      {"soon", hours(6)},                             // unreadable: the default
      {"3600 seconds", hours(6)},                     //
  };
  for (const auto& c : cases)
    EXPECT_EQ(aw::renewalInfoNextFetch(c.header, now), now + c.wait) << "Retry-After: " << c.header;
}

TEST(RenewalMoment, PickedInsideTheWindowAndKeptWhileItStays) {
  // The 64-bit number acts as a fraction of the window's length: 0 is the start, 2^63 is half of
  // 24 hours and so noon, and the largest value falls within the last second. The end itself is
  // never picked, which matters because a window counts as passed from its end on.
  const RenewalWindow w{at(kStart), at(kStart + kDay)};
  EXPECT_EQ(aw::pickRenewalMoment(w, 0), w.start);
  EXPECT_LT(aw::pickRenewalMoment(w, UINT64_MAX), w.end);
  EXPECT_GT(aw::pickRenewalMoment(w, UINT64_MAX), w.end - seconds(1));
  EXPECT_EQ(aw::pickRenewalMoment(w, uint64_t{1} << 63), w.start + hours(12));

  aw::RenewalInfoRecord base;
  base.jobId = 7;
  base.sha256 = "aa";
  const aw::RenewalInfoAnswer answer{w, "https://ca.example/why"};
  // With no earlier record a moment has to be picked. 2^62 is a quarter of the number range, hence
  // six hours into the day.
  auto first = aw::mergeRenewalAnswer(std::nullopt, base, answer, uint64_t{1} << 62);
  ASSERT_TRUE(first.chosenAt);
  EXPECT_EQ(*first.chosenAt, w.start + hours(6));
  // The base record leaves this unset, so it is the merge of an answer that marks the CA as
  // offering renewal information.
  EXPECT_TRUE(first.offered);
  EXPECT_EQ(first.explanationUrl, "https://ca.example/why");

  struct Case {
    const char* what;
    std::string sha256;
    RenewalWindow window;
    SysTime want;
  };
  // The first pick lies 6 hours in, while the number used below would give 18, so the result tells
  // a kept moment from a new one. For the moved window, 18 hours after its start is 6 hours before
  // kStart.
  const std::vector<Case> cases = {
      {"the same window of the same certificate keeps its moment", "aa", w, w.start + hours(6)},
      {"a moved window gets a new moment", "aa", RenewalWindow{at(kStart - kDay), at(kStart)},
       at(kStart - kDay) + hours(18)},
      {"another certificate gets a new moment", "bb", w, w.start + hours(18)},
  };
  for (const auto& c : cases) {
    aw::RenewalInfoRecord fresh = base;
    fresh.sha256 = c.sha256;
    // 3 times 2^62 is three quarters of the range. The number is handed over in every case, but
    // must have no effect when both the certificate and the window are unchanged.
    auto next = aw::mergeRenewalAnswer(first, fresh, {c.window, ""}, uint64_t{3} << 62);
    ASSERT_TRUE(next.chosenAt) << c.what;
    EXPECT_EQ(*next.chosenAt, c.want) << c.what;
  }
}

// Builds a record as it stands after an accepted answer, but with a moment set by hand, so that
// tests can place it exactly. Job and certificate identifiers stay at their defaults until the
// caller sets them.
aw::RenewalInfoRecord recordWith(RenewalWindow w, SysTime chosen, std::string sha = "aa") {
  aw::RenewalInfoRecord r;
  r.sha256 = std::move(sha);
  r.offered = true;
  r.window = w;
  r.chosenAt = chosen;
  return r;
}

TEST(RenewalMoment, PhasesAndTheRunsInput) {
  const RenewalWindow w{at(kStart), at(kStart + kDay)};
  // One hour into the window, so that the table can test the seconds on both sides of the moment,
  // 3599 and 3600.
  const auto record = recordWith(w, at(kStart + 3600));
  struct Case {
    SysTime now;
    std::string sha256;
    RenewalWindowPhase phase;
    bool renew;
  };
  // The phase looks only at the time and the window: the start belongs to Open and the end already
  // to Passed. The request to renew also needs the chosen moment to be reached and the record to
  // be about the current certificate, and it stays on after the window has passed.
  const std::vector<Case> cases = {
      {at(kStart - 1), "aa", RenewalWindowPhase::Ahead, false},
      {at(kStart), "aa", RenewalWindowPhase::Open, false},  // open, but the chosen moment lies ahead
      {at(kStart + 3599), "aa", RenewalWindowPhase::Open, false},
      {at(kStart + 3600), "aa", RenewalWindowPhase::Open, true},
      {at(kStart + kDay), "aa", RenewalWindowPhase::Passed, true},
      {at(kStart + 3600), "bb", RenewalWindowPhase::Open, false},  // about a certificate replaced since
      {at(kStart + 3600), "", RenewalWindowPhase::Open, false},    // no certificate now
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(aw::formatTime(c.now) + " " + c.sha256);
    EXPECT_EQ(aw::renewalWindowPhase(record, c.now), c.phase);
    EXPECT_EQ(aw::renewalRequestedByWindow(record, c.sha256, c.now), c.renew);
  }
  // No record at all has a phase of its own, so callers need not test for one first.
  EXPECT_EQ(aw::renewalWindowPhase(std::nullopt, at(kStart)), RenewalWindowPhase::None);
  EXPECT_FALSE(aw::renewalRequestedByWindow(std::nullopt, "aa", at(kStart + kDay)));
  // A matching certificate is not enough: this record holds neither a window nor a moment, so even
  // a late time asks for no renewal.
  aw::RenewalInfoRecord notOffered;
  notOffered.sha256 = "aa";
  EXPECT_FALSE(aw::renewalRequestedByWindow(notOffered, "aa", at(kStart + kDay)));
}

// Answers GETs from a table, recording each URL asked.
class TableGetter final : public aw::HttpGetter {
public:
  // Keyed by the exact URL, so a wrongly joined address finds nothing and shows up as a refused
  // connection.
  std::map<std::string, aw::Result<aw::HttpGetResponse>> answers;
  std::vector<std::string> asked;
  aw::Result<aw::HttpGetResponse> get(const std::string& url) override {
    // Noted before the lookup, so that attempts which fail are counted too; the tests on
    // unreachable CAs compare this list.
    asked.push_back(url);
    auto it = answers.find(url);
    // An empty table thus behaves like a CA that is down, and clearing the answers is enough to
    // take it offline.
    if (it == answers.end()) return aw::fail("http get: connection refused");
    return it->second;
  }
};

// Nothing listens here for these tests: the address is the key under which the table holds the
// directory, and the value of the jobs' --server option.
constexpr const char* kDirectory = "https://127.0.0.1:14000/dir";
constexpr const char* kWindowBody =
    R"({"suggestedWindow":{"start":"2026-01-01T00:00:00Z","end":"2026-01-02T00:00:00Z"},)"
    R"("explanationURL":"https://ca.example/why"})";

TEST(RenewalInfoFetch, DirectoryResourceAndEveryWayItFails) {
  const SysTime now = at(kStart);
  // The fetch takes two GETs, first the directory and then the resource named in it with the
  // identifier added. Each case sets both answers and what must come out.
  struct Case {
    const char* what;
    std::string directory;                    // the directory's body
    std::optional<aw::HttpGetResponse> info;  // the answer at the resource, if asked
    std::string error;                        // empty: no failure
    bool offered;
    // Empty when the fetch must end at the directory. Otherwise it is both the key of the answer
    // and the second URL expected.
    std::string askedInfo;  // the resource URL asked
    seconds wait;
  };
  // The two forms check the joining: a slash already there is not doubled, and a missing one is
  // added before ID.1.
  const std::string withSlash = R"({"renewalInfo":"https://127.0.0.1:14000/draft-ietf-acme-ari-03/renewalInfo/"})";
  const std::string noSlash = R"({"renewalInfo":"https://127.0.0.1:14000/renewal-info"})";
  // A directory without the resource, or with a blank one, is a success that offers nothing and is
  // looked at again after six hours. For cases with an error, the offered flag and the wait are
  // not compared, as a failed fetch returns no such values.
  const std::vector<Case> cases = {
      {"pebble 2.10's resource with its slash, Retry-After 6 h", withSlash,
       aw::HttpGetResponse{200, kWindowBody, "21600"}, "", true,
       "https://127.0.0.1:14000/draft-ietf-acme-ari-03/renewalInfo/ID.1", hours(6)},
      {"a resource without a slash", noSlash, aw::HttpGetResponse{200, kWindowBody, "120"}, "", true,
       "https://127.0.0.1:14000/renewal-info/ID.1", minutes(2)},
      {"pebble 2.4: no renewalInfo in the directory", R"({"newOrder":"https://127.0.0.1:14000/order-plz"})",
       std::nullopt, "", false, "", hours(6)},
      {"a blank resource", R"({"renewalInfo":""})", std::nullopt, "", false, "", hours(6)},
      {"the CA does not know the certificate", noSlash, aw::HttpGetResponse{404, "{}", ""},
       "renewal information: the CA does not know the certificate (HTTP 404)", true,
       "https://127.0.0.1:14000/renewal-info/ID.1", hours(6)},
      {"a server error", noSlash, aw::HttpGetResponse{503, "", "60"},
       "renewal information: https://127.0.0.1:14000/renewal-info/ID.1 answered HTTP 503", true,
       "https://127.0.0.1:14000/renewal-info/ID.1", hours(6)},
      {"an answer that is no window", noSlash, aw::HttpGetResponse{200, "{}", ""},
       "renewal information: no suggestedWindow", true, "https://127.0.0.1:14000/renewal-info/ID.1", hours(6)},
      {"a directory that is no JSON", "<html>", std::nullopt,
       "renewal information: directory https://127.0.0.1:14000/dir is not a JSON object", false, "", hours(6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TableGetter http;
    http.answers.emplace(kDirectory, aw::HttpGetResponse{200, c.directory, ""});
    if (c.info) http.answers.emplace(c.askedInfo, *c.info);
    auto got = aw::fetchRenewalInfo(http, kDirectory, "ID.1", now);
    // Compared as a whole list, so order and number count: a directory that names no resource must
    // not lead to a second request.
    std::vector<std::string> wantAsked = {kDirectory};
    if (!c.askedInfo.empty()) wantAsked.push_back(c.askedInfo);
    EXPECT_EQ(http.asked, wantAsked);
    if (!c.error.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->offered, c.offered);
    // An answer is there exactly when renewal information is offered, which lets callers read the
    // one from the other.
    EXPECT_EQ(got->answer.has_value(), c.offered);
    EXPECT_EQ(got->nextFetchAt, now + c.wait);
    if (got->answer) {
      EXPECT_EQ(got->answer->explanationUrl, "https://ca.example/why");
    }
  }
  // A failed connection and an HTTP error at the directory both name its URL, but differ in text,
  // so the stored error tells which of them happened.
  TableGetter down;  // nothing answers
  auto refused = aw::fetchRenewalInfo(down, kDirectory, "ID.1", now);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "renewal information: directory https://127.0.0.1:14000/dir: http get: connection refused");
  TableGetter status;
  status.answers.emplace(kDirectory, aw::HttpGetResponse{500, "", ""});
  auto failed = aw::fetchRenewalInfo(status, kDirectory, "ID.1", now);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "renewal information: directory https://127.0.0.1:14000/dir answered HTTP 500");
}

// Both spellings of the option count, the value after an equals sign or as the next argument, and
// options that follow do not disturb it. Without the option the result is Let's Encrypt's
// production directory.
TEST(AcmeServer, TheJobsServerOrLegosDefault) {
  auto job = httpJob("web");
  EXPECT_EQ(aw::jobAcmeDirectory(job, ""), "https://acme-v02.api.letsencrypt.org/directory");
  job.extraArgs = std::vector<std::string>{"--server=https://127.0.0.1:14000/dir"};
  EXPECT_EQ(aw::jobAcmeDirectory(job, ""), "https://127.0.0.1:14000/dir");
  job.extraArgs = std::vector<std::string>{"--server", "https://127.0.0.1:14001/dir", "--key-type", "rsa2048"};
  EXPECT_EQ(aw::jobAcmeDirectory(job, ""), "https://127.0.0.1:14001/dir");
}

TEST(RenewalInfoStore, RoundTripAndReplace) {
  TempDir tmp;
  aw::StateDb db(tmp.path("state/acmewright.db"));
  // Reading before anything was saved is a success with no records, not an error.
  auto none = aw::readRenewalInfos(db);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(std::filesystem::exists(tmp.path("state/acmewright.db")));  // a reader creates no file

  auto r = recordWith({at(kStart), at(kStart + kDay)}, at(kStart + 60));
  r.jobId = 3;
  r.certId = "AQID.AQ";
  r.explanationUrl = "https://ca.example/why";
  // The odd quarter of a second checks that times keep their milliseconds in the database; whole
  // seconds would hide a loss.
  r.fetchedAt = at(kStart - 10) + std::chrono::milliseconds(250);
  r.nextFetchAt = at(kStart + 6 * 3600);
  ASSERT_TRUE(aw::saveRenewalInfo(db, r));
  auto back = aw::readRenewalInfo(db, 3);
  ASSERT_TRUE(back) << back.error().text();
  // Two layers: the result says whether the read worked, the optional inside it whether the job
  // has a record.
  ASSERT_TRUE(*back);
  EXPECT_EQ((*back)->sha256, "aa");
  EXPECT_EQ((*back)->certId, "AQID.AQ");
  EXPECT_TRUE((*back)->offered);
  EXPECT_EQ((*back)->window, r.window);
  EXPECT_EQ((*back)->chosenAt, r.chosenAt);
  EXPECT_EQ((*back)->fetchedAt, r.fetchedAt);
  EXPECT_EQ((*back)->nextFetchAt, r.nextFetchAt);
  EXPECT_EQ((*back)->explanationUrl, r.explanationUrl);
  EXPECT_EQ((*back)->error, "");

  aw::RenewalInfoRecord failed;  // the CA offers none: no window, an error kept
  failed.jobId = 3;
  failed.sha256 = "bb";
  failed.error = "renewal information: directory x answered HTTP 500";
  // Saved under the same job as before, the record replaces the old one whole. The window and
  // moment of "aa" must be gone, or they would be taken for those of "bb".
  ASSERT_TRUE(aw::saveRenewalInfo(db, failed));
  auto all = aw::readRenewalInfos(db);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->at(3).sha256, "bb");
  EXPECT_FALSE(all->at(3).window);
  EXPECT_FALSE(all->at(3).chosenAt);
  EXPECT_EQ(all->at(3).error, failed.error);
  // A job without a record is again a success, with an empty optional.
  auto missing = aw::readRenewalInfo(db, 4);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

// `check` with renewal information from a table standing in for the CA.
class RenewalCheckTest : public ::testing::Test {
protected:
  // The order of these members matters, as they are initialised from top to bottom: config() takes
  // its paths from tmp, and db takes its path from cfg.
  TempDir tmp;
  aw::AppConfig cfg = config();
  aw::StateDb db{cfg.global.stateDb};
  TableGetter ca;
  // Hands out a pointer to the fixture's own table, so a test can change the answers between
  // checks and the next check sees them.
  aw::RenewalInfoClient client = [this]() -> aw::Result<aw::HttpGetter*> { return &ca; };
  // Belongs to the certificate webJob wrote last. caAnswers builds the resource URL from it, so
  // webJob has to run first, and again before caAnswers when the certificate changes.
  std::string certId;

  aw::AppConfig config() {
    aw::ConfigFile file;
    file.global.legoPath = tmp.path("lego");
    file.global.stateDb = tmp.path("state/acmewright.db");
    auto c = aw::resolveSettings(file);
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and so do
    // not compile in a function that returns one.
    EXPECT_TRUE(c);
    return *c;
  }

  // A stored job "web" whose CA is the table, with a 90-day certificate from kStart.
  aw::JobConfig webJob(const std::string& serial = "4660") {
    auto draft = httpJob("web");
    draft.extraArgs = std::vector<std::string>{std::string("--server=") + kDirectory};
    // Only the first call stores the job. A later call with another serial just overwrites the
    // certificate file, which is how a test plays a renewal.
    if (!aw::getJob(db, "web")) {
      EXPECT_TRUE(aw::insertJob(db, draft));
    }
    CertSpec s;
    s.dnsNames = {"web.example.org"};
    s.notBefore = kStart;
    s.notAfter = kStart + 90 * kDay;
    s.serial = serial;
    s.authorityKeyId = std::string("\x01\x02\x03", 3);
    const std::string pem = makeCertificatePem(s);
    tmp.write("lego/certificates/web.crt", pem);
    certId = *aw::renewalInfoCertificateId(pem);
    // Read back from the database, since the renewal records are kept under the id of the stored
    // job.
    auto job = aw::getJob(db, "web");
    EXPECT_TRUE(job);
    return *job;
  }

  // The offsets are seconds from kStart and may be negative. The table is emptied first, so the
  // resource of an earlier certificate no longer answers; the list of asked URLs is left alone.
  void caAnswers(int64_t startOffset, int64_t endOffset, const std::string& retryAfter = "21600") {
    ca.answers.clear();
    ca.answers.emplace(kDirectory, aw::HttpGetResponse{200, R"({"renewalInfo":"https://127.0.0.1:14000/ri/"})", ""});
    // Doubled braces are fmt's escape for the single ones of the JSON text.
    const std::string body = fmt::format(
        R"({{"suggestedWindow":{{"start":"{}","end":"{}"}},"explanationURL":"https://ca.example/incident"}})",
        aw::formatTime(at(kStart + startOffset)), aw::formatTime(at(kStart + endOffset)));
    ca.answers.insert_or_assign("https://127.0.0.1:14000/ri/" + certId, aw::HttpGetResponse{200, body, retryAfter});
  }

  aw::CheckReport check(const aw::JobConfig& job, SysTime now) {
    auto r = aw::checkCertificates(cfg, std::vector<aw::JobConfig>{job}, db, now, "host-1", client);
    EXPECT_TRUE(r) << r.error().text();
    // After a failed check the report is empty, so a caller that goes on must not count on a first
    // job being there.
    return r ? *r : aw::CheckReport{};
  }

  std::vector<aw::SpoolEvent> renewalEvents() {
    auto list = aw::listEvents(db, aw::EventFilter::All, 1000);
    EXPECT_TRUE(list);
    std::vector<aw::SpoolEvent> out;
    // The list comes as an optional inside a result, and both layers must hold before it is read.
    if (list && *list)
      for (auto& e : **list)
        if (e.eventType == aw::kEventRenewalRequested) out.push_back(e);
    return out;
  }
};

TEST_F(RenewalCheckTest, WindowAheadOpenAndPassedWithOneEventPerWindow) {
  auto job = webJob();
  // Day 10: the CA's window lies at days 20 to 22, as a calm CA says.
  caAnswers(20 * kDay, 22 * kDay);
  auto ahead = check(job, at(kStart + 10 * kDay));
  ASSERT_EQ(ahead.jobs.size(), 1u);
  EXPECT_EQ(ahead.state, aw::CheckState::Ok) << ahead.jobs[0].judgement.reason;
  ASSERT_TRUE(ahead.jobs[0].renewalInfo);
  const auto chosen = ahead.jobs[0].renewalInfo->chosenAt;
  // The moment is picked at random, so only its range can be tested: from the start of the window
  // up to, but not including, its end.
  ASSERT_TRUE(chosen);
  EXPECT_GE(*chosen, at(kStart + 20 * kDay));
  EXPECT_LT(*chosen, at(kStart + 22 * kDay));
  EXPECT_TRUE(renewalEvents().empty());
  auto metrics = aw::renderMetrics(ahead, at(kStart + 10 * kDay));
  EXPECT_NE(
      metrics.find(fmt::format("acmewright_job_renewal_window_start_seconds{{job=\"web\",provider=\"http\"}} {}\n",
                               kStart + 20 * kDay)),
      std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find(fmt::format("acmewright_job_renewal_window_end_seconds{{job=\"web\",provider=\"http\"}} {}\n",
                                     kStart + 22 * kDay)),
            std::string::npos);

  // An hour later: Retry-After (6 h) not over, the CA is not asked again.
  ca.asked.clear();
  (void)check(job, at(kStart + 10 * kDay + 3600));
  EXPECT_TRUE(ca.asked.empty());

  // Day 11: the CA must revoke and moves the window into the past.
  caAnswers(-kDay, 12 * kDay);
  // 23 hours after the first check, so the six hours of Retry-After are over and the moved window
  // is fetched. The warning and the event come from the window being open: the new moment may lie
  // anywhere in its 13 days, perhaps still ahead.
  auto open = check(job, at(kStart + 11 * kDay - 3600));
  EXPECT_EQ(open.state, aw::CheckState::Warning);
  EXPECT_EQ(open.jobs[0].judgement.reason,
            "the CA's renewal window opened at 2025-12-31T00:00:00Z and the certificate was not renewed");
  ASSERT_TRUE(open.jobs[0].renewalInfo->chosenAt);
  EXPECT_NE(open.jobs[0].renewalInfo->chosenAt, chosen);  // a new window, a new moment
  auto events = renewalEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].severity, "warning");
  auto payload = aw::json::parse(events[0].payload);
  EXPECT_EQ(payload["raw"]["explanation_url"], "https://ca.example/incident");
  EXPECT_EQ(payload["raw"]["window_start"], "2025-12-31T00:00:00Z");
  EXPECT_EQ(payload["raw"]["certificate_id"], certId);
  EXPECT_EQ(payload["subject"]["name"], "web");

  // Its end passes: CRITICAL, and the window already announced is not announced again.
  auto passed = check(job, at(kStart + 12 * kDay + 7 * 3600));
  EXPECT_EQ(passed.state, aw::CheckState::Critical);
  EXPECT_EQ(passed.jobs[0].judgement.reason,
            "the CA's renewal window ended at 2026-01-13T00:00:00Z and the certificate was not renewed");
  EXPECT_EQ(renewalEvents().size(), 1u);

  // Renewed: the new certificate is asked for anew at once, and its calm window is OK.
  webJob("4661");
  caAnswers(60 * kDay, 62 * kDay);
  // Only an hour after the last check, so Retry-After alone would still hold the fetch back. The
  // record is about the old certificate, and that makes it due.
  auto renewed = check(job, at(kStart + 12 * kDay + 8 * 3600));
  EXPECT_EQ(renewed.state, aw::CheckState::Ok) << renewed.jobs[0].judgement.reason;
  EXPECT_EQ(renewed.jobs[0].renewalInfo->certId, certId);
  EXPECT_EQ(renewalEvents().size(), 1u);
}

TEST_F(RenewalCheckTest, ChosenMomentKeptAcrossChecksWhileTheWindowStays) {
  auto job = webJob();
  caAnswers(20 * kDay, 22 * kDay, "60");
  auto first = check(job, at(kStart + kDay));
  // The checks are 120 seconds apart and Retry-After is 60, so every one of them fetches again.
  // The moment must survive fresh answers, not just a cached record.
  for (int i = 1; i <= 3; ++i) {
    auto again = check(job, at(kStart + kDay + i * 120));
    ASSERT_TRUE(again.jobs[0].renewalInfo);
    EXPECT_EQ(again.jobs[0].renewalInfo->chosenAt, first.jobs[0].renewalInfo->chosenAt);
  }
  EXPECT_EQ(ca.asked.size(), 8u);  // the directory and the resource, at each of the four checks
  // The kept moment has to be in the database too, as the next check has nothing else to take it
  // from.
  auto stored = aw::readRenewalInfo(db, job.id);
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->chosenAt, first.jobs[0].renewalInfo->chosenAt);
}

TEST_F(RenewalCheckTest, NoRenewalInformationIsNoProblem) {
  auto job = webJob();
  struct Case {
    const char* what;
    std::string directory;
    aw::CheckState want;
    bool offered;
    // Kept in the record and still no reason to warn: the state stays Ok, since the certificate
    // itself is far from its end.
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a CA without renewal information (pebble 2.4)", R"({"newOrder":"x"})", aw::CheckState::Ok, false, ""},
      {"a CA that cannot be reached", "", aw::CheckState::Ok, false,
       "renewal information: directory https://127.0.0.1:14000/dir: http get: connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ca.answers.clear();
    // An empty directory stands for no answer at all, so the getter refuses the connection.
    if (!c.directory.empty()) ca.answers.emplace(kDirectory, aw::HttpGetResponse{200, c.directory, ""});
    // Each case finds the record due: a day after the one before.
    static int64_t day = 1;
    // The counter is raised before use, so the two cases run on days 2 and 3.
    auto report = check(job, at(kStart + ++day * kDay));
    EXPECT_EQ(report.state, c.want) << report.jobs[0].judgement.reason;
    ASSERT_TRUE(report.jobs[0].renewalInfo);
    EXPECT_EQ(report.jobs[0].renewalInfo->offered, c.offered);
    EXPECT_EQ(report.jobs[0].renewalInfo->error, c.error);
    EXPECT_FALSE(report.jobs[0].renewalInfo->window);
    // Without a window the metric lines are left out altogether, not written with a zero that
    // would read as a time in 1970.
    EXPECT_EQ(aw::renderMetrics(report, at(kStart)).find("renewal_window"), std::string::npos);
  }
  // Three jobs of one CA that cannot be reached: its directory is asked once, not once per job.
  ca.answers.clear();
  ca.asked.clear();
  std::vector<aw::JobConfig> jobs = {job};
  for (const char* name : {"api", "mail"}) {
    auto other = httpJob(name);
    // The same server as the first job, which is what lets one failed request stand for all three.
    other.extraArgs = std::vector<std::string>{std::string("--server=") + kDirectory};
    ASSERT_TRUE(aw::insertJob(db, other));
    tmp.write(std::string("lego/certificates/") + name + ".crt", tmp.read("lego/certificates/web.crt"));
    jobs.push_back(*aw::getJob(db, name));
  }
  // Called directly, because the fixture's check() passes a single job and the sharing shows only
  // within one run over several.
  auto down = aw::checkCertificates(cfg, jobs, db, at(kStart + 20 * kDay), "host-1", client);
  ASSERT_TRUE(down) << down.error().text();
  EXPECT_EQ(ca.asked, std::vector<std::string>{kDirectory});
  // The shared failure is still noted for each job, so none of them looks as if it had not been
  // tried.
  for (const auto& j : down->jobs) {
    ASSERT_TRUE(j.renewalInfo) << j.job;
    EXPECT_NE(j.renewalInfo->error.find("connection refused"), std::string::npos) << j.job;
  }
  // Without a client (renewal_info off) nothing is asked and nothing stored.
  ca.asked.clear();
  TempDir other;
  // Ten days after the last check no wait can still be running, as Retry-After is capped at 24
  // hours. That nothing is asked is thus due to the empty client.
  auto r = aw::checkCertificates(cfg, std::vector<aw::JobConfig>{job}, db, at(kStart + 30 * kDay), "host-1", {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(ca.asked.empty());
}

}  // namespace
}  // namespace awtest
