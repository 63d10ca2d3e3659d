// The finite-extremes table of the recognition side: batch recognisers, voice-activity detectors,
// speaker embedders, enhancement and diarizers, each given every finite extreme. The diarizers that
// resample are given the same at 8, 44.1 and 48 kHz. The coverage test walks the public headers for
// every parameter that takes samples or features.
#include "DuzezorEduzu/ASR/Canary/CanaryManager.h"
#include "DuzezorEduzu/ASR/Canary/CanaryModels.h"
#include "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"
#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerManager.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcTokenizer.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceManager.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceModels.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Diarizer/Extraction/EmbeddingExtractor.h"
#include "DuzezorEduzu/Diarizer/LS-EEND/LSEENDDiarizer.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"
#include "DuzezorEduzu/Enhancement/DararORU/DararOruManager.h"
#include "DuzezorEduzu/Speaker/CampPlusEmbedder.h"
#include "DuzezorEduzu/VAD/FsmnVadManager.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "platform/coreml/MLModel.h"
#include "tests/DuzezorEduzu/ASR/Paraformer/ParaformerTestModels.h"
#include "tests/DuzezorEduzu/FiniteExtremeTable.h"
#include "tests/DuzezorEduzu/VAD/FsmnVadTestModels.h"
#include "tests/support/CampPlusModelFixture.h"
#include "tests/support/CanaryModelFixture.h"
#include "tests/support/CohereModelFixture.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/DararOruModelFixture.h"
#include "tests/support/FrameCodedModels.h"
#include "tests/support/HostileNumbers.h"
#include "tests/support/LSEENDModelFixture.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/SileroModelFixture.h"
#include "tests/support/SortformerModelFixture.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace finite_extremes_recognition {

using namespace DuzezorEduzu;
using finite_extremes::Entry;
using finite_extremes::Outcome;
using finite_extremes::refusedOr;
namespace fs = std::filesystem;
using platform::coreml::MLModel;

// Every sample a recogniser takes is within ±65536 (full scale 1, or 16-bit values as floats); the one
// refusal of a sample beyond it names the sample.
using finite_extremes::farSample;
constexpr auto key = &finite_extremes::parameterKey;

// A recogniser's text is always whole; its numbers (times, confidences) must be finite.
Outcome transcript(std::vector<float> numbers) {
    numbers.push_back(0.0f); // the text itself: one value for a result that holds no numbers
    const std::size_t count = numbers.size();
    return {std::move(numbers), count, ""};
}

std::vector<float> tone16k(std::size_t count, float amplitude = 0.3f) {
    return testsupport::makeTone(440.0, 16000.0, static_cast<int>(count), amplitude);
}

// The models every row loads once, on first use.
struct Models {
    test_support::TempFolder folder{"finite-extremes-recognition"};
    fs::path at(const std::string &name) {
        const fs::path path = folder.path() / name;
        fs::create_directories(path);
        return path;
    }
};

Models &models() {
    static Models shared;
    return shared;
}

std::vector<float> diarizerOutcomeValues(const DiarizerTimeline &timeline) {
    auto values = timeline.finalizedPredictions();
    const auto tentative = timeline.tentativePredictions();
    values.insert(values.end(), tentative.begin(), tentative.end());
    return values;
}

// A diarizer given its samples at `rate`: the resampling ones take any rate a caller names.
Entry sortformerEntry(double rate) {
    const std::string header = "Diarizer/Sortformer/SortformerDiarizer.h";
    return {"SortformerDiarizer::processComplete at " + std::to_string(static_cast<int>(rate)) + " Hz",
            {key(header, "processComplete(samples)"), key("Diarizer/Diarizer.h", "processComplete(samples)")},
            farSample,
            [rate] { return testsupport::makeTone(300.0, rate, static_cast<int>(rate * 3), 0.3f); },
            [rate](std::vector<float> samples) {
                return refusedOr([&] {
                    static const fs::path model = test_support::sortformerTestModel(models().at("sortformer"));
                    SortformerDiarizer diarizer;
                    diarizer.initialize(model, platform::coreml::MLComputeUnits::cpuOnly);
                    const auto &timeline = diarizer.processComplete(samples, rate, std::nullopt, true, {}, {});
                    auto values = diarizerOutcomeValues(timeline);
                    const std::size_t count = values.size();
                    return Outcome{std::move(values), count == 0 ? 1 : count, ""};
                });
            }};
}

