#include "base/table.hpp"

#include "base/strings.hpp"

namespace aw {

namespace {

constexpr size_t kPadding = 2;

struct Cell {
  std::string text;
  size_t width;
};
using Line = std::vector<Cell>;

// Go's text/tabwriter block algorithm: a column block is a run of adjacent
// lines that have a tab-terminated cell in that column.
class Formatter {
public:
  explicit Formatter(std::vector<Line> lines, bool endsWithNewline)
      : m_lines(std::move(lines)), m_endsWithNewline(endsWithNewline) {}

  std::string run() {
    format(0, m_lines.size());
    return std::move(m_out);
  }

private:
  void format(size_t line0, size_t line1) {
    size_t column = m_widths.size();
    for (size_t cur = line0; cur < line1; ++cur) {
      if (column + 1 >= m_lines[cur].size()) continue;
      writeLines(line0, cur);
      line0 = cur;
      size_t width = 0;
      for (; cur < line1 && column + 1 < m_lines[cur].size(); ++cur)
        width = std::max(width, m_lines[cur][column].width + kPadding);
      m_widths.push_back(width);
      format(line0, cur);
      m_widths.pop_back();
      line0 = cur;
      if (cur == line1) break;
    }
    writeLines(line0, line1);
  }

  void writeLines(size_t line0, size_t line1) {
    for (size_t i = line0; i < line1; ++i) {
      const auto& line = m_lines[i];
      for (size_t j = 0; j < line.size(); ++j) {
        m_out += line[j].text;
        if (j < m_widths.size() && m_widths[j] > line[j].width)
          m_out.append(m_widths[j] - line[j].width, ' ');
      }
      if (i + 1 < m_lines.size() || m_endsWithNewline) m_out += '\n';
    }
  }

  std::vector<Line> m_lines;
  bool m_endsWithNewline;
  std::vector<size_t> m_widths;
  std::string m_out;
};

}  // namespace

std::string formatTable(std::string_view text) {
  if (text.empty()) return {};
  std::vector<Line> lines;
  Line cur;
  std::string cell;
  for (char c : text) {
    if (c == '\t' || c == '\n') {
      size_t w = codePointCount(cell);
      cur.push_back({std::move(cell), w});
      cell.clear();
      if (c == '\n') {
        lines.push_back(std::move(cur));
        cur.clear();
      }
    } else {
      cell += c;
    }
  }
  bool endsWithNewline = text.back() == '\n';
  if (!endsWithNewline) {
    size_t w = codePointCount(cell);
    cur.push_back({std::move(cell), w});
    lines.push_back(std::move(cur));
  }
  return Formatter(std::move(lines), endsWithNewline).run();
}

void TableWriter::write(std::string_view text) { m_buf.append(text); }

void TableWriter::row(const std::vector<std::string>& cells) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) m_buf += '\t';
    m_buf += cells[i];
  }
  m_buf += '\n';
}

void TableWriter::flush() {
  m_out << formatTable(m_buf);
  m_buf.clear();
}

}  // namespace aw
