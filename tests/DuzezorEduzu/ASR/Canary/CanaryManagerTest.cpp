#include "DuzezorEduzu/ASR/Canary/CanaryManager.h"

#include "DuzezorEduzu/ASR/Canary/CanaryModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/coreml/PredictionHook.h"
#include "tests/support/CanaryModelFixture.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <numeric>

namespace DuzezorEduzu {

// The tests' window into the manager's steps.
struct CanaryManagerInternals {
    using DecoderContext = CanaryManager::DecoderContext;
    static int64_t argmax(const platform::coreml::MLMultiArray &logits) {
        return CanaryManager::argmax(logits);
    }
    static std::string detokenize(const CanaryManager &manager, const std::vector<int64_t> &tokens) {
        return manager.detokenize(tokens);
    }
    static DecoderContext makeDecoderContext(const platform::coreml::MLMultiArray &encoder, int64_t length) {
        return CanaryManager::makeDecoderContext(encoder, length);
    }
};

namespace {

namespace fs = std::filesystem;
namespace cf = testsupport::canary;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

const std::vector<int32_t> &canaryTestPrompt() {
    static const std::vector<int32_t> prompt{16053, 7, 4, 16, 64, 64, 5, 9, 11, 13};
    return prompt;
}

// k -> k + 1 from `first` up to `last`, whose successor is the end token.
std::map<int, int> canaryChain(int first, int last) {
    std::map<int, int> chain;
    for (int k = first; k < last; ++k)
        chain[k] = k + 1;
    return chain;
}

std::string canaryWords(int first, int last) {
    std::string text;
    for (int k = first; k <= last; ++k)
        text += (k > first ? " w" : "w") + std::to_string(k);
    return text;
}

class CanaryManagerTest : public ::testing::Test {
protected:
    test_support::TempFolder temp{"canary"};
    fs::path dir = temp.path();

    std::unique_ptr<CanaryManager> managerFor(const fs::path &folder, cf::SetOptions options) {
        cf::writeSet(folder, std::move(options));
        return std::make_unique<CanaryManager>(CanaryModels::load(folder, CanaryPrecision::int4),
                                               canaryTestPrompt());
    }
};

// What each window's preprocessor and encoder were given.
struct CanaryWindowLog {
    struct Window {
        int32_t length;
        std::vector<float> signal;
    };
    std::mutex mutex;
    std::vector<Window> windows;
    std::vector<int32_t> featureLengths;

