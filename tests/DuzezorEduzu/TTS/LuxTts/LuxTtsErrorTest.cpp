#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

TEST(LuxTtsErrorTest, DescriptionsWithTheirPayloads) {
    const LuxTtsError degenerate = LuxTtsError::degenerateDuration(14, 70);
    EXPECT_STREQ(
        degenerate.what(),
        "LuxTTS duration estimate is degenerate: features length 14 < token count 70 yields < 1 frame "
        "per token, which would collapse every frame onto the pad slot (prompt too short or too many "
        "tokens)");
    EXPECT_EQ(degenerate.featuresLength(), 14);
    EXPECT_EQ(degenerate.tokensCount(), 70);

    const LuxTtsError failed = LuxTtsError::inferenceFailed("TextEncoder", "no token_embeds");
    EXPECT_STREQ(failed.what(), "LuxTTS inference failed at TextEncoder: no token_embeds");
    EXPECT_EQ(failed.errorCase(), LuxTtsError::Case::inferenceFailed);
    EXPECT_EQ(failed.stage(), "TextEncoder");

    EXPECT_STREQ(LuxTtsError::notInitialized().what(), "LuxTTS is not initialized. Call initialize() first.");
    EXPECT_EQ(LuxTtsError::notInitialized().errorCase(), LuxTtsError::Case::notInitialized);

    const std::pair<LuxTtsError, const char *> others[] = {
        {LuxTtsError::downloadFailed("x"), "LuxTTS model download failed: x"},
        {LuxTtsError::modelFileNotFound("m"), "LuxTTS model file not found: m"},
        {LuxTtsError::corruptedModel("n", "u"), "LuxTTS model n failed to load: u"},
        {LuxTtsError::tokenizerFailed("t"), "LuxTTS tokenizer failure: t"},
        {LuxTtsError::invalidPromptAudio("p"), "LuxTTS prompt audio invalid: p"},
        {LuxTtsError::inputTooLong("i"), "LuxTTS input exceeds the fixed CoreML shape bucket: i"},
    };
    for (const auto &[error, text] : others)
        EXPECT_STREQ(error.what(), text);
}

} // namespace
} // namespace DuzezorEduzu
