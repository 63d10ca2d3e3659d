#include "DuzezorEduzu/TTS/Inflect/InflectConstants.h"
#include "DuzezorEduzu/TTS/Inflect/InflectError.h"
#include "DuzezorEduzu/TTS/Inflect/InflectSymbols.h"
#include "DuzezorEduzu/TTS/Inflect/InflectVariant.h"

#include <gtest/gtest.h>

#include <set>

namespace DuzezorEduzu {
namespace {

using Ids = std::vector<int32_t>;

TEST(InflectSymbolsTest, TextsBecomeIdsOfTheTable) {
    struct Row {
        const char *text;
        Ids ids;
    };
    const Row rows[] = {
        {"a b", {43, 16, 44}},
        {"", {}},
        {"'", {176}},                         // the later of the two apostrophes
        {"0123456789\t\n\r", {}},             // digits, tabs and line breaks are not in the table
        {"\u0251\u0259\u02C8\u02CC\u02D0\u1D7B", {69, 83, 156, 157, 158, 177}},
        {"_;", {0, 1}},
        {"\u00C9", {}},                       // precomposed: no such scalar
        {"E\u0301", {21}},                    // the combining accent is skipped on its own
        {"\u201D ", {15, 16}},
    };
    for (const auto &row : rows)
        EXPECT_EQ(InflectSymbols::sequence(row.text), row.ids) << row.text;
}

TEST(InflectSymbolsTest, TheTableHoldsOneHundredSeventySevenDistinctScalars) {
    const auto &symbols = InflectSymbols::symbols();
    ASSERT_EQ(symbols.size(), 178u);
    EXPECT_EQ(std::set<char32_t>(symbols.begin(), symbols.end()).size(), 177u);
    EXPECT_EQ(symbols[174], U'\'');
    // Every id but the first apostrophe's comes back from its own scalar.
    for (std::size_t id = 0; id < symbols.size(); ++id) {
        if (id == 174)
            continue;
        std::string text;
        const char32_t c = symbols[id];
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
        EXPECT_EQ(InflectSymbols::sequence(text), Ids{static_cast<int32_t>(id)}) << id;
    }
}

TEST(InflectSymbolsTest, InterspersePutsBlanksAroundEveryId) {
    EXPECT_EQ(InflectSymbols::intersperse({43, 16, 44}), (Ids{0, 43, 0, 16, 0, 44, 0}));
    EXPECT_EQ(InflectSymbols::intersperse({}), Ids{0});
    EXPECT_EQ(InflectSymbols::intersperse({5}), (Ids{0, 5, 0}));
}

TEST(InflectSymbolsTest, VariantsConstantsAndErrorTexts) {
    EXPECT_EQ(inflectVariantFromRawValue("micro"), InflectVariant::micro);
    EXPECT_EQ(inflectVariantFromRawValue("nano"), InflectVariant::nano);
    EXPECT_EQ(inflectVariantFromRawValue("Micro"), std::nullopt);
    EXPECT_EQ(folderName(repo(InflectVariant::nano)), "inflect-v2-coreml/nano");
    EXPECT_EQ(folderName(repo(InflectVariant::micro)), "inflect-v2-coreml/micro");
    EXPECT_EQ(InflectConstants::interChannels(InflectVariant::nano), 128);
    EXPECT_EQ(InflectConstants::interChannels(InflectVariant::micro), 192);

    struct Row {
        InflectError error;
        const char *text;
    };
    const Row rows[] = {
        {InflectError::durationOverflow(2100, 2048),
         "Predicted duration 2100 frames exceeds the largest bucket (2048); shorten the input chunk."},
        {InflectError::corruptedModel("encoder.mlmodelc", "bad"), "Inflect model encoder.mlmodelc failed to load: bad"},
        {InflectError::notInitialized(), "Inflect backend is not initialized; call initialize() first."},
        {InflectError::downloadFailed("x"), "Inflect model download failed: x"},
        {InflectError::modelFileNotFound("x"), "Inflect model file not found: x"},
        {InflectError::phonemizationFailed("x"), "Inflect phonemization failed: x"},
        {InflectError::inputProcessingFailed("x"), "Inflect input processing failed: x"},
        {InflectError::predictionFailed("x"), "Inflect CoreML prediction failed: x"},
    };
    for (const auto &row : rows)
        EXPECT_EQ(std::string(row.error.what()), row.text);
}

} // namespace
} // namespace DuzezorEduzu
