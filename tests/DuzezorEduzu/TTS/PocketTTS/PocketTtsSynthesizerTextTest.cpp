#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerText.h"

#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "tests/support/SentencePieceModelWriter.h"

#include <gtest/gtest.h>

#include <limits>

namespace DuzezorEduzu::PocketTtsSynthesizer {
namespace {

using Strings = std::vector<std::string>;
constexpr auto pocketEnglish = PocketTtsLanguage::english;
constexpr auto pocketFrench = PocketTtsLanguage::french24L;

// Every ASCII character (and every space) is one id, plus the leading marker.
const SentencePieceTokenizer &pocketCharacterTokenizer() {
    static const auto bytes = test_support::sentencePieceCharacterModelBytes();
    static const SentencePieceTokenizer tokenizer(bytes);
    return tokenizer;
}

std::optional<std::string> pocketProcessingFailure(int requested, int position) {
    try {
        effectiveMaxTokensPerChunk(requested, position);
    } catch (const PocketTTSError &error) {
        EXPECT_EQ(error.errorCase(), PocketTTSError::Case::processingFailed);
        return error.message();
    }
    return std::nullopt;
}

TEST(PocketTtsText, NormalizesChunksForTheTokenizer) {
    struct PocketNormalizeCase {
        const char *text;
        bool mid;
        PocketTtsLanguage language;
        const char *expected;
        int frames;
    };
    const PocketNormalizeCase cases[] = {
        {"hello world", false, pocketEnglish, "        Hello world.", 3},
        {"one two three four five", false, pocketEnglish, "One two three four five.", 1},
        {"yes, no;", false, pocketEnglish, "        Yes, no.", 3},
        {"yes, no;", true, pocketEnglish, "yes, no;", 1},
        {"wait, ;", false, pocketEnglish, "        Wait,.", 3},
        {"  a \t\n\u2003 b  ", true, pocketEnglish, "a b", 1},
        {"\u2018hi\u2019 \u201cyou\u201d", true, pocketEnglish, "'hi' \"you\"", 1},
        {"\u00absalut\u00bb\u00a0toi", true, pocketFrench, "\"salut\" toi", 1},
        {"\u00absalut\u00bb", true, pocketEnglish, "\u00absalut\u00bb", 1},
        {"\u00e9t\u00e9 chaud", false, pocketFrench, "        \u00c9t\u00e9 chaud.", 3},
        {"", false, pocketEnglish, "        ", 3},
    };
    for (const auto &c : cases) {
        const auto normalized = normalizeText(c.text, c.mid, c.language);
        EXPECT_EQ(normalized.text, c.expected) << c.text;
        EXPECT_EQ(normalized.framesAfterEos, c.frames) << c.text;
    }
    EXPECT_EQ(estimateRequiredCacheFrames(""), 25);
    EXPECT_EQ(estimateRequiredCacheFrames(" one "), 32);
    EXPECT_EQ(estimateRequiredCacheFrames("one\ttwo"), 38);
}

TEST(PocketTtsText, TokenLimitsAndVoicePositions) {
    EXPECT_EQ(effectiveMaxTokensPerChunk(1000, 0), 511);
    EXPECT_EQ(effectiveMaxTokensPerChunk(50, 0), 50);
    EXPECT_EQ(effectiveMaxTokensPerChunk(1000, 510), 1);
    EXPECT_EQ(pocketProcessingFailure(1000, 511), "PocketTTS voice conditioning uses 511 of 512 cache "
                                                  "positions, leaving too little room for generation");
    EXPECT_EQ(pocketProcessingFailure(0, 0), "PocketTTS maxTokensPerChunk must be greater than zero");
    EXPECT_EQ(pocketProcessingFailure(1, -1), "PocketTTS voice cache position cannot be negative");

    PocketTtsVoiceData cloned;
    cloned.promptLength = 125;
    EXPECT_EQ(voiceCachePosition(cloned), 126);
    // The largest prompt length stays too large for the cache instead of wrapping to a negative position.
    cloned.promptLength = std::numeric_limits<int>::max();
    EXPECT_EQ(voiceCachePosition(cloned), std::numeric_limits<int>::max());
    EXPECT_EQ(voiceCachePosition(PocketTtsVoiceData{}), 0);
    PocketTtsVoiceData stored;
    stored.cacheSnapshot = PocketTtsVoiceCacheSnapshot{{{{}, 3}, {{}, 9}, {{}, 4}}, 200};
    EXPECT_EQ(voiceCachePosition(stored), 9);
    stored.cacheSnapshot->layers.clear();
    EXPECT_EQ(voiceCachePosition(stored), 200);
    // Offsets from a voice file beyond 32 bits stay out of range rather than wrapping into it.
    stored.cacheSnapshot = PocketTtsVoiceCacheSnapshot{{{{}, (int64_t{1} << 32) + 5}}, 8};
    EXPECT_EQ(voiceCachePosition(stored), std::numeric_limits<int>::max());
    EXPECT_EQ(pocketProcessingFailure(1000, voiceCachePosition(stored)),
              "PocketTTS voice conditioning uses 2147483647 of 512 cache positions, leaving too little room "
              "for generation");
    stored.cacheSnapshot = PocketTtsVoiceCacheSnapshot{{{{}, -(int64_t{1} << 32) + 3}}, 8};
    EXPECT_EQ(voiceCachePosition(stored), std::numeric_limits<int>::min());
    stored.cacheSnapshot = PocketTtsVoiceCacheSnapshot{{}, (int64_t{1} << 32) + 7};
    EXPECT_EQ(voiceCachePosition(stored), std::numeric_limits<int>::max());
}

TEST(PocketTtsText, SplitsSentencesAndClauses) {
    struct PocketSplitCase {
        const char *text;
        PocketTtsLanguage language;
        Strings expected;
    };
    const PocketSplitCase cases[] = {
        {"Dr. Smith went home. He slept.", pocketEnglish, {"Dr. Smith went home.", "He slept."}},
        {"J. Smith came.", pocketEnglish, {"J. Smith came."}},
        {"It costs 3.50 dollars.", pocketEnglish, {"It costs 3.50 dollars."}},
        {"Wait... what?", pocketEnglish, {"Wait.", ".", ".", "what?"}},
        {"M. Dupont arrive. Oui!", pocketFrench, {"M. Dupont arrive.", "Oui!"}},
        {"Voir p. 12 ici.", pocketFrench, {"Voir p. 12 ici."}},
        {"See p. 12 here.", pocketEnglish, {"See p.", "12 here."}},
        {"no end", pocketEnglish, {"no end"}},
        {"  ", pocketEnglish, {}},
        // The word before a period: leading blanks of the sentence trimmed, spaces before the period
        // skipped, any other character kept as part of the word.
        {"\t\u00A0dr. Who came.", pocketEnglish, {"dr. Who came."}},
        {"Ask dr  . Who came.", pocketEnglish, {"Ask dr  . Who came."}},
        {"Ask dr\t. Who came.", pocketEnglish, {"Ask dr\t.", "Who came."}},
        {"A\u00A0dr. Who came.", pocketEnglish, {"A\u00A0dr.", "Who came."}},
        {"So \u00C9. Zola wrote.", pocketEnglish, {"So \u00C9. Zola wrote."}},
        {"Stop. . Go.", pocketEnglish, {"Stop.", ".", "Go."}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(splitSentences(c.text, c.language), c.expected) << c.text;

    EXPECT_EQ(splitAtClauseBoundaries("1,000 apples, 2 pears"), (Strings{"1,000 apples,", "2 pears"}));
    EXPECT_EQ(splitAtClauseBoundaries("yes; no: maybe, "), (Strings{"yes;", "no:", "maybe,"}));
}

TEST(PocketTtsText, WordPackingRepairsAnOrphanedLastWord) {
    const auto &tokenizer = pocketCharacterTokenizer();
    // "        Aa bb cc." is 18 ids and fits; adding "dd" does not, so "dd" alone would be left over.
    EXPECT_EQ(splitAtWordBoundaries("aa bb cc dd", tokenizer, 18, std::nullopt, pocketEnglish),
              (Strings{"aa bb", "cc dd"}));
    EXPECT_EQ(splitAtWordBoundaries("single", tokenizer, 1, std::nullopt, pocketEnglish),
              (Strings{"single"}));
    // The cache test counts too: a voice at 470 leaves room for one short word at a time.
    EXPECT_EQ(splitAtWordBoundaries("aa bb", tokenizer, 100, 470, pocketEnglish), (Strings{"aa", "bb"}));
}

TEST(PocketTtsText, ChunksMergeWithinThePreferredSizeOnly) {
    const auto &tokenizer = pocketCharacterTokenizer();
    struct PocketChunkCase {
        const char *text;
        int maxTokens;
        std::optional<int> preferred;
        std::vector<TextChunk> expected;
    };
    const PocketChunkCase cases[] = {
        {"", 50, std::nullopt, {{"", false}}},
        {" \n\t ", 50, std::nullopt, {{"", false}}},
        {"Hi there.  Go now.", 100, 50, {{"Hi there. Go now.", false}}},
        {"Hi there. Go now. Bye.", 100, 20, {{"Hi there. Go now.", false}, {"Bye.", false}}},
        // A word longer than the limit is a chunk of its own; its sentence's rest never merges back.
        {"Supercalifragilistic is long",
         20,
         std::nullopt,
         {{"Supercalifragilistic", false}, {"is long", true}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(
            chunkTextWithMetadata(c.text, tokenizer, c.maxTokens, c.preferred, std::nullopt, pocketEnglish),
            c.expected)
            << c.text;
}

} // namespace
} // namespace DuzezorEduzu::PocketTtsSynthesizer
