#include "DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsDeclaredShapes.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsPrompt.h"
#include "platform/coreml/MLModel.h"
#include "tests/DuzezorEduzu/TTS/NeuTts/NeuTtsTestKit.h"
#include "tests/support/FolderMutation.h"
#include "tests/support/ModelOutputFaults.h"
#include "tests/support/NeuTtsModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <stdexcept>

namespace DuzezorEduzu {
namespace {

namespace fs = std::filesystem;
namespace fixture = test_support::neutts_fixture;

// Start, "r t", end, generation start and three codes.
constexpr int64_t promptLength = 9;

class NeuTtsSynthesizerTest : public testing::Test {
protected:
    test_support::TempFolder folder{"neutts-synth"};
    NeuTtsConstants::ScopedPresetSpeakers presets{{"alpha"}};

    NeuTtsSynthesizer synthesizer(const fixture::Options &options = {}) {
        const fs::path root = folder.path() / std::to_string(next_++);
        fixture::writeRepo(root / "neutts-2e", {{"alpha", fixture::referenceJson({4, 5, 6}, "r")}}, options);
        return NeuTtsSynthesizer(NeuTtsModels::load(root, {}, {}));
    }

    static fixture::Options scripted(int32_t token) {
        fixture::Options options;
        options.script.assign(2048, token);
        return options;
    }

    // The same, over 64 positions: small caches, for rows about what the models return.
    static fixture::Options scriptedShort(int32_t token) {
        fixture::Options options = scripted(token);
        options.context = 64;
        return options;
    }

