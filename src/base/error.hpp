#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace aw {

// A distinguished error value, recognised by identity through any wrapping.
// Each sentinel is defined once; compare by address, never by text.
struct Sentinel {
  std::string_view text;
};

// An error: its final text plus the sentinels it wraps.
class Error {
public:
  // Error with the text `text` and no identity.
  explicit Error(std::string text) : m_text(std::move(text)) {}
  // Error that is the sentinel `s` itself.
  Error(const Sentinel& s) : m_text(s.text), m_ids{&s} {}  // NOLINT: implicit on purpose

  // The full text, outermost context first.
  [[nodiscard]] const std::string& text() const { return m_text; }
  // Whether `s` is wrapped anywhere in this error.
  [[nodiscard]] bool is(const Sentinel& s) const;
  // Adds the identity `s` to this error without changing its text.
  Error& with(const Sentinel& s);
  // Appends `suffix` to the text, keeping the identities.
  Error& append(std::string_view suffix);

  friend Error wrap(std::string_view prefix, Error inner);

private:
  std::string m_text;
  std::vector<const Sentinel*> m_ids;
};

// "`prefix`: <inner text>", keeping the identities of `inner`.
[[nodiscard]] Error wrap(std::string_view prefix, Error inner);

template <class T = void>
using Result = std::expected<T, Error>;

// An error result with the text formatted from `f` and `args`.
template <class... Args>
[[nodiscard]] std::unexpected<Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error(fmt::format(f, std::forward<Args>(args)...)));
}

// An error result with the text `text` as it is (no formatting).
[[nodiscard]] inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}

// An error result from `e`.
[[nodiscard]] inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// An error result that wraps `e` with the formatted prefix.
template <class... Args>
[[nodiscard]] std::unexpected<Error> failWrap(Error e, fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(wrap(fmt::format(f, std::forward<Args>(args)...), std::move(e)));
}

// Go's %q: the text in double quotes with escapes.
[[nodiscard]] std::string quote(std::string_view s);

}  // namespace aw

#define AW_CONCAT_INNER(a, b) a##b
#define AW_CONCAT(a, b) AW_CONCAT_INNER(a, b)

// Returns the error of `expr` from the enclosing function, if there is one.
#define TRY(expr)                                                              \
  do {                                                                         \
    auto&& aw_try_result_ = (expr);                                            \
    if (!aw_try_result_) return ::aw::fail(std::move(aw_try_result_).error()); \
  } while (0)

// Declares or assigns `decl` from the value of `expr`, or returns its error.
#define TRY_ASSIGN(decl, expr) TRY_ASSIGN_IMPL(AW_CONCAT(aw_try_, __LINE__), decl, expr)
#define TRY_ASSIGN_IMPL(tmp, decl, expr)               \
  auto tmp = (expr);                                   \
  if (!tmp) return ::aw::fail(std::move(tmp).error()); \
  decl = std::move(*tmp)