    CanaryWindowLog() {
        platform::coreml::setPredictionHookForTesting(
            [this](const platform::coreml::MLModel &model, const platform::coreml::MLFeatureProvider &input) {
                const auto name = model.url().filename().string();
                std::lock_guard lock(mutex);
                if (name == "Preprocessor.mlmodelc") {
                    const auto signal = input.featureValue("audio_signal")->multiArrayValue();
                    const auto length = input.featureValue("audio_length")->multiArrayValue();
                    windows.push_back({length->dataPointer<int32_t>()[0], signal->toFloatVector()});
                } else if (name == "EncoderInt4.mlmodelc") {
                    featureLengths.push_back(
                        input.featureValue("features_length")->multiArrayValue()->dataPointer<int32_t>()[0]);
                }
            });
    }
    ~CanaryWindowLog() { platform::coreml::setPredictionHookForTesting({}); }
};

TEST_F(CanaryManagerTest, WindowsOverlapByThreeSeconds) {
    const auto manager = managerFor(dir, {});
    struct WindowCase {
        std::size_t samples;
        std::vector<std::size_t> starts;
        std::vector<int32_t> lengths;
    };
    const std::vector<WindowCase> cases = {
        {240000, {0}, {240000}},
        {240001, {0, 192000}, {240000, 48001}},
        {432000, {0, 192000}, {240000, 240000}},
        {432001, {0, 192000, 384000}, {240000, 240000, 48001}},
        {0, {0}, {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.samples);
        std::vector<float> audio(c.samples);
        for (std::size_t i = 0; i < audio.size(); ++i)
            audio[i] = static_cast<float>(i % 4093 + 1);
        CanaryWindowLog log;
        EXPECT_EQ(manager->transcribe(audio), "");
        ASSERT_EQ(log.windows.size(), c.starts.size());
        EXPECT_EQ(log.featureLengths, c.lengths); // "processed_length" reaches the encoder
        for (std::size_t w = 0; w < c.starts.size(); ++w) {
            const auto &window = log.windows[w];
            EXPECT_EQ(window.length, c.lengths[w]) << "window " << w;
            ASSERT_EQ(window.signal.size(), 240000u);
            const auto n = static_cast<std::size_t>(window.length);
            for (std::size_t i = 0; i < window.signal.size(); ++i) {
                const float expected = i < n ? audio[c.starts[w] + i] : 0.0f;
                if (window.signal[i] != expected) {
                    ADD_FAILURE() << "window " << w << " sample " << i << ": " << window.signal[i];
                    break;
                }
            }
        }
    }
}

TEST_F(CanaryManagerTest, SameTextWhateverTheOutputTypes) {
    const auto audio = cf::audioWithCodes(80000, {{0, 20}});
    struct TypeCase {
        std::string what;
        std::string logits;
        bool halfDecoder;
    };
    const std::vector<TypeCase> cases = {{"float32", "fp32", false},
                                         {"float16 logits", "fp16", false},
                                         {"int32 logits", "int32", false},
                                         {"float16 decoder", "fp32", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cf::SetOptions options{.decoder = cf::codeFirst({{20, 21}, {21, 22}, {22, 3}})};
        options.decoder.halfOutput = c.halfDecoder;
        options.projection.dtype = c.logits;
        const auto manager = managerFor(dir / c.what, options);
        EXPECT_EQ(manager->transcribe(audio), "w20 w21 w22");
    }
}

TEST_F(CanaryManagerTest, OverlappingWindowsMergeIntoOneStream) {
    // Twenty positions leave ten tokens per window: the windows read 20-29, 26-35 and 32-41, and each seam
    // shares four tokens.
    const auto manager = managerFor(dir, {.decoder = cf::codeFirst(canaryChain(20, 60), 20)});
    const auto audio = cf::audioWithCodes(480000, {{0, 20}, {192000, 26}, {384000, 32}});
    EXPECT_EQ(manager->transcribe(audio), canaryWords(20, 41));
    // Three shared tokens are too few: the third window is appended whole.
    const auto shifted = cf::audioWithCodes(480000, {{0, 20}, {192000, 26}, {384000, 33}});
    EXPECT_EQ(manager->transcribe(shifted), canaryWords(20, 35) + " " + canaryWords(33, 42));
}

TEST_F(CanaryManagerTest, DeclaredSequenceLengthBoundsTheTokens) {
    const auto audio = cf::audioWithCodes(16000, {{0, 20}});
    const std::vector<std::pair<int, std::string>> cases = {{11, "w20"}, {13, "w20 w21 w22"}};
    for (const auto &[sequence, text] : cases) {
        SCOPED_TRACE(sequence);
        const auto manager = managerFor(dir / std::to_string(sequence),
                                        {.decoder = cf::codeFirst(canaryChain(20, 60), sequence)});
        EXPECT_EQ(manager->transcribe(audio), text);
    }
    // No position left after the prompt: refused when the manager is built, not an empty transcript.
    for (const int sequence : {5, 10}) {
        SCOPED_TRACE(sequence);
        try {
            managerFor(dir / ("short" + std::to_string(sequence)),
                       {.decoder = cf::codeFirst(canaryChain(20, 60), sequence)});
            ADD_FAILURE() << "accepted";
        } catch (const ASRError &e) {
            EXPECT_NE(e.message().find("declares an `input_ids` length of " + std::to_string(sequence) +
                                       "; the prompt alone takes 10"),
                      std::string::npos)
                << e.message();
        }
    }
}

// The declared length sizes two arrays and bounds the decoding loop: a decoder declaring billions of
// positions is refused when the manager is built, not met as a multi-gigabyte allocation mid-call.
TEST_F(CanaryManagerTest, HugeDeclaredSequenceLengthIsRefusedAtConstruction) {
    const auto audio = cf::audioWithCodes(16000, {{0, 20}});
    const auto largest = managerFor(dir / "largest", {.decoder = cf::codeFirst({{20, 21}, {21, 3}}, 4096)});
    EXPECT_EQ(largest->transcribe(audio), "w20 w21");

    for (const int sequence : {4097, 1 << 30}) {
        SCOPED_TRACE(sequence);
        const fs::path folder = dir / std::to_string(sequence);
        cf::writeSet(folder, {.decoder = cf::codeFirst({{20, 3}}, sequence)});
        try {
            CanaryManager manager(CanaryModels::load(folder, CanaryPrecision::int4), canaryTestPrompt());
            ADD_FAILURE() << "accepted";
        } catch (const ASRError &e) {
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
            EXPECT_EQ(e.message(), "Canary decoder " + (folder / "DecoderInt4.mlmodelc").string() +
                                       " declares an `input_ids` length of " + std::to_string(sequence) +
                                       "; at most 4096 positions are supported");
        }
    }
}

TEST_F(CanaryManagerTest, NegativeDeclaredSequenceLengthIsRefusedAtConstruction) {
    for (const int64_t sequence : {int64_t{-1}, int64_t{-4096}, std::numeric_limits<int64_t>::min()}) {
        SCOPED_TRACE(sequence);
        const fs::path folder = dir / ("negative" + std::to_string(sequence));
        cf::writeSet(folder, {.decoder = cf::codeFirst({{20, 3}}, 8)});
        // The declared shape is what the manager reads; the program itself stays valid.
        const fs::path metadataFile = folder / "DecoderInt4.mlmodelc" / "metadata.json";
        nlohmann::json metadata = nlohmann::json::parse(std::ifstream(metadataFile));
        for (auto &input : metadata.at(0).at("inputSchema"))
            if (input.at("name") == "input_ids")
                input["shape"] = "[1, " + std::to_string(sequence) + "]";
        std::ofstream(metadataFile, std::ios::trunc) << metadata.dump();
        try {
            CanaryManager manager(CanaryModels::load(folder, CanaryPrecision::int4), canaryTestPrompt());
            ADD_FAILURE() << "accepted";
        } catch (const ASRError &e) {
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
            EXPECT_EQ(e.message(), "Canary decoder " + (folder / "DecoderInt4.mlmodelc").string() +
                                       " declares an `input_ids` length of " + std::to_string(sequence) +
                                       "; it must be at least 0");
        }
    }
}

TEST_F(CanaryManagerTest, EncoderLengthSetsTheMask) {
    struct LengthCase {
        std::string what;
        bool reported;
        std::size_t samples;
        std::string text; // the decoder's first token counts the valid frames
    };
    const std::vector<LengthCase> cases = {{"absent", false, 50, "w188"},
                                           {"zero", true, 0, "w1"},
                                           {"within", true, 100, "w100"},
                                           {"beyond", true, 300, "w188"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cf::SetOptions options;
        options.encoder.encoderLength = c.reported;
        options.decoder.successors = {{13, 0}};
        options.decoder.frameGate = {{13, 1.0f}};
        const auto manager = managerFor(dir / c.what, options);
        EXPECT_EQ(manager->transcribe(std::vector<float>(c.samples, 0.0f)), c.text);
    }
}

TEST_F(CanaryManagerTest, FaultyModelsAreRefusedByName) {
    struct FaultCase {
        std::string what;
        std::function<void(cf::SetOptions &)> change;
        std::string message;
    };
    const std::vector<FaultCase> cases = {
        {"no processed", [](auto &o) { o.preprocessor.processed = "mel"; },
         "Canary preprocessor produced no `processed`"},
        {"no processed length", [](auto &o) { o.preprocessor.processedLength = "mel_length"; },
         "Canary preprocessor produced no `processed_length`"},
        {"no encoder", [](auto &o) { o.encoder.output = "hidden"; }, "Canary encoder produced no `encoder`"},
        {"no decoder", [](auto &o) { o.decoder.output = "states"; }, "Canary decoder produced no `decoder`"},
        {"no logits", [](auto &o) { o.projection.output = "scores"; },
         "Canary projection produced no `logits`"},
        {"short encoder", [](auto &o) { o.encoder.frames = 100; },
         "Canary encoder `encoder` has shape [1, 1024, 100], expected [1, 1024, 188]"},
        {"narrow encoder", [](auto &o) { o.encoder.channels = 512; },
         "Canary encoder `encoder` has shape [1, 512, 188], expected [1, 1024, 188]"},
        {"flat encoder", [](auto &o) { o.encoder.flat = true; },
         "Canary encoder `encoder` has shape [1, 192512], expected [1, 1024, 188]"},
        {"short decoder", [](auto &o) { o.decoder.positions = 127; },
         "Canary decoder `decoder` has shape [1, 127, 1024], expected [1, 128, 1024]"},
        {"narrow decoder", [](auto &o) { o.decoder.width = 512; },
         "Canary decoder `decoder` has shape [1, 128, 512], expected [1, 128, 1024]"},
    };
    const auto audio = cf::audioWithCodes(16000, {{0, 20}});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        cf::SetOptions options{.decoder = cf::codeFirst({{20, 3}})};
        c.change(options);
        const auto manager = managerFor(dir / c.what, options);
        try {
            manager->transcribe(audio);
            ADD_FAILURE() << "no error";
        } catch (const ASRError &e) {
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
            EXPECT_EQ(std::string(e.what()), "ASR processing failed: " + c.message);
        }
    }
}

TEST_F(CanaryManagerTest, EmptyPromptIsRefused) {
    cf::writeSet(dir);
    try {
        CanaryManager manager(CanaryModels::load(dir, CanaryPrecision::int4), {});
        ADD_FAILURE() << "no error";
    } catch (const ASRError &e) {
        EXPECT_EQ(e.message(), "Canary prompt must hold at least one token");
    }
}

// A set assembled by hand may lack a part; the manager refuses it when built rather than ending the
// process at the first window.
TEST_F(CanaryManagerTest, AModelSetMissingAPartIsRefused) {
    cf::writeSet(dir);
    const CanaryModels loaded = CanaryModels::load(dir, CanaryPrecision::int4);
    const struct {
        const char *part;
        void (*drop)(CanaryModels &);
    } cases[] = {
        {"preprocessor", [](CanaryModels &m) { m.preprocessor.reset(); }},
        {"encoder", [](CanaryModels &m) { m.encoder.reset(); }},
        {"decoder", [](CanaryModels &m) { m.decoder.reset(); }},
        {"projection", [](CanaryModels &m) { m.projection.reset(); }},
        {"tokenizer", [](CanaryModels &m) { m.tokenizer.reset(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.part);
        CanaryModels models = loaded;
        c.drop(models);
        try {
            CanaryManager manager(std::move(models), canaryTestPrompt());
            ADD_FAILURE() << "accepted";
        } catch (const ASRError &e) {
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
            EXPECT_EQ(e.message(), std::string("Canary model set has no ") + c.part);
        }
    }
}

TEST_F(CanaryManagerTest, DetokenizeDropsSpecialTokensAndTrims) {
    const fs::path folder = dir / "text";
    cf::writeSet(folder);
    cf::writeVocabulary(folder, 256,
                        {{300, "<|en|>"},
                         {301, "\xE2\x96\x81hello"},
                         {302, "\xE2\x96\x81world"},
                         {303, "<|pnc|>"},
                         {304, "\t"}});
    const CanaryManager manager(CanaryModels::load(folder, CanaryPrecision::int4), canaryTestPrompt());
    const std::vector<std::pair<std::vector<int64_t>, std::string>> cases = {
        {{300, 301, 302}, "hello world"},
        {{301, 303, 304}, "hello"},
        {{301, 300, 300, 302}, "hello world"},
        {{9999, 301}, "hello"},
        {{}, ""},
    };
    for (const auto &[tokens, text] : cases)
        EXPECT_EQ(CanaryManagerInternals::detokenize(manager, tokens), text) << text;
}

std::shared_ptr<MLMultiArray> canaryLogits(const std::vector<float> &values, MLMultiArrayDataType type) {
    auto array =
        std::make_shared<MLMultiArray>(std::vector<int64_t>{1, static_cast<int64_t>(values.size())}, type);
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (type == MLMultiArrayDataType::Float16)
            array->dataPointer<uint16_t>()[i] = platform::coreml::floatToHalf(values[i]);
        else
            array->setValue(static_cast<int64_t>(i), values[i]);
    }
    return array;
}

TEST(CanaryArgmaxTest, LowestIndexOfTheHighestScore) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct ArgmaxCase {
        std::vector<float> scores;
        int64_t best;
    };
    const std::vector<ArgmaxCase> cases = {
        {{1, 5, 5, 2}, 1},           {{nan, 2, nan, 7}, 3}, {{nan, nan}, 0},       {{-inf, -inf, -inf}, 0},
        {{-3.4028235e38f, -inf}, 0}, {{0, 0, 0}, 0},        {{-4, -2, -2, -9}, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CanaryManagerInternals::argmax(*canaryLogits(c.scores, MLMultiArrayDataType::Float32)),
                  c.best);
    for (const auto type : {MLMultiArrayDataType::Float16, MLMultiArrayDataType::Float64})
        EXPECT_EQ(CanaryManagerInternals::argmax(*canaryLogits({1, 5, 5, nan}, type)), 1);
    EXPECT_EQ(CanaryManagerInternals::argmax(*canaryLogits({-3, 4, 9, 9}, MLMultiArrayDataType::Int32)), 2);
}

TEST(CanaryDecoderContextTest, TransposesThroughTheEncodersStrides) {
    // Frame-major memory behind a channel-major shape: element (0, d, t) lives at t * 1024 + d.
    std::vector<float> memory(188 * 1024);
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<float>(i);
    const MLMultiArray encoder(memory.data(), {1, 1024, 188}, MLMultiArrayDataType::Float32,
                               {188 * 1024, 1, 1024});
    const auto context = CanaryManagerInternals::makeDecoderContext(encoder, 300);
    EXPECT_EQ(context.embeddings->shape(), (std::vector<int64_t>{1, 188, 1024}));
    EXPECT_EQ(context.embeddings->toFloatVector(), memory);
    const std::vector<std::pair<int64_t, int>> masks = {{300, 188}, {188, 188}, {40, 40}, {0, 1}, {-7, 1}};
    for (const auto &[length, valid] : masks) {
        const auto mask =
            CanaryManagerInternals::makeDecoderContext(encoder, length).encoderMask->toFloatVector();
        ASSERT_EQ(mask.size(), 188u);
        EXPECT_EQ(std::accumulate(mask.begin(), mask.end(), 0.0f), static_cast<float>(valid)) << length;
        EXPECT_EQ(mask[static_cast<std::size_t>(valid - 1)], 1.0f) << length;
    }
}

TEST(CanaryMergeTest, JoinsAtTheLongestSharedRun) {
    using Tokens = std::vector<int64_t>;
    struct MergeCase {
        std::string what;
        Tokens prefix, suffix, merged;
    };
    // a..h = 1..8, x = 24, y = 25.
    const std::vector<MergeCase> cases = {
        {"overlap", {1, 2, 3, 4, 5, 6}, {3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"prefix keeps its tail", {1, 2, 3, 4, 5, 6, 24, 25}, {3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 24, 25, 7}},
        {"three shared", {1, 2, 3, 4, 5}, {3, 4, 5, 6}, {1, 2, 3, 4, 5, 3, 4, 5, 6}},
        // Runs 1-4 and 5-8 are both four long: the one ending first in the prefix cuts the suffix.
        {"tie",
         {1, 2, 3, 4, 9, 5, 6, 7, 8},
         {5, 6, 7, 8, 10, 1, 2, 3, 4, 11},
         {1, 2, 3, 4, 9, 5, 6, 7, 8, 11}},
        {"empty prefix", {}, {1, 2}, {1, 2}},
        {"empty suffix", {1, 2}, {}, {1, 2}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(CanaryManager::mergeTokenStreams(c.prefix, c.suffix, 32, 4), c.merged) << c.what;
}

} // namespace
} // namespace DuzezorEduzu
