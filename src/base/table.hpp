#pragma once

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

namespace aw {

// Tab-aligned table writer: cells end with a tab; a column is as wide as its
// widest cell in the block of adjacent lines that have that column, plus two
// blanks; the text after a line's last tab is not padded. Widths count code
// points. The text is kept as written, with one width per cell beside it.
class TableWriter {
public:
  // Writer that prints to `out` on `flush`.
  explicit TableWriter(std::ostream& out) : m_out(out) {}
  // Adds `text`, which may hold several lines separated by line feeds.
  void write(std::string_view text);
  // Adds one line made of `cells`, each through `escapeCell`, joined by tabs
  // and ended by a line feed: no value can add a cell or a row, or reach the
  // terminal as a control sequence. Every row of a listing is written here.
  void row(std::initializer_list<std::string_view> cells);
  // Prints everything written so far.
  void flush();

private:
  std::ostream& m_out;
  std::string m_buf;
};

// Formats `text` as the table writer prints it.
[[nodiscard]] std::string formatTable(std::string_view text);

}  // namespace aw
