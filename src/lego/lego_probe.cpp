/*
 * Finds out what a lego executable is by running it with short questions and by scanning its
 * program file. The questions go through one runner that limits time and kept output; a stricter
 * layer on top also turns a non-zero exit into an error. Identification asks for the version first
 * and for the help text only when the version does not settle the family, recording failures in
 * the result instead of returning them, except for an interruption. The provider check takes
 * lego's own code list for a lego DNS provider; for others it tries the program file, then
 * dnshelp.
 */
#include "lego/lego_probe.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/strings.hpp"
#include "base/unique_fd.hpp"
#include "lego/lego_dnshelp.hpp"

namespace aw {

namespace {

// Begins with the bare word "lego" whatever the path of the binary, so errors read like "lego
// dnshelp --code x: ...".
std::string questionText(const std::vector<std::string>& args) {
  std::string out = "lego";
  for (const auto& a : args) out += " " + a;
  return out;
}

// The first non-blank line of `text`, control characters escaped; empty when there is none.
std::string firstLine(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trimView(text.substr(pos, end - pos));
    if (!line.empty()) return escapeControl(line);
    pos = end + 1;
  }
  return "";
}

// What dnshelp says of a provider this build leaves out: "\"liquidweb\" is not yet supported".
constexpr std::string_view kNotSupported = "not yet supported";

}  // namespace

Result<LegoAnswer> askLegoAnyStatus(const std::string& legoBin, const std::vector<std::string>& args,
                                    const std::optional<Context>& cancel) {
  ProcessSpec spec;
  spec.argv = {legoBin};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  spec.cancel = cancel;
  spec.ownProcessGroup = true;
  spec.dieWithParent = true;
  spec.timeout = kLegoProbeTimeout;
  spec.drainGrace = std::chrono::milliseconds(200);
  std::string out;
  std::string err;
  // A lego_bin that never stops talking must not fill the memory.
  auto keep = [](std::string& into) {
    return [&into](std::string_view chunk) {
      // The size test comes first so that the subtraction cannot wrap. With 262,000 bytes kept, a
      // 4,096-byte chunk adds its first 144 and later chunks are dropped without an error.
      if (into.size() < kMaxLegoProbeOutput) into.append(chunk.substr(0, kMaxLegoProbeOutput - into.size()));
    };
  };
  auto status = runProcessStreaming(spec, keep(out), keep(err));
  if (!status) return failWrap(std::move(status).error(), "{}", questionText(args));
  return LegoAnswer{*status, out + err};
}

Result<std::string> askLego(const std::string& legoBin, std::string_view arg, const std::optional<Context>& cancel) {
  TRY_ASSIGN(LegoAnswer answer, askLegoAnyStatus(legoBin, {std::string(arg)}, cancel));
  // The output of a failed run is dropped here; a caller that needs it beside the status uses
  // `askLegoAnyStatus`.
  if (!answer.status.success()) return fail("lego {}: {}", arg, answer.status.text());
  return std::move(answer.output);
}

Result<std::string> legoVersionText(const std::string& legoBin, const std::optional<Context>& cancel) {
  TRY_ASSIGN(std::string text, askLego(legoBin, legoarg::version, cancel));
  std::string line = firstLine(text);
  if (line.empty()) return fail("lego {}: no output", legoarg::version);
  return line;
}

Result<LegoIdentity> identifyLego(const std::string& legoBin, const std::optional<Context>& cancel) {
  LegoIdentity out;
  std::string versionText;
  if (auto v = askLego(legoBin, legoarg::version, cancel)) {
    versionText = std::move(*v);
    out.version = firstLine(versionText);
    if (out.version.empty()) out.versionError = fmt::format("lego {}: no output", legoarg::version);
  } else {
    // Only an interruption ends the identification. Any other failure is noted in `versionError`,
    // and the empty `versionText` leads on to the --help question.
    if (v.error().is(errInterrupted)) return fail(std::move(v).error());
    out.versionError = v.error().text();
  }
  // The empty help text makes this a test of the version alone: "dev" does not give source
  // Version, so --help is asked next.
  out.detection = detectLegoFamily(versionText, "");
  if (out.detection.source == LegoFamilySource::Version) return out;

  std::string helpText;
  if (auto h = askLego(legoBin, legoarg::help, cancel)) {
    helpText = std::move(*h);
  } else {
    if (h.error().is(errInterrupted)) return fail(std::move(h).error());
    out.helpError = h.error().text();
  }
  out.detection = detectLegoFamily(versionText, helpText);
  // An error already noted from a failed --help is kept; this one is for a --help that ran but
  // settled nothing.
  if (out.detection.source == LegoFamilySource::Assumed && out.helpError.empty())
    out.helpError = fmt::format("lego {}: names no command or option that tells the release", legoarg::help);
  return out;
}

