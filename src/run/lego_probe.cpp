/*
 * Starts lego with a single argument and draws facts from what it prints. Both queries go through
 * one launcher that limits time and output, and they pass its failure on.
 */
#include "run/lego_probe.hpp"

#include "base/strings.hpp"
#include "sys/process.hpp"

namespace aw {

Result<std::string> askLego(const std::string& legoBin, std::string_view arg, const std::optional<Context>& cancel) {
  ProcessSpec spec;
  spec.argv = {legoBin, std::string(arg)};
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
      // Cuts the chunk that crosses the limit: with 10 bytes of room left, a 4096-byte chunk adds
      // 10, and later ones are dropped without an error.
      if (into.size() < kMaxLegoProbeOutput) into.append(chunk.substr(0, kMaxLegoProbeOutput - into.size()));
    };
  };
  auto status = runProcessStreaming(spec, keep(out), keep(err));
  if (!status) return failWrap(std::move(status).error(), "lego {}", arg);
  if (!status->success()) return fail("lego {}: {}", arg, status->text());
  return out + err;
}

Result<LegoRetryOptions> probeLegoRetryOptions(const std::string& legoBin, const std::optional<Context>& cancel) {
  TRY_ASSIGN(std::string help, askLego(legoBin, legoarg::help, cancel));
  return legoRetryOptionsFromHelp(help);
}

Result<std::string> legoVersionText(const std::string& legoBin) {
  TRY_ASSIGN(std::string text, askLego(legoBin, legoarg::version));
  for (size_t pos = 0; pos < text.size();) {
    size_t end = text.find('\n', pos);
    // A last line without a line feed ends at the text's size; if it is blank, `pos` becomes size
    // + 1 and the loop ends.
    if (end == std::string::npos) end = text.size();
    std::string_view line = trimView(std::string_view(text).substr(pos, end - pos));
    if (!line.empty()) return escapeControl(line);
    pos = end + 1;
  }
  return fail("lego {}: no output", legoarg::version);
}

}  // namespace aw
