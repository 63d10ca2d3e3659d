// Every written-to-spoken example row, run through the rule family it names.
#include "lexaro/tn/en/Address.h"
#include "lexaro/tn/en/Cardinal.h"
#include "lexaro/tn/en/Date.h"
#include "lexaro/tn/en/Decimal.h"
#include "lexaro/tn/en/Electronic.h"
#include "lexaro/tn/en/Fraction.h"
#include "lexaro/tn/en/Math.h"
#include "lexaro/tn/en/Measure.h"
#include "lexaro/tn/en/Money.h"
#include "lexaro/tn/en/Ordinal.h"
#include "lexaro/tn/en/Range.h"
#include "lexaro/tn/en/Roman.h"
#include "lexaro/tn/en/Serial.h"
#include "lexaro/tn/en/Telephone.h"
#include "lexaro/tn/en/Time.h"
#include "lexaro/tn/en/Whitelist.h"
#include "lexaro/tn/en/Word.h"
#include "tests/support/EnglishForwardTable.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

TEST(ForwardTable, EveryRowMatchesItsRuleFamily) {
    using ForwardParser = std::optional<std::string> (*)(std::string_view);
    const std::map<std::string, ForwardParser> families{{"cardinal", lexaro::tn::en::cardinal::parse},
                                                        {"ordinal", lexaro::tn::en::ordinal::parse},
                                                        {"decimal", lexaro::tn::en::decimal::parse},
                                                        {"fraction", lexaro::tn::en::fraction::parse},
                                                        {"date", lexaro::tn::en::date::parse},
                                                        {"time", lexaro::tn::en::time::parse},
                                                        {"roman", lexaro::tn::en::roman::parse},
                                                        {"math", lexaro::tn::en::math::parse},
                                                        {"range", lexaro::tn::en::range::parse},
                                                        {"money", lexaro::tn::en::money::parse},
                                                        {"measure", lexaro::tn::en::measure::parse},
                                                        {"whitelist", lexaro::tn::en::whitelist::parse},
                                                        {"word", lexaro::tn::en::word::parse},
                                                        {"telephone", lexaro::tn::en::telephone::parse},
                                                        {"electronic", lexaro::tn::en::electronic::parse},
                                                        {"serial", lexaro::tn::en::serial::parse},
                                                        {"address", lexaro::tn::en::address::parse}};
    const auto rows = test_support::readEnglishForwardRows();
    ASSERT_FALSE(rows.empty()) << "tables/english_forward.tsv not found through HARKENER_SOURCE_DIR";
    for (const auto &row : rows) {
        const auto parser = families.find(row.family);
        ASSERT_NE(parser, families.end()) << "unknown family " << row.family;
        EXPECT_EQ(parser->second(row.input).value_or("<no match>"), row.expected)
            << row.family << ": '" << row.input << "'";
    }
}

} // namespace