    static std::vector<float> codecSamples(const std::vector<int64_t> &codes) {
        std::vector<float> samples;
        for (const int64_t code : codes)
            samples.insert(samples.end(), 480, static_cast<float>(code));
        return samples;
    }

private:
    int next_ = 0;
};

TEST_F(NeuTtsSynthesizerTest, TheEndTokenWaitsForFiftySpeechTokens) {
    // Every position favours the end token; the fallback (code 7) is next best.
    const auto result =
        synthesizer(scripted(fixture::generationEnd)).synthesize("t", "alpha", "neutral", 1.0f, 1, 5);
    EXPECT_EQ(result.generatedTokens, 51);
    EXPECT_EQ(result.codeCount, 50);
    EXPECT_EQ(result.samples, codecSamples(std::vector<int64_t>(50, 7)));
    EXPECT_GE(result.prefillSeconds, 0);
    EXPECT_GT(result.decodeSeconds, 0);
    EXPECT_GE(result.codecSeconds, 0);
}

TEST_F(NeuTtsSynthesizerTest, GenerationStopsAtTheContextAndTheCodecTakesTwoThousandCodes) {
    // Position p favours code p, so the codes show which positions were decoded, and a hand-over that
    // misplaced a cache block would shift them.
    const auto result = synthesizer().synthesize("t", "alpha", "neutral", 1.0f, 1, 5);
    EXPECT_EQ(result.generatedTokens, 2047 - promptLength);
    EXPECT_EQ(result.codeCount, 2047 - promptLength);
    std::vector<int64_t> expected;
    for (int64_t p = promptLength - 1; p < promptLength - 1 + 2000; ++p)
        expected.push_back(p);
    EXPECT_EQ(result.samples, codecSamples(expected));
}

// The context is the decode model's own: its states declare it (the prefill caches must match them).
TEST_F(NeuTtsSynthesizerTest, TheDecodeStatesDeclareTheContextGenerationStopsAt) {
    fixture::Options options;
    options.context = 64;
    const auto result = synthesizer(options).synthesize("t", "alpha", "neutral", 1.0f, 1, 5);
    EXPECT_EQ(result.generatedTokens, 63 - promptLength);
    std::vector<int64_t> expected;
    for (int64_t p = promptLength - 1; p < 62; ++p)
        expected.push_back(p);
    EXPECT_EQ(result.samples, codecSamples(expected));
}

TEST_F(NeuTtsSynthesizerTest, TheSeedDecidesTheSamples) {
    // The end token is favoured from position 300 on; a hot temperature spreads the draws over the
    // fifty slots.
    auto options = scripted(static_cast<int32_t>(fixture::speech(11)));
    std::fill(options.script.begin() + 300, options.script.end(), fixture::generationEnd);
    const auto run = synthesizer(options);
    const auto first = run.synthesize("t", "alpha", "happy", 50.0f, 50, 1234);
    const auto again = run.synthesize("t", "alpha", "happy", 50.0f, 50, 1234);
    const auto other = run.synthesize("t", "alpha", "happy", 50.0f, 50, 4321);
    EXPECT_EQ(first.samples, again.samples);
    EXPECT_EQ(first.generatedTokens, again.generatedTokens);
    EXPECT_NE(first.samples, other.samples);
}

TEST_F(NeuTtsSynthesizerTest, SpeakersAreCheckedExactlyBeforeTheirFileIsRead) {
    const auto run = synthesizer();
    fs::remove(run.models.repoDir / "samples" / "alpha.json");
    EXPECT_EQ(neutts_test::failureText<NeuTtsPromptError>(
                  [&] { run.synthesize("t", "Alpha", "neutral", 1, 1, 1); }),
              "Unknown speaker 'Alpha'. Available: alpha");
    EXPECT_THROW(run.synthesize("t", "alpha", "neutral", 1, 1, 1), fs::filesystem_error);
}

TEST_F(NeuTtsSynthesizerTest, ShortOrMissingOutputsAreNamedBeforeTheyAreRead) {
    fixture::Options noValues;
    noValues.prefillWithoutValues = true;
    EXPECT_EQ(neutts_test::failureText<NeuTtsSynthesisError>(
                  [&] { synthesizer(noValues).synthesize("t", "alpha", "neutral", 1, 1, 1); }),
              "Model output 'logits_last/kv_k/kv_v' missing or has unexpected type");

    // What the models declare short is refused when they load, naming it: a cache, or logits that do
    // not hold every tokenizer id.
    fixture::Options shortKeys;
    shortKeys.prefillLayers = 27;
    fixture::Options narrowLogits;
    narrowLogits.logitsWidth = fixture::vocabularySize - 1;
    const struct {
        fixture::Options options;
        const char *refusal;
    } cases[] = {{shortKeys, "LM-Prefill-T768-M2048-fp16.mlmodelc: `kv_k` declares [27, 4, 2048, 128]"},
                 {narrowLogits, "Malformed tokenizer.json: its ids run to 66535, past the 66535 logits "
                                "`logits_last` of LM-Prefill-T768-M2048-fp16.mlmodelc declares"}};
    for (const auto &c : cases) {
        const std::string failure = neutts_test::failureText<std::exception>([&] { synthesizer(c.options); });
        EXPECT_NE(failure.find(c.refusal), std::string::npos) << failure;
    }
}

TEST_F(NeuTtsSynthesizerTest, NoSpeechTokenIsAnError) {
    // Fifty text tokens, then the end token.
    auto options = scripted(fixture::generationEnd);
    options.fallbackToken = 66;
    EXPECT_EQ(neutts_test::failureText<NeuTtsSynthesisError>(
                  [&] { synthesizer(options).synthesize("t", "alpha", "neutral", 1, 1, 1); }),
              "The language model produced no speech tokens");
}

TEST_F(NeuTtsSynthesizerTest, ANaNTemperatureIsRefusedBeforeAnythingIsReadOrRun) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const auto run = synthesizer(scripted(fixture::generationEnd));
    // Temperatures at or below zero and infinite ones have their meaning and still speak.
    for (const float temperature : {-inf, inf})
        EXPECT_EQ(run.synthesize("t", "alpha", "neutral", temperature, 1, 5).codeCount, 50) << temperature;
    // Once took slot 0's token at every draw and reported success.
    fs::remove(run.models.repoDir / "samples" / "alpha.json");
    for (const float temperature : {nan, -nan})
        EXPECT_EQ(neutts_test::failureText<std::invalid_argument>(
                      [&] { run.synthesize("t", "alpha", "neutral", temperature, 50, 5); }),
                  "NeuTTS temperature must be a number, not NaN");
}

// Logits with no finite value once gave token -1, which went into the decode model as an id while
// generation ran on and the audio silently lost that token. Minus infinity rules a token out; NaN is a
// broken model, refused where the logits are read.
TEST_F(NeuTtsSynthesizerTest, LogitsWithNothingToDrawEndTheRequestNamingTheOutput) {
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float poison;
        int64_t position;
        const char *detail;
    } cases[] = {{-inf, promptLength - 1, "logits_last (no finite value to draw)"},
                 {nan, promptLength - 1, "logits_last (`logits_last` holds nan at index 0)"},
                 {-inf, promptLength + 100, "logits (no finite value to draw)"},
                 {nan, promptLength + 100, "logits (`logits` holds nan at index 0)"}};
    for (const auto &c : cases) {
        fixture::Options options;
        options.poison.assign(2048, 0.0f);
        options.poison[static_cast<std::size_t>(c.position)] = c.poison;
        EXPECT_EQ(neutts_test::failureText<NeuTtsSynthesisError>(
                      [&] { synthesizer(options).synthesize("t", "alpha", "neutral", 1.0f, 50, 1); }),
                  std::string("Model output '") + c.detail + "' missing or has unexpected type")
            << c.poison << " at " << c.position;
    }
}

