// Every language's grammar normalisation against the outputs recorded before the runner read ahead:
// the same bytes for every row, short spans, benchmark sentences and long runs of sentences alike.
#include "tests/support/RecordedOutputs.h"
#include "tests/support/GrammarTable.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(RecordedOutputs, TnFstGivesBackEveryRecordedOutput) {
    const auto rows = test_support::readRecordedOutputs();
    ASSERT_FALSE(rows.empty()) << "tables/recorded_outputs.tsv not found through HARKENER_SOURCE_DIR";
    std::map<std::string, int> perLanguage;
    for (const auto &row : rows) {
        ++perLanguage[row.language];
        EXPECT_EQ(test_support::tnFst(row.input, row.language), row.tnFst)
            << row.language << " input: '" << row.input << "'";
    }
    // Every language of the engine is covered.
    EXPECT_EQ(perLanguage.size(), 7u);
}

} // namespace
