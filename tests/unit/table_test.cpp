#include <gtest/gtest.h>

#include <sstream>

#include "base/table.hpp"

namespace {

struct TableCase {
  const char* name;
  const char* in;
  const char* want;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class TableFormat : public ::testing::TestWithParam<TableCase> {};

TEST_P(TableFormat, MatchesTabwriterLayout) { EXPECT_EQ(aw::formatTable(GetParam().in), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(
    Cases, TableFormat,
    ::testing::Values(
        TableCase{"header_only", "NAME\tSTATUS\n", "NAME  STATUS\n"},
        TableCase{"widest_cell_plus_two", "NAME\tX\nlonger-name\ty\n", "NAME         X\nlonger-name  y\n"},
        // The text after the last tab is never padded, however wide.
        TableCase{"last_cell_unpadded", "A\tB\na\tvery-long-last-cell\n", "A  B\na  very-long-last-cell\n"},
        // A line with fewer cells ends the column block: the lines after it
        // are aligned on their own.
        TableCase{"blocks_split_by_short_line", "aaaaaa\tb\nshort\nc\td\n", "aaaaaa  b\nshort\nc  d\n"},
        // Column 2 exists only in the first two lines; its width ignores the third.
        TableCase{"inner_column_block", "a\tbbbbbbbb\tc\nx\ty\tz\nx\ty\n", "a  bbbbbbbb  c\nx  y         z\nx  y\n"},
        // Width counts code points, not bytes.
        TableCase{"unicode_width", "NAME\tX\nzürich\ty\n", "NAME    X\nzürich  y\n"},
        TableCase{"empty_cells", "A\t\tC\n\tb\tc\n", "A     C\n   b  c\n"},
        TableCase{"no_trailing_newline", "A\tB\nxx\ty", "A   B\nxx  y"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TableWriter, RowsJoinCellsAndFlushOnce) {
  std::ostringstream out;
  aw::TableWriter tw(out);
  tw.write("ID\tNAME\n");
  tw.row({"1", "web"});
  tw.row({"10", "mail"});
  EXPECT_EQ(out.str(), "");
  tw.flush();
  EXPECT_EQ(out.str(), "ID  NAME\n1   web\n10  mail\n");
}

}  // namespace
