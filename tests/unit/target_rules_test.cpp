#include <gtest/gtest.h>

#include "events/target_rules.hpp"
#include "support/builders.hpp"

namespace {

// The enabled target `name` posting to `url`, its secret in /etc/acmewright/hook.secret whatever its name.
aw::EventTarget target(const std::string& name, const std::string& url) {
  return awtest::target(name, {.url = url, .secretFile = "/etc/acmewright/hook.secret"});
}

std::string check(const aw::EventTarget& t) {
  auto r = aw::validateEventTarget(t);
  return r ? "ok" : r.error().text();
}

TEST(TargetRules, NamesUrlsAndRequiredFields) {
  const std::string absolute = "--url must be an absolute URL";
  const std::string httpOnly = "--url must use http, https or mailto";
  const std::vector<std::pair<aw::EventTarget, std::string>> cases{
      {target("hook", "https://hooks.example/acme"), "ok"},
      {target("Hook.2_x-y", "http://127.0.0.1:8080/path?q=1"), "ok"},
      {target("hook", "HTTPS://hooks.example"), "ok"},
      {target("hook", "  https://hooks.example  "), "ok"},
      {target("hook", "http://[::1]:9000/"), "ok"},
      {target(std::string(127, 'a'), "https://x.example"), "ok"},
      {target(std::string(128, 'a'), "https://x.example"),
       "invalid event target name \"" + std::string(128, 'a') + "\" (use [A-Za-z0-9._-])"},
      {target("-hook", "https://x.example"), "invalid event target name \"-hook\" (use [A-Za-z0-9._-])"},
      {target("", "https://x.example"), "invalid event target name \"\" (use [A-Za-z0-9._-])"},
      {target("ho ok", "https://x.example"), "invalid event target name \"ho ok\" (use [A-Za-z0-9._-])"},
      {target("hook\n", "https://x.example"), "invalid event target name \"hook\\n\" (use [A-Za-z0-9._-])"},
      {target("h\xc3\xa9", "https://x.example"), "invalid event target name \"h\xc3\xa9\" (use [A-Za-z0-9._-])"},
      // Name first: a bad name with a bad URL reports the name.
      {target("bad name", ""), "invalid event target name \"bad name\" (use [A-Za-z0-9._-])"},
      {target("hook", ""), absolute},
      {target("hook", "   "), absolute},
      {target("hook", "hooks.example"), absolute},
      {target("hook", "hooks.example:8080"), absolute},
      {target("hook", "localhost:8080/hook"), absolute},
      {target("hook", "/hook"), absolute},
      {target("hook", "https://"), absolute},
      {target("hook", "https:///path"), absolute},
      {target("hook", "http://exa mple.com/"), absolute},
      {target("hook", "http://example.com/\nx"), absolute},
      {target("hook", "ftp://files.example/x"), httpOnly},
      {target("hook", "file://host/etc/passwd"), httpOnly},
      {target("hook", "gopher://x.example"), httpOnly},
  };
  for (const auto& [t, want] : cases) EXPECT_EQ(check(t), want) << "name " << t.name << " url " << t.url;
}

TEST(TargetRules, EnabledTargetsNeedProducerAndSecretFile) {
  auto t = target("hook", "https://x.example");
  t.producerId = " ";
  EXPECT_EQ(check(t), "--producer-id is required when event target is enabled");
  t.secretFile = "";
  EXPECT_EQ(check(t), "--producer-id is required when event target is enabled");
  t.producerId = "acmewright";
  EXPECT_EQ(check(t), "--secret-file is required when event target is enabled");
  // A disabled target needs neither, but still a valid URL.
  t.enabled = false;
  t.producerId = "";
  EXPECT_EQ(check(t), "ok");
  t.url = "ftp://x.example";
  EXPECT_EQ(check(t), "--url must use http, https or mailto");
  // A producer ID travels in a header: no line breaks.
  auto bad = target("hook", "https://x.example");
  bad.producerId = "acme\nX-Other: 1";
  EXPECT_EQ(check(bad), "invalid producer ID \"acme\\nX-Other: 1\"");
}

TEST(SubscriptionRules, NamesTargetsAndTypes) {
  auto sub = [](const std::string& name, const std::string& targetName, std::vector<std::string> types) {
    aw::EventSubscription s;
    s.name = name;
    s.targetName = targetName;
    s.eventTypes = std::move(types);
    auto r = aw::validateEventSubscription(s);
    return r ? std::string("ok") : r.error().text();
  };
  EXPECT_EQ(sub("failures", "hook", {"acmewright.job_failed"}), "ok");
  EXPECT_EQ(sub("all", "hook", {}), "ok");
  EXPECT_EQ(sub("s", "hook", {"Any.Text-you_like!"}), "ok");
  EXPECT_EQ(sub("-s", "hook", {}), "invalid event subscription name \"-s\" (use [A-Za-z0-9._-])");
  EXPECT_EQ(sub(std::string(128, 's'), "hook", {}),
            "invalid event subscription name \"" + std::string(128, 's') + "\" (use [A-Za-z0-9._-])");
  EXPECT_EQ(sub("s", "  ", {}), "--target is required");
  EXPECT_EQ(sub("s", "", {"a b"}), "--target is required");
  EXPECT_EQ(sub("s", "hook", {"ok", "a b"}), "invalid event type \"a b\"");
  EXPECT_EQ(sub("s", "hook", {"a\tb"}), "invalid event type \"a\\tb\"");
  EXPECT_EQ(sub("s", "hook", {"a\nb", "c d"}), "invalid event type \"a\\nb\"");
  EXPECT_EQ(sub("s", "hook", {"a\rb"}), "invalid event type \"a\\rb\"");
  EXPECT_EQ(sub("s", "hook", {" "}), "invalid event type \" \"");
  EXPECT_EQ(sub("s", "hook", {""}), "invalid event type \"\"");
}

TEST(SubscriptionRules, CleanEventTypes) {
  using V = std::vector<std::string>;
  EXPECT_EQ(aw::cleanEventTypes({"acmewright.job_failed, acmewright.job_recovered", "acmewright.job_failed"}),
            (V{"acmewright.job_failed", "acmewright.job_recovered"}));
  EXPECT_EQ(aw::cleanEventTypes({" a ,, b,", ",", " ", "c,a"}), (V{"a", "b", "c"}));
  EXPECT_EQ(aw::cleanEventTypes({}), V{});
  EXPECT_EQ(aw::cleanEventTypes({",,", ""}), V{});
  EXPECT_EQ(aw::cleanEventTypes({"A", "a"}), (V{"A", "a"}));  // case kept
  EXPECT_EQ(aw::cleanEventTypes({"a b"}), V{"a b"});          // validation refuses it later
}

TEST(TargetRules, ListingsShowUserInformationAsStars) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://ops:hunter2@hooks.example/in", "https://***@hooks.example/in"},
      {"http://user@127.0.0.1:9", "http://***@127.0.0.1:9"},
      {"https://a@b:c@hooks.example/?to=x@y#z@w", "https://***@hooks.example/?to=x@y#z@w"},
      {"https://hooks.example/in?to=x@y", "https://hooks.example/in?to=x@y"},
      {"mailto:x@y", "mailto:x@y"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::redactUrlUserInfo(c.in), c.want) << c.in;
}

