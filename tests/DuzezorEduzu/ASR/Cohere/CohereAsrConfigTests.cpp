#include "DuzezorEduzu/ASR/Cohere/CohereAsrConfig.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace cohere = DuzezorEduzu::CohereAsrConfig;

TEST(CohereAsrConfigTest, LanguagesKeepTheirCodesNamesAndTokens) {
    const struct {
        cohere::Language language;
        const char *code;
        const char *name;
        int64_t token;
    } table[] = {
        {cohere::Language::english, "en", "English", 62},
        {cohere::Language::french, "fr", "French", 69},
        {cohere::Language::german, "de", "German", 76},
        {cohere::Language::spanish, "es", "Spanish", 169},
        {cohere::Language::italian, "it", "Italian", 97},
        {cohere::Language::portuguese, "pt", "Portuguese", 149},
        {cohere::Language::dutch, "nl", "Dutch", 60},
        {cohere::Language::polish, "pl", "Polish", 148},
        {cohere::Language::greek, "el", "Greek", 77},
        {cohere::Language::arabic, "ar", "Arabic", 28},
        {cohere::Language::japanese, "ja", "Japanese", 98},
        {cohere::Language::chinese, "zh", "Chinese", 50},
        {cohere::Language::vietnamese, "vi", "Vietnamese", 194},
        {cohere::Language::korean, "ko", "Korean", 110},
    };
    ASSERT_EQ(cohere::languageAllCases.size(), std::size(table));
    for (std::size_t i = 0; i < std::size(table); ++i) {
        const auto &row = table[i];
        SCOPED_TRACE(row.code);
        EXPECT_EQ(cohere::languageAllCases[i], row.language);
        EXPECT_EQ(cohere::rawValue(row.language), row.code);
        EXPECT_EQ(cohere::languageFromRawValue(row.code), row.language);
        EXPECT_EQ(cohere::englishName(row.language), row.name);
        EXPECT_EQ(cohere::tokenId(row.language), row.token);
        const auto prompt = cohere::promptSequence(row.language);
        EXPECT_EQ(prompt, (std::vector<int64_t>{13764, 7, 4, 16, row.token, row.token, 5, 9, 11, 13}));
    }
    for (const char *raw : {"EN", "en ", "", "english"})
        EXPECT_FALSE(cohere::languageFromRawValue(raw).has_value()) << raw;
    EXPECT_EQ(cohere::chunkHopSeconds, 30.0f);
    EXPECT_EQ(cohere::MelSpec::preemphasis, 0.97f);
}

} // namespace
