#include "HarkenerCore/TermListRows.h"

#include <gtest/gtest.h>

namespace {

using Rows = std::vector<std::vector<std::string>>;

TEST(TermListRowsTest, SkipsTheHeaderAndEmptyLinesAndKeepsEmptyFields) {
    const struct {
        const char *data;
        Rows rows;
    } cases[] = {
        {"", {}},
        {"term\tkind\tarea", {}},
        {"term\tkind\tarea\nVerga\tT\tlegal", {{"Verga", "T", "legal"}}},
        // A CR LF end is an LF end; blank lines (with or without CR) are not rows.
        {"h\r\n\r\n\nA\t\tB\t\r\n\nC\r\n", {{"A", "", "B", ""}, {"C"}}},
        // The header is the first line that is not empty.
        {"\n\nh\nA\n", {{"A"}}},
        // A lone CR inside a line stays.
        {"h\nA\rB\t C \n", {{"A\rB", " C "}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HarkenerCore::termListRows(c.data), c.rows) << c.data;
}

} // namespace