// Every floating output of the three models holding NaN in turn: the first call fails naming that
// output, before the cache, a draw or the samples carry it on.
TEST_F(NeuTtsSynthesizerTest, AModelOutputHoldingNaNIsRefusedNamingIt) {
#if defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "a check of returned values: the sanitizers would only repeat each real-size synthesis";
#endif
    const fs::path root = folder.path() / "poisoned";
    fixture::writeRepo(root / "neutts-2e", {{"alpha", fixture::referenceJson({4, 5, 6}, "r")}},
                       scriptedShort(fixture::generationEnd));
    const auto poisonings = test_support::enumerateFloatOutputs(root);
    std::set<std::string> outputs;
    for (const auto &poisoning : poisonings)
        outputs.insert(poisoning.output);
    EXPECT_EQ(outputs, (std::set<std::string>{"audio", "kv_k", "kv_v", "logits", "logits_last"}));
    for (const auto &poisoning : poisonings) {
        SCOPED_TRACE(poisoning.describe());
        const test_support::PoisonedOutput poisoned(root, poisoning);
        EXPECT_EQ(
            neutts_test::failureText<NeuTtsSynthesisError>([&] {
                NeuTtsSynthesizer(NeuTtsModels::load(root, {}, {})).synthesize("t", "alpha", "neutral", 1, 1, 5);
            }),
            "Model output '" + poisoning.output + " (`" + poisoning.output +
                "` holds nan at index 0)' missing or has unexpected type");
    }
}

// Each row's output of another shape: the models' own load check or the first call refuses it naming the
// output, or the speech is exactly the same. No `outputs`: every output the three models describe.
void expectNeuTtsShapeRowsRefusedByNameOrSound(const fs::path &root, const fixture::Options &options,
                                               std::vector<test_support::DescribedOutput> outputs,
                                               std::vector<test_support::OutputShapeFault> faults) {
    const fs::path repo = root / "neutts-2e";
    fixture::writeRepo(repo, {{"alpha", fixture::referenceJson({4, 5, 6}, "r")}}, options);
    const NeuTtsModels sound = NeuTtsModels::load(root, {}, {});
    const auto speak = [](const NeuTtsModels &models) {
        return NeuTtsSynthesizer(models).synthesize("t", "alpha", "neutral", 1, 1, 5).samples;
    };
    // Rows chosen by name are all to be refused: no sound samples are spoken first.
    const std::vector<float> soundSamples = outputs.empty() ? speak(sound) : std::vector<float>{};
    if (outputs.empty())
        outputs = test_support::describedOutputs(repo);
    for (const auto &described : outputs)
        for (const auto fault : faults) {
            // The codec's description fixes no number of samples per code: audio a sample longer or
            // shorter is not plainly wrong, only none is.
            if (described.output == "audio" && (fault == test_support::OutputShapeFault::lastAxisOneShort ||
                                                fault == test_support::OutputShapeFault::lastAxisOneLong))
                continue;
            SCOPED_TRACE(described.model.string() + " output " + described.output + " " +
                         test_support::describeOutputShapeFault(fault));
            const test_support::ReturnedOutputFault written(
                repo / described.model, [&](const fs::path &model) {
                    test_support::misshapeModelOutput(model, described.output, fault);
                });
            // Only the changed model is loaded again, then checked as a load checks the three.
            try {
                NeuTtsModels models = sound;
                const std::string name = described.model.string();
                (name == ModelNames::NeuTts::prefillFile  ? models.prefill
                 : name == ModelNames::NeuTts::decodeFile ? models.decode
                                                          : models.codec) =
                    platform::coreml::MLModel::load(repo / name);
                NeuTtsDeclaredShapes::require(models);
                EXPECT_TRUE(speak(models) == soundSamples) << "other samples, as a success";
            } catch (const std::exception &error) {
                EXPECT_NE(std::string(error.what()).find(described.output), std::string::npos)
                    << error.what();
            }
        }
}

// Codes in and no audio out once came back as an empty success.
TEST_F(NeuTtsSynthesizerTest, AnEmptyCodecOutputIsRefusedNamingIt) {
#if defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "a check of returned values: the sanitizers would only repeat each real-size synthesis";
#endif
    expectNeuTtsShapeRowsRefusedByNameOrSound(folder.path() / "empty", scriptedShort(fixture::generationEnd),
                                              {{std::string(ModelNames::NeuTts::codecFile), "audio"}},
                                              {test_support::OutputShapeFault::lastAxisEmpty});
}

// Every output in every wrong shape.
TEST_F(NeuTtsSynthesizerTest, EveryModelOutputOfAnotherShapeIsRefusedNamingItOrChangesNothing) {
#if defined(HARKENER_SANITIZED_BUILD)
    GTEST_SKIP() << "a check of returned values: the sanitizers would only repeat each synthesis";
#endif
    expectNeuTtsShapeRowsRefusedByNameOrSound(
        folder.path() / "misshapen", scriptedShort(fixture::generationEnd), {},
        {std::begin(test_support::everyOutputShapeFault), std::end(test_support::everyOutputShapeFault)});
}

} // namespace
} // namespace DuzezorEduzu