std::string_view legoProviderStateName(LegoProviderState state) {
  switch (state) {
    case LegoProviderState::Present: return "ok";
    case LegoProviderState::Missing: return "missing";
    case LegoProviderState::Unknown: return "unknown";
  }
  return "unknown";
}

std::optional<bool> legoBinaryHasProvider(const std::string& file, Provider provider) {
  constexpr std::string_view anyProvider = "/providers/dns/";
  // The closing dot ends the package name, so a provider whose name merely begins with this one
  // does not match.
  const std::string wanted = std::string(anyProvider) + std::string(providerName(provider)) + ".";
  // Far beyond any lego build (about 100 MiB): a file this large is not one.
  constexpr size_t kMaxScan = size_t{1} << 30;
  auto fd = openRegularFile(file);
  if (!fd) return std::nullopt;
  std::string window;
  std::string chunk(size_t{1} << 20, '\0');
  bool sawAny = false;
  for (size_t total = 0; total < kMaxScan;) {
    ssize_t n = ::read(fd->get(), chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    total += static_cast<size_t>(n);
    // The text of the previous chunk's end stays in front, so that a name
    // across the chunk border is found.
    window.append(chunk.data(), static_cast<size_t>(n));
    if (window.find(wanted) != std::string::npos) return true;
    sawAny = sawAny || window.find(anyProvider) != std::string::npos;
    // Keeps one byte less than `wanted`: for "/providers/dns/liquidweb." (25 bytes) the last 24.
    // That is enough to complete a name split between reads, and also covers the shorter
    // `anyProvider`. The window thus stays little larger than one chunk.
    window.erase(0, window.size() - std::min(window.size(), wanted.size() - 1));
  }
  // "Not there" counts only if the file showed some provider path; otherwise its silence proves
  // nothing and the caller must ask lego.
  return sawAny ? std::optional<bool>(false) : std::nullopt;
}

std::pair<LegoProviderState, std::string> checkLegoProvider(const std::string& legoBin, Provider provider) {
  const std::string name(providerName(provider));
  // A code need not be its Go package's name ("acme-dns" is acmedns): lego's own list decides.
  if (isLegoDnsProvider(provider)) {
    auto codes = legoDnsCodes(legoBin);
    if (!codes) return {LegoProviderState::Unknown, codes.error().text()};
    bool listed = std::find(codes->begin(), codes->end(), name) != codes->end();
    return {listed ? LegoProviderState::Present : LegoProviderState::Missing, ""};
  }
  std::optional<bool> built;
  // A binary that is not found leaves `built` empty, as does a file that shows no providers; both
  // go on to dnshelp, where a failed start becomes Unknown with its reason.
  if (auto file = lookPath(legoBin)) built = legoBinaryHasProvider(*file, provider);
  if (built) return {*built ? LegoProviderState::Present : LegoProviderState::Missing, ""};

  auto answer = askLegoAnyStatus(legoBin, {"dnshelp", "--code", name});
  if (!answer) return {LegoProviderState::Unknown, answer.error().text()};
  // Tested before the exit status, so this text means Missing whether lego exits with 0 or not.
  if (answer->output.find(kNotSupported) != std::string::npos) return {LegoProviderState::Missing, ""};
  if (answer->status.success()) return {LegoProviderState::Present, ""};
  return {LegoProviderState::Unknown, fmt::format("lego dnshelp --code {}: {}", name, answer->status.text())};
}

}  // namespace aw