Entry sortformerStreamEntry(double rate) {
    const std::string header = "Diarizer/Sortformer/SortformerDiarizer.h";
    return {"SortformerDiarizer::addAudio at " + std::to_string(static_cast<int>(rate)) + " Hz",
            {key(header, "addAudio(samples)"), key(header, "process(samples)"),
             key("Diarizer/Diarizer.h", "addAudio(samples)"), key("Diarizer/Diarizer.h", "process(samples)")},
            farSample,
            [rate] { return testsupport::makeTone(300.0, rate, static_cast<int>(rate * 3), 0.3f); },
            [rate](std::vector<float> samples) {
                return refusedOr([&] {
                    static const fs::path model = test_support::sortformerTestModel(models().at("sortformer"));
                    SortformerDiarizer diarizer;
                    diarizer.initialize(model, platform::coreml::MLComputeUnits::cpuOnly);
                    std::vector<float> values;
                    try {
                        diarizer.addAudio(samples, rate);
                    } catch (const std::exception &error) {
                        // The stream goes on with the next buffer.
                        diarizer.addAudio(testsupport::makeTone(300.0, rate, static_cast<int>(rate), 0.3f),
                                          rate);
                        diarizer.process({});
                        throw;
                    }
                    diarizer.process({});
                    values = diarizerOutcomeValues(diarizer.timeline());
                    const std::size_t count = values.size();
                    return Outcome{std::move(values), count == 0 ? 1 : count, ""};
                });
            }};
}

Entry lseendEntry(double rate) {
    const std::string header = "Diarizer/LS-EEND/LSEENDDiarizer.h";
    return {"LSEENDDiarizer::processComplete at " + std::to_string(static_cast<int>(rate)) + " Hz",
            {key(header, "processComplete(samples)")},
            farSample,
            [rate] { return testsupport::makeTone(300.0, rate, static_cast<int>(rate * 3), 0.3f); },
            [rate](std::vector<float> samples) {
                return refusedOr([&] {
                    static const auto model =
                        std::make_shared<LSEENDModel>(test_support::lseendTestModel(models().at("lseend")));
                    LSEENDDiarizer diarizer(model);
                    const auto &timeline = diarizer.processComplete(samples, rate, std::nullopt, true, {}, {});
                    auto values = diarizerOutcomeValues(timeline);
                    const std::size_t count = values.size();
                    return Outcome{std::move(values), count == 0 ? 1 : count, ""};
                });
            }};
}

Entry lseendStreamEntry(double rate) {
    const std::string header = "Diarizer/LS-EEND/LSEENDDiarizer.h";
    return {"LSEENDDiarizer::addAudio at " + std::to_string(static_cast<int>(rate)) + " Hz",
            {key(header, "addAudio(samples)"), key(header, "process(samples)")},
            farSample,
            [rate] { return testsupport::makeTone(300.0, rate, static_cast<int>(rate * 3), 0.3f); },
            [rate](std::vector<float> samples) {
                return refusedOr([&] {
                    static const auto model =
                        std::make_shared<LSEENDModel>(test_support::lseendTestModel(models().at("lseend")));
                    LSEENDDiarizer diarizer(model);
                    try {
                        diarizer.addAudio(samples, rate);
                    } catch (const std::exception &) {
                        diarizer.addAudio(testsupport::makeTone(300.0, rate, static_cast<int>(rate), 0.3f),
                                          rate);
                        diarizer.process({});
                        throw;
                    }
                    diarizer.process({});
                    auto values = diarizerOutcomeValues(diarizer.timeline());
                    const std::size_t count = values.size();
                    return Outcome{std::move(values), count == 0 ? 1 : count, ""};
                });
            }};
}

