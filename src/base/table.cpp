#include "base/table.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/strings.hpp"

namespace aw {

namespace {

constexpr size_t kPadding = 2;
// Output is passed on in pieces of about this size rather than built whole.
constexpr size_t kChunk = 64 * 1024;

// Where a line starts in the text and which of the cell widths are its cells.
struct LineRef {
  size_t offset;
  uint32_t firstCell;
  uint32_t cellCount;
};

// The text split into lines and cells without copying it: a cell is the text
// up to the next tab or line feed, and only its width is kept.
struct Layout {
  std::vector<LineRef> lines;
  std::vector<uint32_t> widths;
  bool endsWithNewline = false;
};

Layout layoutOf(std::string_view text) {
  Layout layout;
  layout.endsWithNewline = !text.empty() && text.back() == '\n';
  size_t pos = 0;
  while (pos < text.size()) {
    LineRef line{pos, static_cast<uint32_t>(layout.widths.size()), 0};
    for (;;) {
      size_t end = text.find_first_of("\t\n", pos);
      if (end == std::string_view::npos) end = text.size();
      layout.widths.push_back(static_cast<uint32_t>(codePointCount(text.substr(pos, end - pos))));
      ++line.cellCount;
      pos = end + 1;
      if (end == text.size() || text[end] == '\n') break;
    }
    layout.lines.push_back(line);
  }
  return layout;
}

// Go's text/tabwriter block algorithm: a column block is a run of adjacent
// lines that have a tab-terminated cell in that column. Lines are written in
// order, each as soon as the widths of its columns are known.
class Formatter {
public:
  Formatter(std::string_view text, const Layout& layout, std::string& out, std::ostream* sink)
      : m_text(text), m_layout(layout), m_out(out), m_sink(sink) {}

  void run() {
    format(0, m_layout.lines.size());
    pass();
  }

private:
  size_t cellCount(size_t line) const { return m_layout.lines[line].cellCount; }
  uint32_t width(size_t line, size_t column) const { return m_layout.widths[m_layout.lines[line].firstCell + column]; }

  void format(size_t line0, size_t line1) {
    size_t column = m_columnWidths.size();
    for (size_t cur = line0; cur < line1; ++cur) {
      if (column + 1 >= cellCount(cur)) continue;
      writeLines(line0, cur);
      line0 = cur;
      size_t w = 0;
      for (; cur < line1 && column + 1 < cellCount(cur); ++cur) w = std::max<size_t>(w, width(cur, column) + kPadding);
      m_columnWidths.push_back(w);
      format(line0, cur);
      m_columnWidths.pop_back();
      line0 = cur;
      if (cur == line1) break;
    }
    writeLines(line0, line1);
  }

  void writeLines(size_t line0, size_t line1) {
    for (size_t i = line0; i < line1; ++i) {
      const LineRef& line = m_layout.lines[i];
      size_t pos = line.offset;
      for (size_t j = 0; j < line.cellCount; ++j) {
        size_t end = std::min(m_text.find_first_of("\t\n", pos), m_text.size());
        m_out.append(m_text.substr(pos, end - pos));
        uint32_t w = width(i, j);
        if (j < m_columnWidths.size() && m_columnWidths[j] > w) m_out.append(m_columnWidths[j] - w, ' ');
        pos = end + 1;
      }
      if (i + 1 < m_layout.lines.size() || m_layout.endsWithNewline) m_out += '\n';
      if (m_out.size() >= kChunk) pass();
    }
  }

  // Hands the output so far to the stream, when there is one.
  void pass() {
    if (!m_sink) return;
    m_sink->write(m_out.data(), static_cast<std::streamsize>(m_out.size()));
    m_out.clear();
  }

  std::string_view m_text;
  const Layout& m_layout;
  std::string& m_out;
  std::ostream* m_sink;
  std::vector<size_t> m_columnWidths;
};

}  // namespace

std::string formatTable(std::string_view text) {
  std::string out;
  Layout layout = layoutOf(text);
  Formatter(text, layout, out, nullptr).run();
  return out;
}

void TableWriter::write(std::string_view text) { m_buf.append(text); }

void TableWriter::row(std::initializer_list<std::string_view> cells) {
  bool first = true;
  for (std::string_view cell : cells) {
    if (!first) m_buf += '\t';
    first = false;
    m_buf.append(escapeCell(cell));
  }
  m_buf += '\n';
}

void TableWriter::flush() {
  Layout layout = layoutOf(m_buf);
  std::string out;
  Formatter(m_buf, layout, out, &m_out).run();
  m_buf.clear();
}

}  // namespace aw
