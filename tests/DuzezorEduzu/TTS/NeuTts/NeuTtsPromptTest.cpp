#include "DuzezorEduzu/TTS/NeuTts/NeuTtsPrompt.h"

#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "tests/DuzezorEduzu/TTS/NeuTts/NeuTtsTestKit.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace DuzezorEduzu {
namespace {

using neutts_test::addedToken;
using neutts_test::bytesOf;
using nlohmann::json;
using Reference = NeuTtsPrompt::SpeakerReference;

constexpr int64_t promptStart = 300, promptEnd = 301, generationStart = 302, generationEnd = 303, happy = 304,
                  speechZero = 1000;

std::vector<int64_t> joined(std::initializer_list<std::vector<int64_t>> parts) {
    std::vector<int64_t> all;
    for (const auto &part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

class NeuTtsPromptTest : public testing::Test {
protected:
    test_support::TempFolder folder{"neutts-prompt"};

    // Bytes as themselves; the specials as added tokens, except the generation start, which only the
    // vocabulary holds, and the prompt end, which both hold (the added one must win).
    std::shared_ptr<const NeuTtsBpeTokenizer> full() {
        json vocab = neutts_test::byteVocab();
        vocab["<|SPEECH_GENERATION_START|>"] = generationStart;
        vocab["<|TEXT_PROMPT_END|>"] = 999;
        return neutts_test::tokenizerFrom(
            folder.path(),
            {{"model", {{"vocab", vocab}, {"merges", json::array()}}},
             {"added_tokens",
              {addedToken("<|TEXT_PROMPT_START|>", promptStart), addedToken("<|TEXT_PROMPT_END|>", promptEnd),
               addedToken("<|SPEECH_GENERATION_END|>", generationEnd), addedToken("<|HAPPY|>", happy),
               addedToken("<|speech_0|>", speechZero)}}});
    }

    std::shared_ptr<const NeuTtsBpeTokenizer> only(const json &added) {
        return neutts_test::tokenizerFrom(
            folder.path(), {{"model", {{"vocab", neutts_test::byteVocab()}, {"merges", json::array()}}},
                            {"added_tokens", added}});
    }
};

TEST_F(NeuTtsPromptTest, NeutralJoinsTheTextsWithASpaceAndOtherEmotionsPutTheirTokenBetween) {
    const auto tokenizer = full();
    const Reference reference{{0, 7, 65535}, "Ref."};
    const std::vector<int64_t> speech{speechZero, speechZero + 7, speechZero + 65535};
    EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer, "Go", reference, "neutral"),
              joined({{promptStart}, bytesOf("Ref. Go"), {promptEnd, generationStart}, speech}));
    EXPECT_EQ(
        NeuTtsPrompt::buildIds(*tokenizer, "Go", reference, "happy"),
        joined(
            {{promptStart}, bytesOf("Ref."), {happy}, bytesOf("Go"), {promptEnd, generationStart}, speech}));
    // No codes: the prompt ends with the generation start.
    EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer, "Go", Reference{{}, "R"}, "neutral").back(),
              generationStart);
}

TEST_F(NeuTtsPromptTest, EmotionsAreComparedExactlyAndCheckedFirst) {
    // No special token at all: only the emotion check can speak.
    const auto bare = only(json::array());
    for (const char *emotion : {"Happy", "NEUTRAL", "", "calm"})
        EXPECT_EQ(neutts_test::failureText<NeuTtsPromptError>([&] {
                      NeuTtsPrompt::buildIds(*bare, "x", Reference{{}, "r"}, emotion);
                  }),
                  std::string("Unknown emotion '") + emotion +
                      "'. Available: angry, disgusted, fearful, happy, neutral, sad, surprised");
}

TEST_F(NeuTtsPromptTest, CurlyQuotesAndCompatibilityFormsEncodeAsTheirPlainForms) {
    const auto tokenizer = full();
    const auto ids = [&](const std::string &text, const std::string &transcript) {
        return NeuTtsPrompt::buildIds(*tokenizer, text, Reference{{}, transcript}, "neutral");
    };
    EXPECT_EQ(ids("\u2018it\u2019s\u2019 \u201Cso\u201D", "\u201Cr\u201D"), ids("'it's' \"so\"", "\"r\""));
    EXPECT_EQ(ids("\uFF21\uFF42 \uFB01", "\u2460"), ids("Ab fi", "1"));
}

TEST_F(NeuTtsPromptTest, PromptsOverTheWindowAreRefusedWithTheirLength) {
    const auto tokenizer = full();
    // Start, "r t", end, generation start: six ids before the codes.
    const Reference fits{std::vector<int64_t>(762, 1), "r"};
    EXPECT_EQ(NeuTtsPrompt::buildIds(*tokenizer, "t", fits, "neutral").size(), 768u);
    const Reference over{std::vector<int64_t>(763, 1), "r"};
    try {
        NeuTtsPrompt::buildIds(*tokenizer, "t", over, "neutral");
        ADD_FAILURE() << "accepted 769 ids";
    } catch (const NeuTtsPromptError &error) {
        EXPECT_EQ(error.errorCase(), NeuTtsPromptError::Case::promptTooLong);
        EXPECT_EQ(error.count(), 769);
        EXPECT_EQ(error.limit(), 768);
        EXPECT_STREQ(error.what(), "Prompt is 769 tokens; prefill window is 768. Use shorter text.");
    }
}

