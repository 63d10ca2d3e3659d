// The recognisers' rows of the model-folder mutation table: each family's generated folder, a load and
// one call.
#include "DuzezorEduzu/ASR/Canary/CanaryManager.h"
#include "DuzezorEduzu/ASR/Canary/CanaryModels.h"
#include "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"
#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerManager.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcTokenizer.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceManager.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceModels.h"
#include "tests/DuzezorEduzu/ASR/Paraformer/ParaformerTestModels.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualPipelineFixture.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelKit.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"
#include "tests/support/CanaryModelFixture.h"
#include "tests/support/CohereModelFixture.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/FrameCodedModels.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace recogniser_mutation_rows {

namespace fs = std::filesystem;
using test_support::fixed;
using test_support::ModelFolderMutationTest;
using test_support::ModelOutputInfinityTest;
using test_support::ModelOutputNaNTest;
using test_support::ModelOutputOneShortTest;
using test_support::ModelOutputShapeTest;
using test_support::MutationFamily;

std::string idList(const std::vector<int64_t> &ids) {
    std::string text;
    for (const int64_t id : ids)
        text += std::to_string(id) + " ";
    return text;
}

MutationFamily multilingualNemotronFamily() {
    return {"NemotronMultilingual",
            [](const fs::path &root) {
                const scriptkit::Script script{{1, scriptkit::Code{{10}}},
                                               {2, scriptkit::Code{{12, 13}}},
                                               {5, scriptkit::Code{{scriptkit::kTagEn, 40}}}};
                // Caches far smaller than the real model's, declared in metadata.json too.
                scriptkit::EncoderOptions encoder{.codes = {{5, 0, 1, 2, 0}}};
                encoder.channelShape = {1, 2, 7, 16};
                encoder.timeShape = {1, 2, 16, 8};
                const fs::path folder =
                    pipelinefixture::writeFolder(root / "multilingual", {encoder, script, {"decoder_joint"}});
                nlohmann::json metadata = nlohmann::json::parse(std::ifstream(folder / "metadata.json"));
                metadata["cache_channel_shape"] = encoder.channelShape;
                metadata["cache_time_shape"] = encoder.timeShape;
                std::ofstream(folder / "metadata.json") << metadata.dump();
                return folder;
            },
            [](const fs::path &folder) {
                DuzezorEduzu::StreamingNemotronMultilingualAsrManager manager;
                manager.loadModels(folder);
                const std::string partial = manager.process(pipelinefixture::multilingualLoudChunk());
                return partial + "|" + manager.finish() + "|" + manager.detectedLanguage().value_or("-");
            }};
}

MutationFamily eouFamily() {
    return {"StreamingEou",
            [](const fs::path &root) {
                return streamingkit::writeEouModelFolder(root / "eou",
                                                         {.script = {{4, 0, 99}, {6, 0, 99}, {8, 0, 99}}});
            },
            [](const fs::path &folder) {
                DuzezorEduzu::StreamingEouAsrManager manager(platform::coreml::MLModelConfiguration{},
                                                             DuzezorEduzu::StreamingChunkSize::ms160, 1280,
                                                             false);
                manager.loadModels(folder);
                const std::string partial =
                    manager.process(streamingkit::mono16kBuffer(std::vector<float>(3840, 0.0f)));
                return partial + "|" + manager.finish();
            }};
}

MutationFamily unifiedFamily() {
    return {"Unified",
            [](const fs::path &root) {
                return unifiedkit::writeFolder(
                    root / "unified", {{"parakeet_unified_encoder_int8", 240000}},
                    {.joint = {.codeToToken = {{3, 10}, {4, 12}, {5, 14}, {6, 16}, {7, 18}}}});
            },
            [](const fs::path &folder) {
                DuzezorEduzu::UnifiedAsrManager manager(std::nullopt,
                                                        DuzezorEduzu::UnifiedConfig::withContext(70, 13, 13),
                                                        DuzezorEduzu::UnifiedEncoderPrecision::int8);
                manager.loadModels(folder);
                const auto samples = unifiedkit::burstSamples(32000, {{2, 1}, {7, 3}, {12, 5}, {17, 2}});
                const auto result = manager.transcribeWithTimings(samples);
                std::string text = result.text + "|";
                for (const auto &timing : result.tokenTimings)
                    text += timing.token + "@" + fixed(timing.startTime) + " ";
                return text;
            }};
}

MutationFamily ctcFamily() {
    using namespace DuzezorEduzu;
    return {"CtcKeywordModels",
            [](const fs::path &root) {
                return test_support::writeCtcTokenAudioModelFolder(root / "parakeet-ctc-110m-coreml");
            },
            [](const fs::path &folder) {
                const auto tokenizer = CtcTokenizer::load(folder);
                const CtcKeywordSpotter spotter(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m),
                                                test_support::ctcTokenAudioBlank);
                const auto ids = tokenizer->encode("kafka");
                std::vector<float> audio = test_support::ctcTokenAudioSilence(3.0);
                std::vector<int> tokens;
                for (const int id : ids) {
                    tokens.push_back(id);
                    tokens.push_back(test_support::ctcTokenAudioBlank);
                }
                test_support::writeCtcTokenAudio(audio, 1.0, tokens);
                const CustomVocabularyContext vocabulary(
                    {CustomVocabularyTerm("Kafka", std::nullopt, std::nullopt, std::nullopt, ids)}, 0.5f,
                    -12.0f, 0.5f, 0.5f, 3);
                const auto result = spotter.spotKeywordsWithLogProbs(audio, vocabulary);
                std::string text = std::to_string(result.totalFrames) + " frames|";
                for (const auto &detection : result.detections)
                    text += detection.term.text() + " " + std::to_string(detection.startFrame) + "-" +
                            std::to_string(detection.endFrame) + " " + fixed(detection.score) + "; ";
                return text;
            },
            false,
            false,
            // The count of classes is the model's own.
            {"ctc_head_raw_output"}};
}

