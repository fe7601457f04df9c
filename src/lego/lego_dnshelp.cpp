/*
 * Turns the text of lego's dnshelp command into DNS codes and provider variables, and uses them to
 * decide whether a provider or secret may be stored. The parsers work on text alone and return an
 * empty list when they find nothing. The functions that run lego turn that empty list into an
 * error, and the two store checks let the item pass on such an error. A refusal therefore needs a
 * list that was really read and lacks the item.
 */
#include "lego/lego_dnshelp.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "lego/lego_probe.hpp"
#include "sys/process.hpp"

namespace aw {

namespace {

// The lines of `text`, each without its line end.
std::vector<std::string_view> linesOf(std::string_view text) {
  // The views point into `text`, which must outlive them. Blank lines are kept because
  // parseLegoDnsCodes needs them to find the end of its list; a final newline adds no extra line.
  std::vector<std::string_view> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    pos = end + 1;
  }
  return out;
}

// lego_bin as the path it names, for messages.
std::string legoWhere(const std::string& legoBin) {
  // When the lookup finds nothing, the configured name is shown instead.
  auto found = lookPath(legoBin);
  return escapeControl(found ? *found : legoBin);
}

}  // namespace

// Goes through three states: looking for the heading, skipping blank lines after it, then
// collecting codes until the next blank line. The list may wrap over several lines.
std::vector<std::string> parseLegoDnsCodes(std::string_view helpText) {
  std::vector<std::string> out;
  bool inList = false;
  for (std::string_view line : linesOf(helpText)) {
    std::string_view t = trimView(line);
    if (!inList) {
      if (auto at = t.find("All DNS codes:"); at != std::string_view::npos) {
        inList = true;
        // Codes may start on the heading's own line, so the rest of that line is read as part of
        // the list.
        t = trimView(t.substr(at + std::string_view("All DNS codes:").size()));
        if (t.empty()) continue;
      } else {
        continue;
      }
    }
    if (t.empty()) {
      // A blank line ends the list only after a code was found; before that it is just the gap
      // below the heading.
      if (!out.empty()) break;
      continue;
    }
    for (size_t pos = 0; pos <= t.size();) {
      size_t comma = t.find(',', pos);
      if (comma == std::string_view::npos) comma = t.size();
      std::string_view word = trimView(t.substr(pos, comma - pos));
      // A line that wraps after a comma, such as "aa, bb,", leaves an empty last piece, which is
      // dropped: the result is "aa" and "bb".
      if (!word.empty()) out.emplace_back(word);
      pos = comma + 1;
    }
  }
  return out;
}

Result<std::vector<std::string>> legoDnsCodes(const std::string& legoBin) {
  TRY_ASSIGN(std::string text, askLego(legoBin, "dnshelp"));
  std::vector<std::string> codes = parseLegoDnsCodes(text);
  // Without this, checkProviderForStore would take an empty list as an answer and refuse every
  // lego DNS provider.
  if (codes.empty()) return fail("lego dnshelp: lists no DNS codes");
  return codes;
}

std::vector<LegoProviderVariable> parseLegoProviderVariables(std::string_view helpText) {
  std::vector<LegoProviderVariable> out;
  enum class Section { None, Credentials, Additional } section = Section::None;
  for (std::string_view line : linesOf(helpText)) {
    std::string_view t = trimView(line);
    if (t == "Credentials:") {
      section = Section::Credentials;
      continue;
    }
    if (t == "Additional Configuration:") {
      section = Section::Additional;
      continue;
    }
    if (section == Section::None) continue;
    // An entry starts with the three characters that are cut off below. From `- "ABC_KEY": The
    // key` the name is ABC_KEY, and after the quote and colon the description is "The key".
    if (!t.starts_with("- \"")) {
      // A line that is no entry ends the section ("More information: ...").
      if (!t.empty()) section = Section::None;
      continue;
    }
    t.remove_prefix(3);
    size_t close = t.find('"');
    if (close == std::string_view::npos) continue;
    std::string_view name = t.substr(0, close);
    // An entry whose name does not qualify is skipped without closing the section.
    if (!isCredentialVariableName(name)) continue;
    std::string_view rest = t.substr(close + 1);
    if (rest.starts_with(':')) rest.remove_prefix(1);
    out.push_back({std::string(name), escapeControl(trimView(rest)), section == Section::Credentials});
  }
  return out;
}

Result<std::vector<LegoProviderVariable>> legoProviderVariables(const std::string& legoBin, std::string_view code) {
  // The code goes to lego as it is; only the messages escape it.
  TRY_ASSIGN(LegoAnswer answer, askLegoAnyStatus(legoBin, {"dnshelp", "--code", std::string(code)}));
  if (!answer.status.success()) return fail("lego dnshelp --code {}: {}", escapeControl(code), answer.status.text());
  std::vector<LegoProviderVariable> vars = parseLegoProviderVariables(answer.output);
  if (vars.empty()) return fail("lego dnshelp --code {}: names no variables", escapeControl(code));
  return vars;
}

std::string legoPropagationTimeoutVarOf(const std::vector<LegoProviderVariable>& vars) {
  // The first match in lego's order wins.
  for (const auto& v : vars)
    if (v.name.ends_with("_PROPAGATION_TIMEOUT")) return v.name;
  return "";
}

Result<void> checkProviderForStore(const std::string& legoBin, const Provider& provider, std::string_view typed) {
  // Other providers are accepted before lego is run at all.
  if (!isLegoDnsProvider(provider)) return {};
  auto codes = legoDnsCodes(legoBin);
  // A lego that cannot be asked does not keep the job out: doctor says so.
  if (!codes) return {};
  // The comparison is exact, on the parsed provider's code rather than on `typed`, which only
  // serves the message.
  if (std::find(codes->begin(), codes->end(), provider.code()) != codes->end()) return {};
  return fail("unsupported provider {}: not a DNS provider of lego at {} (lego dnshelp lists them)", quote(typed),
              legoWhere(legoBin));
}

std::vector<SecretDefinition> legoSecretDefinitions(std::string_view code,
                                                    const std::vector<LegoProviderVariable>& vars) {
  std::vector<SecretDefinition> out;
  // Variables from both sections become entries; the credential flag is not carried over.
  for (const auto& v : vars) out.push_back({std::string(code), v.name, v.name, v.description});
  return out;
}

Result<void> checkSecretForLego(const std::string& legoBin, const SecretRef& ref) {
  auto provider = parseProvider(ref.provider);
  // A provider word that does not parse passes as well, since only lego DNS providers are judged
  // here.
  if (!provider || !isLegoDnsProvider(*provider)) return {};
  auto vars = legoProviderVariables(legoBin, ref.provider);
  // This also covers a help text from which no variables could be read.
  if (!vars) return {};
  for (const auto& v : *vars)
    if (v.name == ref.name) return {};
  return fail("unsupported secret {}/{}: lego at {} names no such variable (lego dnshelp --code {})", ref.provider,
              ref.name, legoWhere(legoBin), ref.provider);
}

}  // namespace aw