// Audio longer than one model window: "hello world" ten times over, about 20 s.
std::vector<float> longTokenCodedAudio() {
    std::vector<int> symbols;
    for (int i = 0; i < 10; ++i)
        symbols.insert(symbols.end(), {1, 2, 3, 4});
    return tokencoded::speak(symbols, 0.5f);
}

AsrManager &tokenCodedManager() {
    static AsrManager manager(ASRConfig::defaults(), tokencoded::buildModelSet(models().at("tdt"), {}));
    return manager;
}

std::vector<float> resultNumbers(const ASRResult &result) {
    std::vector<float> numbers{result.confidence, static_cast<float>(result.duration)};
    for (const auto &timing : result.tokenTimings.value_or(std::vector<TokenTiming>{}))
        numbers.insert(numbers.end(), {static_cast<float>(timing.startTime), static_cast<float>(timing.endTime),
                                       timing.confidence});
    return numbers;
}

} // namespace finite_extremes_recognition

std::vector<finite_extremes::Entry> finite_extremes::recognitionEntries() {
    using namespace finite_extremes_recognition;
    std::vector<Entry> entries = {
        {"AsrManager::transcribe (TDT batch)",
         {key("ASR/Parakeet/SlidingWindow/TDT/AsrManager.h", "transcribe(samples)")},
         farSample,
         [] { return tokencoded::speak({1, 2, 3}, 0.5f); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 TdtDecoderState state = TdtDecoderState::make(2);
                 return transcript(resultNumbers(tokenCodedManager().transcribe(samples, state, std::nullopt, {})));
             });
         }},
        {"AsrManager::transcribe (TDT long audio, in chunks)",
         {key("ASR/Parakeet/SlidingWindow/TDT/AsrManager.h", "transcribe(samples)")},
         farSample,
         longTokenCodedAudio,
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 TdtDecoderState state = TdtDecoderState::make(2);
                 return transcript(resultNumbers(tokenCodedManager().transcribe(samples, state, std::nullopt, {})));
             });
         }},
        {"ChunkProcessor::decodeChunk",
         {key("ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h", "decodeChunk(samples)")},
         farSample,
         [] { return tokencoded::speak({1, 2, 3, 4}, 0.5f); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 const auto n = static_cast<std::int64_t>(samples.size());
                 ChunkProcessor processor;
                 processor.totalSamples = n;
                 ChunkProcessor::ChunkWindow window;
                 window.coreEnd = window.chunkEnd = window.readEnd = n;
                 window.isLastChunk = true;
                 const auto decoded = processor.decodeChunk(tokenCodedManager(), samples, window, 2,
                                                            tokencoded::kWindow, std::nullopt, 0, 0, {});
                 std::vector<float> numbers;
                 for (const auto &token : decoded.tokens)
                     numbers.insert(numbers.end(), {static_cast<float>(token.timestamp), token.confidence});
                 return transcript(std::move(numbers));
             });
         }},
        {"CtcKeywordSpotter::spotKeywordsWithLogProbs",
         {key("ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h", "spotKeywordsWithLogProbs(audioSamples)")},
         farSample,
         [] {
             std::vector<float> audio = test_support::ctcTokenAudioSilence(3.0);
             test_support::writeCtcTokenAudio(audio, 1.0, {5, test_support::ctcTokenAudioBlank, 6});
             return audio;
         },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static const fs::path folder =
                     test_support::writeCtcTokenAudioModelFolder(models().at("ctc") / "parakeet-ctc-110m-coreml");
                 const CtcKeywordSpotter spotter(CtcModels::loadDirect(folder, CtcModelVariant::ctc110m),
                                                 test_support::ctcTokenAudioBlank);
                 const CustomVocabularyContext vocabulary(
                     {CustomVocabularyTerm("Kafka", std::nullopt, std::nullopt, std::vector<int>{5, 6})}, 0.5f,
                     -12.0f, 0.5f, 0.5f, 3);
                 const auto result = spotter.spotKeywordsWithLogProbs(samples, vocabulary);
                 std::vector<float> numbers;
                 for (const auto &detection : result.detections)
                     numbers.push_back(detection.score);
                 return transcript(std::move(numbers));
             });
         }},
        {"CanaryManager::transcribe",
         {key("ASR/Canary/CanaryManager.h", "transcribe(audio)")},
         farSample,
         [] { return testsupport::canary::audioWithCodes(80000, {{0, 20}}); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static const fs::path folder = [] {
                     const fs::path at = models().at("canary") / "set";
                     testsupport::canary::writeSet(
                         at, {.decoder = testsupport::canary::codeFirst({{20, 21}, {21, 3}})});
                     return at;
                 }();
                 CanaryManager manager(CanaryModels::load(folder, CanaryPrecision::int4),
                                       {16053, 7, 4, 16, 64, 64, 5, 9, 11, 13});
                 manager.transcribe(samples);
                 return transcript({});
             });
         }},
        {"CoherePipeline::transcribe",
         {key("ASR/Cohere/CoherePipeline.h", "transcribe(audio)"),
          key("ASR/Cohere/CoherePipeline.h", "transcribeLong(audio)")},
         farSample,
         [] { return tone16k(8000); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static const fs::path folder = [] {
                     const fs::path at = models().at("cohere");
                     test_support::cohereTestEncoder(at);
                     test_support::cohereTestDecoder(at, {.steps = {7, 8, 3, 9, 10, 3, 11, 12, 3, 20, 21, 3}});
                     test_support::cohereTestVocabulary(at, R"({"20": "\u2581one", "21": "\u2581two"})");
                     return at;
                 }();
                 const auto loaded =
                     CoherePipeline::loadModels(folder, folder, folder, CoherePipeline::DecoderVariant::v2,
                                                platform::coreml::MLComputeUnits::cpuOnly);
                 const CoherePipeline pipeline(std::make_shared<const CohereMelSpectrogram>(
                     CohereMelSpectrogram::Config{16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f,
                                                  5.9604645e-8f, 1e-5f}));
                 pipeline.transcribe(samples, loaded, CohereAsrConfig::Language::english, 8, 1.0f, 0);
                 return transcript({});
             });
         }},
        {"ParaformerManager::transcribeWithTimestamps",
         {key("ASR/Paraformer/ParaformerManager.h", "transcribeWithTimestamps(audio)"),
          key("ASR/Paraformer/ParaformerManager.h", "transcribe(audio)")},
         farSample,
         [] { return paraformertest::audioFor({1, 2, 3, 4, 5}); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static const fs::path folder = [] {
                     const fs::path at = models().at("paraformer");
                     paraformertest::writeSet(at);
                     return at;
                 }();
                 ParaformerManager manager(ParaformerModels::load(folder));
                 std::vector<float> numbers;
                 for (const auto &segment : manager.transcribeWithTimestamps(samples))
                     numbers.insert(numbers.end(),
                                    {static_cast<float>(segment.startTime), static_cast<float>(segment.endTime)});
                 manager.transcribe(samples);
                 return transcript(std::move(numbers));
             });
         }},
        {"SenseVoiceManager::transcribe",
         {key("ASR/SenseVoice/SenseVoiceManager.h", "transcribe(audio)"),
          key("ASR/SenseVoice/SenseVoiceManager.h", "transcribeDetailed(audio)")},
         farSample,
         [] {
             namespace fc = testsupport::framecoded;
             std::vector<std::vector<float>> frames;
             for (const int code : {1, 1, 0, 2, 3}) {
                 std::vector<float> frame(fc::kFeatureWidth, 0.0f);
                 frame[static_cast<std::size_t>(code)] = 1.0f;
                 frames.push_back(frame);
             }
             return fc::audioFromFrames(frames);
         },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 namespace fc = testsupport::framecoded;
                 static const fs::path folder = [] {
                     const fs::path at = models().at("sensevoice");
                     fc::writePreprocessor(at, {"SenseVoicePreprocessor"});
                     fc::SenseVoiceEncoderOptions encoder;
                     encoder.channelToId = {{0, 0}, {1, 4}, {2, 5}, {3, 6}, {4, 7}};
                     encoder.queryIds = {1, 2, 0, 3};
                     fc::writeSenseVoiceEncoder(at, encoder);
                     fc::writeVocabulary(at, {"<blank>", "<|en|>", "<|NEUTRAL|>", "<|withitn|>",
                                              "\xE2\x96\x81hi", "\xE2\x96\x81there", "!", "x"});
                     return at;
                 }();
                 SenseVoiceManager manager(SenseVoiceModels::load(folder));
                 manager.transcribeDetailed(samples);
                 return transcript({});
             });
         }},
        {"VadManager::processAudioSamples (Silero)",
         {key("VAD/VadManager.h", "processAudioSamples(samples)"), key("VAD/VadManager.h", "process(samples)")},
         farSample,
         [] { return vadtest::chunkAudio({0.1f, 0.9f, 0.9f, 0.1f}); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 vadtest::SileroModelDescription description;
                 description.probability = vadtest::Probability::chunkEnergy;
                 static const auto model = MLModel::load(vadtest::writeSileroModel(models().at("silero"), description));
                 VadManager vad(VadConfig(0.5f, false, platform::coreml::MLComputeUnits::cpuOnly), model);
                 std::vector<float> probabilities;
                 for (const auto &result : vad.processAudioSamples(samples))
                     probabilities.push_back(result.probability);
                 return Outcome{std::move(probabilities), (samples.size() + 4095) / 4096, ""};
             });
         }},
        {"VadManager::segmentSpeech (Silero)",
         {key("VAD/VadManager.h", "segmentSpeech(samples)"), key("VAD/VadManager.h", "segmentSpeechAudio(samples)")},
         farSample,
         [] { return vadtest::chunkAudio({0.1f, 0.9f, 0.9f, 0.1f}); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 vadtest::SileroModelDescription description;
                 description.probability = vadtest::Probability::chunkEnergy;
                 static const auto model =
                     MLModel::load(vadtest::writeSileroModel(models().at("silero-segments"), description));
                 VadManager vad(VadConfig(0.5f, false, platform::coreml::MLComputeUnits::cpuOnly), model);
                 std::vector<float> times;
                 for (const auto &segment : vad.segmentSpeech(samples, VadSegmentationConfig::defaults()))
                     times.insert(times.end(), {static_cast<float>(segment.startTime),
                                                static_cast<float>(segment.endTime)});
                 return transcript(std::move(times));
             });
         }},
        {"VadManager::processChunk (Silero)",
         {key("VAD/VadManager.h", "processChunk(chunk)"), key("VAD/VadManager.h", "processStreamingChunk(chunk)")},
         farSample,
         [] { return std::vector<float>(4096, 0.05f); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 vadtest::SileroModelDescription description;
                 description.probability = vadtest::Probability::chunkEnergy;
                 static const auto model =
                     MLModel::load(vadtest::writeSileroModel(models().at("silero-chunk"), description));
                 VadManager vad(VadConfig(0.5f, false, platform::coreml::MLComputeUnits::cpuOnly), model);
                 const VadResult result = vad.processChunk(samples);
                 std::vector<float> values{result.probability};
                 values.insert(values.end(), result.outputState.hiddenState.begin(),
                               result.outputState.hiddenState.end());
                 return Outcome{std::move(values), 129, ""};
             });
         }},
        {"FsmnVadManager::detect",
         {key("VAD/FsmnVadManager.h", "detect(audio)"), key("VAD/FsmnVadManager.h", "silenceProbabilities(audio)")},
         farSample,
         [] { return tone16k(16000); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static const fs::path folder = [] {
                     const fs::path at = models().at("fsmn");
                     fsmntest::writeModels(at);
                     return at;
                 }();
                 FsmnVadManager vad(FsmnVadModels::load(folder));
                 auto silence = vad.silenceProbabilities(samples);
                 for (const auto &segment : vad.detect(samples))
                     silence.insert(silence.end(),
                                    {static_cast<float>(segment.startMs), static_cast<float>(segment.endMs)});
                 return transcript(std::move(silence));
             });
         }},
        {"CampPlusEmbedder::embed",
         {key("Speaker/CampPlusEmbedder.h", "embed(audio)")},
         farSample,
         [] { return tone16k(16000, 0.25f); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static const fs::path folder = [] {
                     const fs::path at = models().at("campplus");
                     test_support::writeCampPlusEchoPreprocessor(at);
                     test_support::writeCampPlusMeanModel(at);
                     return at;
                 }();
                 CampPlusEmbedder embedder(CampPlusModels::load(folder));
                 auto embedding = embedder.embed(std::span<const float>(samples));
                 return Outcome{std::move(embedding), static_cast<std::size_t>(CampPlusEmbedder::embeddingDim), ""};
             });
         }},
        {"EmbeddingExtractor::getEmbeddings",
         {key("Diarizer/Extraction/EmbeddingExtractor.h", "getEmbeddings(audio)")},
         farSample,
         [] { return tone16k(160000); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static const auto model = std::shared_ptr<const MLModel>(
                     MLModel::load(testsupport::writeOnlineLevelEmbeddingModel(models().at("extraction"))));
                 EmbeddingExtractor extractor(model);
                 const std::vector<std::vector<float>> masks(3, std::vector<float>(589, 1.0f));
                 std::vector<float> values;
                 for (const auto &embedding : extractor.getEmbeddings(samples, masks, 0.5f))
                     values.insert(values.end(), embedding.begin(), embedding.end());
                 return Outcome{std::move(values), 3 * 256, ""};
             });
         }},
        {"DiarizerManager::performCompleteDiarization (online)",
         {key("Diarizer/Core/DiarizerManager.h", "performCompleteDiarization(samples)"),
          key("Diarizer/Core/DiarizerManager.h", "extractSpeakerEmbedding(samples)")},
         farSample,
         [] { return testsupport::makeOnlineLevelAudio({{0, 3}, {0.1, 4}, {0, 3}}); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static const auto loaded = [] {
                     const fs::path at = models().at("online");
                     return DiarizerModels::load(testsupport::writeOnlineLevelSegmentationModel(at),
                                                 testsupport::writeOnlineLevelEmbeddingModel(at));
                 }();
                 DiarizerManager manager;
                 manager.initialize(loaded);
                 std::vector<float> values;
                 for (const auto &segment : manager.performCompleteDiarization(samples).segments)
                     values.insert(values.end(), {segment.startTimeSeconds(), segment.endTimeSeconds()});
                 return transcript(std::move(values));
             });
         }},
        {"OfflineDiarizerManager::process",
         {key("Diarizer/Offline/Core/OfflineDiarizerManager.h", "process(audio)"),
          key("Diarizer/Offline/Core/OfflineDiarizerManager.h", "prepare(audio)")},
         farSample,
         [] { return testsupport::makeSpeakerTurns({{1, 4.0}, {2, 4.0}}); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static const OfflineDiarizerModels loaded = [] {
                     const fs::path at = models().at("offline");
                     testsupport::writeOfflineDiarizerModels(at);
                     OfflineDiarizerModels m;
                     m.segmentationModel = MLModel::load(at / "Segmentation.mlmodelc");
                     m.fbankModel = MLModel::load(at / "FBank.mlmodelc");
                     m.embeddingModel = MLModel::load(at / "Embedding.mlmodelc");
                     m.pldaRhoModel = MLModel::load(at / "PldaRho.mlmodelc");
                     m.pldaPsi.assign(128, 0.5);
                     return m;
                 }();
                 OfflineDiarizerManager manager(OfflineDiarizerConfig::defaultConfig());
                 manager.initialize(loaded);
                 std::vector<float> values;
                 for (const auto &segment : manager.process(samples, {}, {}).segments)
                     values.insert(values.end(), {segment.startTimeSeconds(), segment.endTimeSeconds()});
                 return transcript(std::move(values));
             });
         }},
        {"DararOruManager::process (microphone)",
         {key("Enhancement/DararORU/DararOruManager.h", "process(mic)")},
         farSample,
         [] { return tone16k(8192); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 static const auto model = MLModel::load(test_support::writeDararOruTestModel(
                     models().at("dararoru"), "model",
                     {.samples = samplesPerCall(DararOruChunk::batch256ms), .tracksLevel = true}));
                 const DararOruManager manager(
                     DararOruConfig{DararOruVariant::v12, DararOruChunk::batch256ms,
                                    platform::coreml::MLComputeUnits::cpuOnly},
                     model);
                 auto out = manager.process(samples, {});
                 const std::size_t count = samples.size();
                 return Outcome{std::move(out), count, ""};
             });
         }},
        {"DararOruManager::process (reference)",
         {key("Enhancement/DararORU/DararOruManager.h", "process(reference)")},
         farSample,
         [] { return tone16k(8192); },
         [](std::vector<float> reference) {
             return refusedOr([&] {
                 static const auto model = MLModel::load(test_support::writeDararOruTestModel(
                     models().at("dararoru-reference"), "model",
                     {.samples = samplesPerCall(DararOruChunk::batch256ms), .subtractsReference = true}));
                 const DararOruManager manager(
                     DararOruConfig{DararOruVariant::v12, DararOruChunk::batch256ms,
                                    platform::coreml::MLComputeUnits::cpuOnly},
                     model);
                 auto out = manager.process(tone16k(reference.size()), reference, {});
                 const std::size_t count = reference.size();
                 return Outcome{std::move(out), count, ""};
             });
         }},
    };
    for (const double rate : {16000.0, 8000.0, 44100.0, 48000.0}) {
        entries.push_back(sortformerEntry(rate));
        entries.push_back(sortformerStreamEntry(rate));
        entries.push_back(lseendEntry(rate));
        entries.push_back(lseendStreamEntry(rate));
    }
    return entries;
}