TEST(TargetRules, ListingsShowQueryValuesAsStars) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"https://hooks.example/in?token=s3cret", "https://hooks.example/in?token=***"},
      {"https://hooks.example/in?a=1&b=&c&&d=x=y#frag=z", "https://hooks.example/in?a=***&b=&***&&d=***#frag=z"},
      {"https://hooks.example/?", "https://hooks.example/?"},
      {"https://hooks.example/in#a?b=c", "https://hooks.example/in#a?b=c"},
      {"https://hooks.example/in", "https://hooks.example/in"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(aw::redactUrlQueryValues(c.in), c.want) << c.in;
}

TEST(TargetRules, ControlCharactersInUrlProducerOrSecretFileAreRefused) {
  auto check = [](aw::EventTarget t) {
    auto r = aw::validateEventTarget(t);
    return r ? std::string("ok") : r.error().text();
  };
  aw::EventTarget t = target("hook", "https://hooks.example/\xc2\x9b");
  EXPECT_EQ(check(t), "invalid URL \"https://hooks.example/\xc2\x9b\"");  // the error line escapes C1
  t = target("hook", "https://hooks.example/");
  t.secretFile = "/x\nFAKE";
  EXPECT_EQ(check(t), "invalid secret file \"/x\\nFAKE\"");
  t.secretFile = "/x\xc2\x85";
  EXPECT_EQ(check(t), "invalid secret file \"/x\xc2\x85\"");
  t.secretFile =
      "/etc/acmewright/h\xc3\xbc"
      "ck.secret";
  EXPECT_EQ(check(t), "ok");
}

}  // namespace