MutationFamily canaryFamily() {
    using namespace DuzezorEduzu;
    return {"Canary",
            [](const fs::path &root) {
                testsupport::canary::writeSet(
                    root / "canary", {.decoder = testsupport::canary::codeFirst({{20, 21}, {21, 3}})});
                return root / "canary";
            },
            [](const fs::path &folder) {
                CanaryManager manager(CanaryModels::load(folder, CanaryPrecision::int4),
                                      {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13});
                return manager.transcribe(testsupport::canary::audioWithCodes(80000, {{0, 20}}));
            }};
}

MutationFamily cohereFamily() {
    using namespace DuzezorEduzu;
    return {"Cohere",
            [](const fs::path &root) {
                const fs::path folder = root / "cohere";
                fs::create_directories(folder);
                test_support::cohereTestEncoder(folder);
                test_support::cohereTestDecoder(folder, {.steps = {7, 8, 3, 9, 10, 3, 11, 12, 3, 20, 21, 3}});
                test_support::cohereTestVocabulary(folder,
                                                   R"({"20": "\u2581one", "21": "\u2581two", "40": "!"})");
                return folder;
            },
            [](const fs::path &folder) {
                const auto models =
                    CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v2,
                                               platform::coreml::MLComputeUnits::cpuOnly);
                const CoherePipeline pipeline(
                    std::make_shared<const CohereMelSpectrogram>(CohereMelSpectrogram::Config{
                        16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-8f, 1e-5f}));
                std::vector<float> audio(8000);
                for (std::size_t i = 0; i < audio.size(); ++i)
                    audio[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
                const auto result =
                    pipeline.transcribe(audio, models, CohereAsrConfig::Language::english, 8, 1.0f, 0);
                return result.text + "|" + idList(result.tokenIds);
            }};
}

MutationFamily paraformerFamily() {
    using namespace DuzezorEduzu;
    return {"Paraformer",
            [](const fs::path &root) {
                fs::create_directories(root / "paraformer");
                paraformertest::writeSet(root / "paraformer");
                return root / "paraformer";
            },
            [](const fs::path &folder) {
                ParaformerManager manager(ParaformerModels::load(folder));
                return manager.transcribe(paraformertest::audioFor({1, 2, 3, 4, 5}));
            },
            false,
            false,
            // The count of classes is the model's own.
            {"logits"}};
}

MutationFamily senseVoiceFamily() {
    using namespace DuzezorEduzu;
    namespace fc = testsupport::framecoded;
    return {"SenseVoice",
            [](const fs::path &root) {
                const fs::path folder = root / "sensevoice";
                fs::create_directories(folder);
                fc::writePreprocessor(folder, {"SenseVoicePreprocessor"});
                fc::SenseVoiceEncoderOptions encoder;
                encoder.channelToId = {{0, 0}, {1, 4}, {2, 5}, {3, 6}, {4, 7}};
                encoder.queryIds = {1, 2, 0, 3};
                fc::writeSenseVoiceEncoder(folder, encoder);
                fc::writeVocabulary(folder, {"<blank>", "<|en|>", "<|NEUTRAL|>", "<|withitn|>",
                                             "\xE2\x96\x81hi", "\xE2\x96\x81there", "!", "x"});
                return folder;
            },
            [](const fs::path &folder) {
                SenseVoiceManager manager(SenseVoiceModels::load(folder));
                std::vector<std::vector<float>> frames;
                for (const int code : {1, 1, 0, 2, 3}) {
                    std::vector<float> frame(fc::kFeatureWidth, 0.0f);
                    frame[static_cast<std::size_t>(code)] = 1.0f;
                    frames.push_back(frame);
                }
                return manager.transcribe(fc::audioFromFrames(frames));
            }};
}

std::vector<MutationFamily> recogniserFamilies() {
    return {multilingualNemotronFamily(),
            eouFamily(),
            unifiedFamily(),
            ctcFamily(),
            canaryFamily(),
            cohereFamily(),
            paraformerFamily(),
            senseVoiceFamily()};
}

// Three suites of rows, each one process of the test run well within its time-out.
INSTANTIATE_TEST_SUITE_P(Recognisers, ModelFolderMutationTest,
                         testing::Values(unifiedFamily(), ctcFamily(), canaryFamily(), paraformerFamily(),
                                         senseVoiceFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(RecognisersStreaming, ModelFolderMutationTest,
                         testing::Values(multilingualNemotronFamily(), eouFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(RecognisersCohere, ModelFolderMutationTest, testing::Values(cohereFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(Recognisers, ModelOutputNaNTest, testing::ValuesIn(recogniserFamilies()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(Recognisers, ModelOutputInfinityTest, testing::ValuesIn(recogniserFamilies()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(Recognisers, ModelOutputOneShortTest, testing::ValuesIn(recogniserFamilies()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(Recognisers, ModelOutputShapeTest,
                         testing::ValuesIn(recogniserFamilies()),
                         test_support::mutationFamilyName);

} // namespace recogniser_mutation_rows