TEST_F(NeuTtsPromptTest, SpecialTokensAreLookedUpInTheirOrder) {
    const Reference reference{{1}, "r"};
    const auto missing = [&](const json &added, const char *emotion) {
        return neutts_test::failureText<NeuTtsPromptError>(
            [&] { NeuTtsPrompt::buildIds(*only(added), "t", reference, emotion); });
    };
    const auto text = [](const char *token) {
        return std::string("Special token ") + token + " missing from tokenizer vocabulary";
    };
    EXPECT_EQ(missing(json::array(), "happy"), text("<|HAPPY|>"));
    // The speech token is missed before any of the framing tokens.
    EXPECT_EQ(missing(json::array(), "neutral"), text("<|speech_0|>"));
    EXPECT_EQ(missing(json::array({addedToken("<|speech_0|>", 9)}), "neutral"), text("<|TEXT_PROMPT_START|>"));
    EXPECT_EQ(missing({addedToken("<|speech_0|>", 9), addedToken("<|TEXT_PROMPT_START|>", 1)}, "neutral"),
              text("<|TEXT_PROMPT_END|>"));
    EXPECT_EQ(missing({addedToken("<|speech_0|>", 9), addedToken("<|TEXT_PROMPT_START|>", 1),
                       addedToken("<|TEXT_PROMPT_END|>", 2)},
                      "sad"),
              text("<|SAD|>"));
}

TEST_F(NeuTtsPromptTest, ReferenceCodesOutsideTheCodebookGoInUnchanged) {
    const auto ids = NeuTtsPrompt::buildIds(*full(), "", Reference{{70000, -5}, ""}, "neutral");
    EXPECT_EQ(std::vector<int64_t>(ids.end() - 2, ids.end()),
              (std::vector<int64_t>{speechZero + 70000, speechZero - 5}));
}

TEST_F(NeuTtsPromptTest, OnlySpeechTokensBecomeCodes) {
    const auto tokenizer = full();
    EXPECT_EQ(
        NeuTtsPrompt::extractCodes(*tokenizer, {speechZero - 1, speechZero, generationEnd, speechZero + 65535,
                                                speechZero + 65536, -1, speechZero + 5}),
        (std::vector<int64_t>{0, 65535, 5}));
    EXPECT_EQ(neutts_test::failureText<NeuTtsPromptError>(
                  [&] { NeuTtsPrompt::extractCodes(*only(json::array()), {1}); }),
              "Special token <|speech_0|> missing from tokenizer vocabulary");
}

TEST(NeuTtsSpeakerReference, DecodesTheTwoKeysStrictly) {
    EXPECT_EQ(Reference::fromJsonText(R"({"codes": [3, 0, 65535], "text": "Hi.", "sample_rate": 24000})"),
              (Reference{{3, 0, 65535}, "Hi."}));
    EXPECT_EQ(Reference::fromJson((Reference{{1, 2}, "x"}.toJson())), (Reference{{1, 2}, "x"}));
    EXPECT_EQ((Reference{{1}, "x"}.toJson()), json::parse(R"({"codes": [1], "text": "x"})"));
    for (const char *bad : {R"({"codes": [1]})", R"({"text": "x"})", R"({"codes": [1.5], "text": "x"})",
                            R"({"codes": "1", "text": "x"})", R"({"codes": [1], "text": 3})", "[]"})
        EXPECT_THROW(Reference::fromJsonText(bad), nlohmann::json::exception) << bad;
    EXPECT_THROW(Reference::fromJsonText("{"), nlohmann::json::parse_error);
}

TEST(NeuTtsErrors, TextsNameTheirPayloads) {
    {
        NeuTtsConstants::ScopedPresetSpeakers presets({"alpha", "beta"});
        EXPECT_STREQ(NeuTtsPromptError::unknownSpeaker("Alpha").what(),
                     "Unknown speaker 'Alpha'. Available: alpha, beta");
    }
    // The list this build ships is empty.
    EXPECT_STREQ(NeuTtsPromptError::unknownSpeaker("x").what(), "Unknown speaker 'x'. Available: ");
    EXPECT_STREQ(NeuTtsPromptError::promptTooLong(800, 768).what(),
                 "Prompt is 800 tokens; prefill window is 768. Use shorter text.");
    EXPECT_STREQ(NeuTtsSynthesisError::missingOutput("logits").what(),
                 "Model output 'logits' missing or has unexpected type");
    EXPECT_STREQ(NeuTtsSynthesisError::noSpeechGenerated().what(),
                 "The language model produced no speech tokens");
    EXPECT_STREQ(NeuTtsTokenizerError::malformedTokenizerJson("missing model.vocab").what(),
                 "Malformed tokenizer.json: missing model.vocab");
}

} // namespace
} // namespace DuzezorEduzu
