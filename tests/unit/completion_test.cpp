/*
 * Generates completion scripts for a small tool and checks that its dynamic words, here host
 * names, replace the job names used elsewhere. The HostTree's commands, its flags and its
 * DynamicWords value go together into aw::completionScript, and the tests search the bash and fish
 * text for fragments. The commands are not executed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cmdline/command.hpp"
#include "cmdline/completion.hpp"

namespace {

// A tool whose dynamic words are host names: `connect <host>` takes one,
// `add <host>` names a new one, and `--host` takes one as its value.
struct HostTree {
  std::string state = "/var/lib/tool";
  std::string host;
  std::unique_ptr<aw::Command> root = std::make_unique<aw::Command>("tool", "A tool");
  // In the scripts, "hosts" names the helper function and the word passed to __complete, "state"
  // is the flag forwarded to that call, "<host>" marks argument positions, and "host" is the flag
  // whose value is completed.
  aw::DynamicWords hosts{"hosts", "state", {"<host>"}, "host"};

  HostTree() {
    root->persistentOption("state", state, "state directory", state);
    auto run = [](const std::vector<std::string>&, aw::CommandIo&) -> aw::Result<void> { return {}; };
    auto connect = std::make_unique<aw::Command>("connect <host> [port]", "Connect to a host");
    connect->run = run;
    auto add = std::make_unique<aw::Command>("add <host>", "Add a host");
    // The placeholder is the same as in connect, but this mark keeps existing hosts from being
    // offered: jobargs is "0" for connect and empty for add.
    add->namesNew = true;
    add->run = run;
    auto logs = std::make_unique<aw::Command>("logs", "Show logs");
    logs->option("host", host, "host filter");
    logs->run = run;
    root->add(std::move(connect));
    root->add(std::move(add));
    root->add(std::move(logs));
  }
};

TEST(CompletionScript, DynamicWordsComeFromTheProgramWhereTheDescriptionSays) {
  HostTree t;
  auto bash = aw::completionScript(*t.root, "bash", t.hosts);
  ASSERT_TRUE(bash) << bash.error().text();
  for (const char* part : {
           "_tool_hosts() {\n  \"$1\" ${2:+--state \"$2\"} __complete hosts 2>/dev/null\n}\n",
           "\"connect\") children=\"\" flags=\"--state --help\" jobargs=\"0\";;",
           "\"add\") children=\"\" flags=\"--state --help\" jobargs=\"\";;",
           "[[ $w == --state ]] && cfg=",
           "    --host) COMPREPLY=($(compgen -W \"$(_tool_hosts ",
           "    --state) COMPREPLY=($(compgen -f -- \"$cur\")); return;;",
       })
    EXPECT_NE(bash->find(part), std::string::npos) << part << "\n---\n" << *bash;
  // The search is for the plain word jobs; the field name jobargs does not contain it.
  EXPECT_EQ(bash->find("jobs"), std::string::npos) << *bash;

  auto fish = aw::completionScript(*t.root, "fish", t.hosts);
  ASSERT_TRUE(fish) << fish.error().text();
  for (const char* part : {
           "function __tool_hosts\n",
           "contains -i -- --state $line",
           "$line[1] $cfg __complete hosts 2>/dev/null",
           "complete -c tool -n \"__tool_at 'logs'\" -l host -x -a '(__tool_hosts)' -d 'host filter'",
           "complete -c tool -n \"__tool_at 'connect' 0\" -a '(__tool_hosts)'",
       })
    EXPECT_NE(fish->find(part), std::string::npos) << part << "\n---\n" << *fish;
  EXPECT_EQ(fish->find("__tool_at 'add' 0\" -a '(__tool_hosts)'"), std::string::npos) << "add names a new host";
}

}  // namespace
