/*
 * Runs the events targets and events subscriptions commands and checks their exit status, text and
 * JSON. Each test has its own sandbox, whose state database carries rows from one command to the
 * next, so the steps within a test depend on their order. Writes are mostly confirmed by reading
 * back: listed() fetches the rows without their times, to be compared with what targetJson() and
 * subJson() build, and tables are compared after maskTimes(). One test puts rows into the database
 * directly to see how the commands read values they would not write themselves.
 */
#include <gtest/gtest.h>

#include <regex>

#include "cli/sandbox.hpp"
#include "store/state_db.hpp"

namespace awtest {
namespace {

// The targets (or subscriptions) as `list --json` prints them, without the times.
aw::json listed(const Sandbox& sb, const std::string& group) {
  auto r = sb.run({"events", group, "list", "--json"});
  // EXPECT and not ASSERT, because ASSERT_EQ returns without a value and so does not compile in a
  // function that returns JSON.
  EXPECT_EQ(r.status, 0) << r.err;
  aw::json out = aw::json::parse(r.out);
  // The times depend on the clock. Without them whole arrays can be compared, and the order of the
  // rows still counts.
  for (auto& e : out) {
    e.erase("created_at");
    e.erase("updated_at");
  }
  return out;
}

aw::json targetJson(const std::string& name, const std::string& url, const std::string& producer,
                    const std::string& secret, bool enabled) {
  // A list of pairs that start with a string becomes a JSON object. The comparison covers the full
  // set of keys, so a field added to the output fails it as well as a missing one.
  return {{"name", name}, {"url", url}, {"producer_id", producer}, {"secret_file", secret}, {"enabled", enabled}};
}

// Taking the types as a vector makes {} an empty JSON array, the form in which a subscription to
// all events is listed.
aw::json subJson(const std::string& name, const std::string& target, std::vector<std::string> types, bool enabled) {
  return {{"name", name}, {"target_name", target}, {"event_types", types}, {"enabled", enabled}};
}

// Replaces every RFC 3339 time of a table with T.
std::string maskTimes(const std::string& s) {
  // Matches whole seconds in UTC only: 2025-03-01T08:00:01Z becomes T, but a time with a fraction
  // or an offset stays as it is. UPDATED is the last column, so the shorter text shifts no other
  // column.
  return std::regex_replace(s, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"), "T");
}

TEST(EventTargetsCLI, AddListShowUpdateDelete) {
  Sandbox sb;
  // With no rows the table still has its header, and the JSON is an empty array rather than null.
  expectOK(sb.run({"events", "targets", "list"}), "NAME  ENABLED  URL  PRODUCER  SECRET_FILE  UPDATED\n");
  expectOK(sb.run({"events", "targets", "list", "--json"}), "[]\n");

  // All four values are padded, and the list below expects them stored without the blanks.
  expectOK(sb.run({"events", "targets", "add", " zeta ", "--url", " https://hooks.example/z ", "--producer-id",
                   " acme ", "--secret-file", " /etc/acmewright/zeta.secret "}));
  // A disabled target may lack producer ID and secret file. The scheme is accepted in capitals and
  // kept as typed.
  expectOK(sb.run({"events", "targets", "add", "alpha", "--url", "HTTP://127.0.0.1:9/a", "--enabled=false"}));
  // alpha was added second but is listed first: rows come sorted by name, which the indexes into
  // listed() further down rely on.
  EXPECT_EQ(
      listed(sb, "targets"),
      aw::json::array({targetJson("alpha", "HTTP://127.0.0.1:9/a", "", "", false),
                       targetJson("zeta", "https://hooks.example/z", "acme", "/etc/acmewright/zeta.secret", true)}));
  auto table = sb.run({"events", "targets", "list"});
  ASSERT_EQ(table.status, 0) << table.err;
  // Empty fields show as "-". Columns are as wide as their longest cell plus two blanks: the URL
  // column takes 23 + 2 = 25 characters here, and 20 + 2 = 22 where alpha is shown alone.
  EXPECT_EQ(maskTimes(table.out),
            "NAME   ENABLED  URL                      PRODUCER  SECRET_FILE                  UPDATED\n"
            "alpha  false    HTTP://127.0.0.1:9/a     -         -                            T\n"
            "zeta   true     https://hooks.example/z  acme      /etc/acmewright/zeta.secret  T\n");

  // The padded name finds the target; JSON times are RFC 3339 in UTC with a fraction.
  auto shown = sb.run({"events", "targets", "show", "  zeta ", "--json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  auto one = aw::json::parse(shown.out);
  EXPECT_TRUE(std::regex_match(one["created_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,9})?Z)")));
  // Looks at the raw text, which pins the indentation and that name comes before url.
  EXPECT_TRUE(shown.out.starts_with("{\n  \"name\": \"zeta\",\n  \"url\": ")) << shown.out;
  auto shownTable = sb.run({"events", "targets", "show", "alpha"});
  EXPECT_EQ(maskTimes(shownTable.out),
            "NAME   ENABLED  URL                   PRODUCER  SECRET_FILE  UPDATED\n"
            "alpha  false    HTTP://127.0.0.1:9/a  -         -            T\n");

  // update changes only the flags given.
  expectOK(sb.run({"events", "targets", "update", "zeta", "--enabled=false"}));
  auto after = aw::json::parse(sb.run({"events", "targets", "show", "zeta", "--json"}).out);
  EXPECT_EQ(after["enabled"], false);
  EXPECT_EQ(after["url"], "https://hooks.example/z");
  EXPECT_EQ(after["producer_id"], "acme");
  EXPECT_EQ(after["created_at"], one["created_at"]);
  // Strictly greater although both commands can run within the same second, so the stored time
  // needs its fraction.
  EXPECT_GT(after["updated_at"].get<std::string>(), one["updated_at"].get<std::string>());

  // Re-enabling a target that never had a producer ID is refused.
  expectError(sb.run({"events", "targets", "update", "alpha", "--enabled=true"}),
              "--producer-id is required when event target is enabled");
  // The requirement is checked against the row as it would become, so one update can supply the
  // missing values and enable the target. A bare --enabled means true.
  expectOK(sb.run({"events", "targets", "update", "alpha", "--producer-id", "p", "--secret-file", "/s", "--enabled"}));
  EXPECT_EQ(listed(sb, "targets")[0], targetJson("alpha", "HTTP://127.0.0.1:9/a", "p", "/s", true));

  // Disabled, so that the missing producer ID does not end the command before the duplicate name
  // is noticed.
  expectError(sb.run({"events", "targets", "add", "zeta", "--url", "https://x.example", "--enabled=false"}),
              "event target zeta already exists");
  // The message repeats the name as typed, blanks included, although the lookup ignores them.
  expectError(sb.run({"events", "targets", "show", " nosuch "}), "event target  nosuch  not found");
  expectError(sb.run({"events", "targets", "update", "nosuch", "--url", "https://x.example"}),
              "event target nosuch not found");
  // zeta exists at this point, so the missing --yes is the one reason for the refusal.
  expectError(sb.run({"events", "targets", "delete", "zeta"}), "refusing to delete without --yes");
  expectError(sb.run({"events", "targets", "delete", "nosuch", "--yes"}), "event target nosuch not found");
  expectOK(sb.run({"events", "targets", "delete", " zeta ", "--yes"}));
  // Only alpha is left: the refused and failed deletes above removed nothing.
  EXPECT_EQ(listed(sb, "targets").size(), 1u);
}

TEST(EventTargetsCLI, BadTargetsWriteNothing) {
  Sandbox sb;
  // Gives the bad updates below a row they could damage, and the first bad add a name that is
  // already taken.
  expectOK(sb.run({"events", "targets", "add", "hook", "--url", "https://x.example", "--enabled=false"}));
  const aw::json before = listed(sb, "targets");
  const std::string absolute = "--url must be an absolute URL";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Takes its list by value, so the command words go in front of a copy.
  auto add = [&](std::vector<std::string> a) {
    a.insert(a.begin(), {"events", "targets", "add"});
    return a;
  };
  // The errors also pin the order of the checks. "-bad" has neither producer ID nor secret file
  // and still gets the name error, so names come before the rules for enabled targets; with both
  // values missing, the producer ID is named first. "--" ends the flags, so "-bad" is read as a
  // name. Control characters appear escaped in messages: a newline is printed as backslash and n.
  const std::vector<Case> cases{
      // Validation comes before the existence check.
      {add({"hook"}), absolute},
      {add({"new", "--url", "hooks.example:8080"}), absolute},
      {add({"new", "--url", "/just/a/path"}), absolute},
      {add({"new", "--url", "https://"}), absolute},
      {add({"new", "--url", "ftp://files.example/x"}), "--url must use http, https or mailto"},
      {add({"new", "--url", "https://x.example"}), "--producer-id is required when event target is enabled"},
      {add({"new", "--url", "https://x.example", "--producer-id", "p"}),
       "--secret-file is required when event target is enabled"},
      {add({"new", "--url", "https://x.example", "--producer-id", "p\nX: y", "--secret-file", "/s"}),
       "invalid producer ID \"p\\nX: y\""},
      {add({"--url", "https://x.example", "--", "-bad"}), "invalid event target name \"-bad\" (use [A-Za-z0-9._-])"},
      {add({"new\nline", "--url", "https://x.example"}),
       "invalid event target name \"new\\nline\" (use [A-Za-z0-9._-])"},
      {add({std::string(128, 'a'), "--url", "https://x.example"}),
       "invalid event target name \"" + std::string(128, 'a') + "\" (use [A-Za-z0-9._-])"},
      {add({"a b", "--url", "https://x.example"}), "invalid event target name \"a b\" (use [A-Za-z0-9._-])"},
      {{"events", "targets", "update", "hook", "--url", "ftp://x"}, "--url must use http, https or mailto"},
      {{"events", "targets", "update", "hook", "--url", ""}, absolute},
      {{"events", "targets", "add"}, "accepts 1 arg(s), received 0"},
      {{"events", "targets", "show", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"events", "targets", "list", "x"}, "unknown command \"x\" for \"acmewright events targets list\""},
  };
  for (const auto& c : cases) expectError(sb.run(c.args), c.error);
  // The cases share one sandbox, so a row written or changed by one of them would show here.
  EXPECT_EQ(listed(sb, "targets"), before);
  // A good add still goes through, so the refusals came from the arguments and not from a sandbox
  // that refuses everything.
  expectOK(sb.run({"events", "targets", "add", "https", "--url", "https://x.example", "--enabled=false"}));
}

TEST(EventSubscriptionsCLI, AddListShowUpdateDelete) {
  Sandbox sb;
  expectOK(sb.run({"events", "subscriptions", "list"}), "NAME  ENABLED  TARGET  EVENT_TYPES  UPDATED\n");
  expectOK(sb.run({"events", "subscriptions", "list", "--json"}), "[]\n");
  // A subscription needs an existing target, so the targets come first. Disabled ones spare the
  // producer ID and secret file.
  expectOK(sb.run({"events", "targets", "add", "hook", "--url", "https://x.example", "--enabled=false"}));
  expectOK(sb.run({"events", "targets", "add", "other", "--url", "https://y.example", "--enabled=false"}));

  // Values from repeated flags are joined, split at commas, trimmed and freed of duplicates: three
  // entries given here end as two types.
  expectOK(sb.run({"events", "subscriptions", "add", " s1 ", "--target", " hook ", "--event-type",
                   "acmewright.job_failed, acmewright.job_recovered", "--event-type", "acmewright.job_failed"}));
  expectOK(sb.run({"events", "subscriptions", "add", "s2", "--target", "hook"}));
  // --all-events wins over --event-type: s0 is listed with no types, and x is dropped.
  expectOK(sb.run({"events", "subscriptions", "add", "s0", "--target", "hook", "--event-type", "x", "--all-events",
                   "--enabled=false"}));
  EXPECT_EQ(listed(sb, "subscriptions"),
            aw::json::array({subJson("s0", "hook", {}, false),
                             subJson("s1", "hook", {"acmewright.job_failed", "acmewright.job_recovered"}, true),
                             subJson("s2", "hook", {}, true)}));
  auto table = sb.run({"events", "subscriptions", "list"});
  // An empty type list is shown as *, a filled one joined by commas without blanks.
  EXPECT_EQ(maskTimes(table.out),
            "NAME  ENABLED  TARGET  EVENT_TYPES                                     UPDATED\n"
            "s0    false    hook    *                                               T\n"
            "s1    true     hook    acmewright.job_failed,acmewright.job_recovered  T\n"
            "s2    true     hook    *                                               T\n");
  auto shown = sb.run({"events", "subscriptions", "show", "s2", "--json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // Checks the raw text for an empty array, so that a reader of the JSON does not meet null.
  EXPECT_NE(shown.out.find("\"event_types\": [],"), std::string::npos) << shown.out;
  EXPECT_EQ(maskTimes(sb.run({"events", "subscriptions", "show", " s0"}).out),
            "NAME  ENABLED  TARGET  EVENT_TYPES  UPDATED\ns0    false    hook    *            T\n");

  // update: only given flags; --all-events empties the list; the target must exist.
  expectOK(sb.run({"events", "subscriptions", "update", "s1", "--target", "other"}));
  // Index 1 is s1, between s0 and s2 by name. Its types survive because only --target was given.
  EXPECT_EQ(listed(sb, "subscriptions")[1],
            subJson("s1", "other", {"acmewright.job_failed", "acmewright.job_recovered"}, true));
  expectOK(sb.run({"events", "subscriptions", "update", "s1", "--all-events"}));
  EXPECT_EQ(listed(sb, "subscriptions")[1], subJson("s1", "other", {}, true));
  expectOK(sb.run({"events", "subscriptions", "update", "s1", "--event-type", "a,b", "--enabled=false"}));
  EXPECT_EQ(listed(sb, "subscriptions")[1], subJson("s1", "other", {"a", "b"}, false));
  // s1 must still point at other after this failed update; the check after the delete of hook
  // depends on it.
  expectError(sb.run({"events", "subscriptions", "update", "s1", "--target", "nosuch"}),
              "event target nosuch not found");
  // hook exists, so the error can only be about the subscription.
  expectError(sb.run({"events", "subscriptions", "update", "nosuch", "--target", "hook"}),
              "event subscription nosuch not found");
  expectError(sb.run({"events", "subscriptions", "add", "s2", "--target", "hook"}),
              "event subscription s2 already exists");
  expectError(sb.run({"events", "subscriptions", "show", "nosuch "}), "event subscription nosuch  not found");

  // Deleting a target takes its subscriptions with it.
  expectOK(sb.run({"events", "targets", "delete", "hook", "--yes"}));
  // s0 and s2 go with hook, while s1 stays because it was moved to other before.
  EXPECT_EQ(listed(sb, "subscriptions"), aw::json::array({subJson("s1", "other", {"a", "b"}, false)}));
  expectError(sb.run({"events", "subscriptions", "delete", "s1"}), "refusing to delete without --yes");
  expectError(sb.run({"events", "subscriptions", "delete", "s2", "--yes"}), "event subscription s2 not found");
  expectOK(sb.run({"events", "subscriptions", "delete", " s1 ", "--yes"}));
  expectOK(sb.run({"events", "subscriptions", "list", "--json"}), "[]\n");
}

TEST(EventSubscriptionsCLI, BadSubscriptionsWriteNothing) {
  Sandbox sb;
  expectOK(sb.run({"events", "targets", "add", "hook", "--url", "https://x.example", "--enabled=false"}));
  // The row that the bad updates below aim at and that the final comparison must find unchanged.
  expectOK(sb.run({"events", "subscriptions", "add", "keep", "--target", "hook"}));
  const aw::json before = listed(sb, "subscriptions");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Blanks around a type are trimmed, but inside one they are an error, and one bad entry refuses
  // the whole list: "ok,in\tner" fails with only the second part named. A target of blanks counts
  // as missing. For update an empty --target is an error too, unlike leaving the flag out.
  const std::vector<Case> cases{
      {{"events", "subscriptions", "add", "s3", "--target", "nosuch"}, "event target nosuch not found"},
      {{"events", "subscriptions", "add", "s3"}, "--target is required"},
      {{"events", "subscriptions", "add", "s3", "--target", "  "}, "--target is required"},
      {{"events", "subscriptions", "add", "s3", "--target", "hook", "--event-type", "a b"},
       "invalid event type \"a b\""},
      {{"events", "subscriptions", "add", "s3", "--target", "hook", "--event-type", "ok,in\tner"},
       "invalid event type \"in\\tner\""},
      {{"events", "subscriptions", "add", "s3", "--target", "hook", "--event-type", "x\ny"},
       "invalid event type \"x\\ny\""},
      {{"events", "subscriptions", "add", "--target", "hook", "--", "-s"},
       "invalid event subscription name \"-s\" (use [A-Za-z0-9._-])"},
      {{"events", "subscriptions", "add", std::string(128, 's'), "--target", "hook"},
       "invalid event subscription name \"" + std::string(128, 's') + "\" (use [A-Za-z0-9._-])"},
      {{"events", "subscriptions", "update", "keep", "--event-type", "a b"}, "invalid event type \"a b\""},
      {{"events", "subscriptions", "update", "keep", "--target", ""}, "--target is required"},
  };
  // The name s3 can be used again and again because no case gets as far as storing it.
  for (const auto& c : cases) expectError(sb.run(c.args), c.error);
  EXPECT_EQ(listed(sb, "subscriptions"), before);
}

TEST(EventTargetsCLI, DeletesRefuseWithoutYesBeforeReadingTheConfiguration) {
  Sandbox sb;
  // A command that reads the configuration fails on this text, so the exact refusal below shows
  // that --yes is checked first.
  sb.write("config.json", "not json");
  for (const auto& args : std::vector<std::vector<std::string>>{{"events", "targets", "delete", "hook"},
                                                                {"events", "subscriptions", "delete", "s"}})
    expectError(sb.run(args), "refusing to delete without --yes");
  // The counter-check: list does read the configuration, and fails on it.
  auto r = sb.run({"events", "targets", "list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("config load failed: parse config: ")) << r.err;
}

TEST(EventTargetsCLI, RowsWrittenByHandReadBack) {
  Sandbox sb;
  {
    aw::StateDb db(sb.statePath());
    auto conn = db.conn();
    // The connection is dereferenced twice below, so the test has to stop here if opening failed.
    ASSERT_TRUE(conn);
    // hand leaves the other columns to the defaults of the table. zoned has an enabled value that
    // is neither 0 nor 1 and times with both fraction and offset. nulltypes holds a JSON null
    // where a list is usual.
    ASSERT_TRUE(aw::execScript(**conn,
                               "INSERT INTO event_targets (name, url) VALUES ('hand', 'https://x.example');"
                               "INSERT INTO event_targets (name, url, enabled, created_at, updated_at) VALUES "
                               "('zoned', 'https://y.example', 2, '2025-03-01T09:15:30.5+01:00', "
                               "'2025-03-01T09:15:30.5+01:00');"
                               "INSERT INTO event_subscriptions (name, target_name, event_types_json) VALUES "
                               "('nulltypes', 'hand', 'null');"));
  }
  auto targets = sb.run({"events", "targets", "list", "--json"});
  ASSERT_EQ(targets.status, 0) << targets.err;
  auto t = aw::json::parse(targets.out);
  // A fixed size makes the indexes sure: 0 is hand and 1 is zoned, by name.
  ASSERT_EQ(t.size(), 2u);
  // CURRENT_TIMESTAMP texts read as UTC; a stored offset is kept; enabled is true only for 1.
  EXPECT_TRUE(std::regex_match(t[0]["created_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")))
      << t[0]["created_at"];
  EXPECT_EQ(t[0]["enabled"], true);
  EXPECT_EQ(t[1]["updated_at"], "2025-03-01T09:15:30.5+01:00");
  EXPECT_EQ(t[1]["enabled"], false);
  // The table drops the fraction but keeps the offset, so 09:15:30.5+01:00 is shown as
  // 09:15:30+01:00, which maskTimes() leaves alone. The JSON above keeps the .5.
  EXPECT_EQ(maskTimes(sb.run({"events", "targets", "show", "zoned"}).out),
            "NAME   ENABLED  URL                PRODUCER  SECRET_FILE  UPDATED\n"
            "zoned  false    https://y.example  -         -            2025-03-01T09:15:30+01:00\n");
  auto subs = sb.run({"events", "subscriptions", "list", "--json"});
  ASSERT_EQ(subs.status, 0) << subs.err;
  // A stored null reads as an empty list, the same as a subscription to all events.
  EXPECT_EQ(aw::json::parse(subs.out)[0]["event_types"], aw::json::array());

  {
    aw::StateDb db(sb.statePath());
    auto conn = db.conn();
    ASSERT_TRUE(conn);
    // Now the values cannot be read at all: valid JSON of the wrong kind, and a text that is no
    // time.
    ASSERT_TRUE(aw::execScript(**conn,
                               "UPDATE event_subscriptions SET event_types_json = '{\"a\":1}';"
                               "UPDATE event_targets SET updated_at = 'yesterday' WHERE name = 'hand';"));
  }
  // An object is refused rather than taken for an empty list as null was, and the message quotes
  // the stored text.
  expectError(sb.run({"events", "subscriptions", "list"}),
              "JSON list \"{\\\"a\\\":1}\": expected an array of strings, got object");
  // One unreadable row fails the whole command, although zoned could still be listed.
  expectError(sb.run({"events", "targets", "list"}),
              "parsing time \"yesterday\" as \"YYYY-MM-DD HH:MM:SS\": invalid format");
}

}  // namespace
}  // namespace awtest