namespace finite_extremes_recognition {

TEST(FiniteExtremeRecognitionTableTest, EveryEntryRefusesItsInputByNameOrGivesAFiniteFullResult) {
    finite_extremes::expectEveryRowSound(finite_extremes::recognitionEntries());
}

// The rows of every table; a new table is added here once, and both coverage checks read it.
std::vector<Entry> everyTablesEntries() {
    std::vector<Entry> all;
    for (const auto &entries : {finite_extremes::synthesisEntries(), finite_extremes::recognitionEntries(),
                                finite_extremes::helperEntries(), finite_extremes::diarizerStepEntries(),
                                finite_extremes::storedValueEntries(), finite_extremes::asrStepEntries(),
                                finite_extremes::streamingEntries(),
                                finite_extremes::synthesisChatterboxNeuEntries(),
                                finite_extremes::synthesisKokoroEntries(),
                                finite_extremes::synthesisPocketSuperEntries(),
                                finite_extremes::synthesisLuxStyleEntries()})
        all.insert(all.end(), entries.begin(), entries.end());
    return all;
}

// Every public parameter that takes samples or features has rows in one of the tables, or is listed with
// the reason it has none yet; a listed one that has rows by now, or is gone, fails too (the list shrinks).
TEST(FiniteExtremeRecognitionTableTest, EverySampleParameterOfThePublicHeadersHasRows) {
    const auto root = test_support::hostile::sourceRoot();
    const auto found = test_support::hostile::sampleParameters(
        root, test_support::hostile::headersUnder(root, "DuzezorEduzu"));
    ASSERT_GT(found.size(), 100u) << "the headers were not found under " << root;
    std::set<std::string> covered;
    for (const auto &entry : everyTablesEntries())
        covered.insert(entry.covers.begin(), entry.covers.end());
    std::set<std::string> waiting;
    for (const auto &line :
         test_support::hostile::listedLines(root / "tests/DuzezorEduzu/FiniteExtremeNotYetCovered.txt"))
        waiting.insert(line.substr(0, line.find(" -- ")));
    const std::set<std::string> exists(found.begin(), found.end());
    for (const auto &parameter : exists)
        if (!covered.contains(parameter) && !waiting.contains(parameter))
            ADD_FAILURE() << "no finite-extreme rows for " << parameter;
    for (const auto &parameter : covered)
        if (!exists.contains(parameter))
            ADD_FAILURE() << "a row covers a parameter the headers do not declare: " << parameter;
    for (const auto &parameter : waiting)
        if (covered.contains(parameter) || !exists.contains(parameter))
            ADD_FAILURE() << "listed as not yet covered, yet covered or gone: " << parameter;
}

// The entries a reason says a parameter is "reached (only) through": "A::f and g, whose rows ..." names
// A::f and A::g.
std::vector<std::string> reachedThrough(const std::string &reason) {
    const std::size_t at = reason.find("through ");
    if (at == std::string::npos || reason.rfind("reached", at) == std::string::npos)
        return {};
    std::string clause = reason.substr(at + 8);
    for (const char *end : {", whose", ", which", " whose", " which"})
        clause = clause.substr(0, clause.find(end));
    std::vector<std::string> named;
    std::string owner;
    static const std::regex separator(R"(, | and )");
    for (std::sregex_token_iterator piece(clause.begin(), clause.end(), separator, -1), last; piece != last; ++piece) {
        std::string call = *piece;
        if (const auto colons = call.find("::"); colons != std::string::npos)
            owner = call.substr(0, colons);
        else if (!owner.empty())
            call = owner + "::" + call;
        named.push_back(call);
    }
    return named;
}

// A reason that a parameter is reached only through other entries holds only while those entries have
// rows: each entry it names is a row of the tables, by the row's name or by a parameter a row covers.
TEST(FiniteExtremeRecognitionTableTest, EveryEntryAReasonNamesHasRows) {
    const auto root = test_support::hostile::sourceRoot();
    const std::vector<Entry> all = everyTablesEntries();
    const auto hasRows = [&all](const std::string &call) {
        const std::string owner = call.substr(0, call.find("::"));
        const std::string function = call.substr(call.find("::") + 2);
        return std::any_of(all.begin(), all.end(), [&](const Entry &entry) {
            if (entry.name.starts_with(call) &&
                (entry.name.size() == call.size() || entry.name[call.size()] == ' ' || entry.name[call.size()] == ','))
                return true;
            return std::any_of(entry.covers.begin(), entry.covers.end(), [&](const std::string &covered) {
                return covered.find("/" + owner + ".h: " + function + "(") != std::string::npos;
            });
        });
    };
    int checked = 0;
    for (const auto &line :
         test_support::hostile::listedLines(root / "tests/DuzezorEduzu/FiniteExtremeNotYetCovered.txt")) {
        const std::size_t dash = line.find(" -- ");
        if (dash == std::string::npos)
            continue;
        for (const auto &call : reachedThrough(line.substr(dash + 4))) {
            ++checked;
            EXPECT_NE(call.find("::"), std::string::npos) << line << ": names no entry in " << call;
            if (call.find("::") != std::string::npos) {
                EXPECT_TRUE(hasRows(call)) << line << ": " << call << " has no rows";
            }
        }
    }
    EXPECT_GT(checked, 0) << "no reason names the entries it is reached through";
}

} // namespace finite_extremes_recognition
