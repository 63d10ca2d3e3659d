#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinNumberNormalizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

namespace DuzezorEduzu::MandarinNumberNormalizer {
namespace {

TEST(MandarinNumberNormalizerTest, RewritesDatesTimesAmountsAndNumbers) {
    const std::pair<std::string, std::string> rows[] = {
        {"2024年3月5日", "二零二四年三月五日"},
        {"2024年3月5号", "二零二四年三月五日"},
        {"2024年3月", "二零二四年三月"},
        {"2024-03-05", "二零二四年三月五日"},
        {"2024/3/5。", "二零二四年三月五日。"},
        // No word boundary between 5 and 号, so the dash date fails and each number is read alone.
        {"2024-03-05号", "二千零二十四-三-五号"},
        {"2024年", "二零二四年"},
        {"现在是12:30:45", "现在是十二点三十分四十五秒"},
        {"08:05", "八点五分"},
        {"10:00", "十点零分"},
        {"¥8.50", "八点五元"},
        {"￥3", "三元"},
        {"$5", "五美元"},
        {"€1.25", "一点二五欧元"},
        {"£100", "一百英镑"},
        {"增长了3.5%", "增长了百分之三点五"},
        {"约1/3的人", "约三分之一的人"},
        {"3.14", "三点一四"},
        {"0.5", "零点五"},
        {"2.0", "二"},
        {"1.05", "一点零五"},
        {"200", "二百"},
        {"100000", "十万"},
        {"12345678", "一千二百三十四万五千六百七十八"},
        {"200010000", "二亿零一万"},
        {"200003000", "二亿三千"},
        {"200000001", "二亿零一"},
        {"1000000000000", "一兆"},
        {"10000000000000000", "一零零零零零零零零零零零零零零零零"},
        {"12345678901234567890123", "12345678901234567890123"},
        {"-5", "-五"},
        {"１２", "１２"},
        {"１.５", "一点五"},
        {"没有数字的文本", "没有数字的文本"},
        {"", ""},
        // Rules that open with a run of digits match from where the run begins, also after a point or a
        // sign, and a second run is read on its own.
        {"1.5.3%", "一.百分之五点三"},
        {"3.14.15", "三点一四.十五"},
        {"12/34/56", "三十四分之十二/五十六"},
        {"x7%y٣/4", "x百分之七y四分之٣"},
    };
    for (const auto &[input, expected] : rows)
        EXPECT_EQ(normalize(input), expected) << input;
}

TEST(MandarinNumberNormalizerTest, ThousandsSeparatorsJoinTheirGroups) {
    const std::pair<std::string, std::string> rows[] = {
        {"1,000", "一千"},
        {"¥1,299", "一千二百九十九元"},
        {"共1,234,567人", "共一百二十三万四千五百六十七人"},
        {"$12,000.50", "一万二千点五美元"},
        {"增长了1,500%", "增长了百分之一千五百"},
        // No thousands grouping: each number is read alone.
        {"1,2,3", "一,二,三"},
        {"12,34", "十二,三十四"},
        {"1,0000", "一,零"},
        {"1,000,0", "一,零,零"},
        {"3.1,000", "三点一,零"},
    };
    for (const auto &[input, expected] : rows)
        EXPECT_EQ(normalize(input), expected) << input;
}

TEST(MandarinNumberNormalizerTest, TextAroundNumbersKeepsItsExactBytes) {
    // Characters beyond the BMP shift UTF-16 positions against UTF-8 ones.
    EXPECT_EQ(normalize("😀价格¥12😀, 共3个𠀀"), "😀价格十二元😀, 共三个𠀀");
    // Text without a number comes back byte for byte, invalid UTF-8 included.
    const std::string invalid = "abc\xff\xfe def";
    EXPECT_EQ(normalize(invalid), invalid);
}

TEST(MandarinNumberNormalizerTest, CardinalReadings) {
    const std::pair<int64_t, std::string> rows[] = {
        {0, "零"},
        {10, "十"},
        {15, "十五"},
        {105, "一百零五"},
        {110, "一百一十"},
        {1010, "一千零一十"},
        {2000, "二千"},
        {1001, "一千零一"},
        {10010, "一万零一十"},
        {100000001, "一亿零一"},
        {-12, "负十二"},
        {9999999999999999, "九千九百九十九兆九千九百九十九亿九千九百九十九万九千九百九十九"},
        {INT64_MAX, "九二二三三七二零三六八五四七七五八零七"},
        // Outside what the rules produce, but its magnitude must not overflow.
        {INT64_MIN, "负九二二三三七二零三六八五四七七五八零八"},
    };
    for (const auto &[value, expected] : rows)
        EXPECT_EQ(cardinal(value), expected) << value;
}

struct NumberReadingRow {
    const char *call;
    std::string got;
    const char *expected;
};

TEST(MandarinNumberNormalizerTest, ChunkDecimalAndDigitReadings) {
    const NumberReadingRow rows[] = {
        {"fourDigitChunk(0, head)", fourDigitChunk(0, true), ""},
        {"fourDigitChunk(10, inner)", fourDigitChunk(10, false), "一十"},
        {"fourDigitChunk(19, head)", fourDigitChunk(19, true), "十九"},
        {"fourDigitChunk(9090, inner)", fourDigitChunk(9090, false), "九千零九十"},
        {"fourDigitChunk(9009, inner)", fourDigitChunk(9009, false), "九千零九"},
        {"decimal(12)", decimal("12"), "十二"},
        {"decimal(1.500)", decimal("1.500"), "一点五"},
        {"decimal(1.00)", decimal("1.00"), "一"},
        {"decimal(.5)", decimal(".5"), "点五"},
        {"decimal(5.)", decimal("5."), "五"},
        // An integer part too long for 64 bits is read digit by digit.
        {"decimal(20 digits.5)", decimal("12345678901234567890.5"),
         "一二三四五六七八九零一二三四五六七八九零点五"},
        {"intToHanzi(007)", intToHanzi("007"), "七"},
        {"intToHanzi(+7)", intToHanzi("+7"), "七"},
        {"intToHanzi(-7)", intToHanzi("-7"), "负七"},
        {"intToHanzi(2^63)", intToHanzi("9223372036854775808"), "9223372036854775808"},
        {"intToHanzi()", intToHanzi(""), ""},
        {"digitString", digitString("-3.0٣x"), "负三点零三"},
    };
    for (const NumberReadingRow &row : rows)
        EXPECT_EQ(row.got, row.expected) << row.call;
}

TEST(MandarinNumberNormalizerTest, ApplyReadsGroupsThatTookNoPartAsEmpty) {
    const TtsPattern pattern(u"(a)|(b)");
    const Transform bracket = [](const std::vector<std::string> &c) { return "[" + c[1] + "|" + c[2] + "]"; };
    EXPECT_EQ(apply(pattern, bracket, "xaybz"), "x[a|]y[|b]z");
    EXPECT_EQ(apply(pattern, bracket, "xyz"), "xyz");
}

} // namespace
} // namespace DuzezorEduzu::MandarinNumberNormalizer
