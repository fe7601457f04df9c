#include "events/sendmail.hpp"

#include <fmt/format.h>

#include "base/strings.hpp"
#include "sys/env.hpp"
#include "sys/process.hpp"

namespace aw {

namespace {

// How much of sendmail's error output is kept, and how much of its last line is told.
constexpr size_t kKeptErrorBytes = 8192;
constexpr size_t kToldErrorBytes = 300;

// The last line of `err` that is not blank, escaped and cut to `kToldErrorBytes`.
std::string lastErrorLine(std::string_view err) {
  std::string_view rest = trimView(err);
  size_t nl = rest.find_last_of('\n');
  std::string_view line = trimView(nl == std::string_view::npos ? rest : rest.substr(nl + 1));
  std::string text = escapeControl(line.substr(0, kToldErrorBytes));
  return text;
}

}  // namespace

MailSendResult SendmailSender::send(std::string_view message) {
  ProcessSpec spec;
  spec.argv = {m_path, "-t", "-oi"};
  spec.env = childEnvironment();
  spec.stdinData = std::string(message);
  spec.ownProcessGroup = true;
  spec.dieWithParent = true;
  spec.timeout = kSendmailTimeout;
  std::string err;
  auto keep = [&err](std::string_view chunk) {
    // The end matters most: keep the last `kKeptErrorBytes`.
    err += chunk;
    if (err.size() > 2 * kKeptErrorBytes) err.erase(0, err.size() - kKeptErrorBytes);
  };
  auto status = runProcessStreaming(
      spec, [](std::string_view) {}, keep);
  std::string who = fmt::format("sendmail {}", escapeControl(m_path));
  if (!status) return {false, wrap(who, std::move(status).error())};
  if (status->success()) return {true, std::nullopt};
  std::string why = lastErrorLine(err);
  std::string text = fmt::format("{}: {}", who, status->text());
  if (!why.empty()) text += ": " + why;
  // Ended by a signal (the time-out among them): as good as no answer.
  return {status->signal == 0, Error(text)};
}

}  // namespace aw
