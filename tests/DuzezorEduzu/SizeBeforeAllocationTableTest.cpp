// Every size a caller's configuration gives (durations, frame and chunk counts, lengths, caps), set far
// past anything a model takes: the entry that takes it runs in a child whose address space may grow by
// a fixed amount only, and must refuse naming the setting, or finish within that room. Running out of
// memory, a signal or a hang fails the row. The size-like settings come from the public headers: one the
// walk finds without a row fails the coverage test until it has one (or is listed, with its reason).
#include "tests/DuzezorEduzu/SizeBeforeAllocationTable.h"

#include "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"
#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Core/DiarizerModels.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimeline.h"
#include "DuzezorEduzu/Diarizer/DiarizerTimelineConfig.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h"
#include "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerManager.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerDiarizer.h"
#include "platform/sys/NumberCheck.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"
#include "DuzezorEduzu/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h"
#include "DuzezorEduzu/Diarizer/Offline/Clustering/KMeansClustering.h"
#include "DuzezorEduzu/ITN/TextNormalizer.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"
#include "DuzezorEduzu/Shared/ModelIO/MLArrayCache.h"
#include "DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsContinuation.h"
#include "DuzezorEduzu/TTS/Shared/PhonemeChunker.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerState.h"
#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerText.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsManager.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h"
#include "DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h"
#include "DuzezorEduzu/VAD/VadManager.h"
#include "DuzezorEduzu/VAD/VadSegmentationConfig.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/support/CohereModelFixture.h"
#include "tests/support/FolderMutation.h"
#include "tests/support/HostileNumbers.h"
#include "tests/support/KillRounds.h"
#include "tests/support/OfflineDiarizerModelFixture.h"
#include "tests/support/OnlineDiarizerModelFixture.h"
#include "tests/support/PocketTtsGenerationKit.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <climits>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace size_before_allocation {

using namespace DuzezorEduzu;
namespace fs = std::filesystem;

test_support::TempFolder &folder() {
    static test_support::TempFolder shared{"size-before-allocation"};
    return shared;
}

fs::path at(const std::string &name) {
    const fs::path path = folder().path() / name;
    fs::create_directories(path);
    return path;
}

std::vector<float> threeSeconds() {
    return testsupport::makeTone(300.0, 16000.0, 3 * 16000, 0.3f);
}

// Speaker A, then speaker B, three seconds each, as the offline stand-in models hear them.
std::vector<float> twoSpeakers() {
    std::vector<float> audio = testsupport::makeTone(testsupport::offlineSpeakerAHz, 16000.0, 3 * 16000, 0.5f);
    const auto second = testsupport::makeTone(testsupport::offlineSpeakerBHz, 16000.0, 3 * 16000, 0.5f);
    audio.insert(audio.end(), second.begin(), second.end());
    return audio;
}

// The folders are written here, before any child: each child loads them afresh.
const fs::path &offlineModels() {
    static const fs::path where = [] {
        const fs::path path = at("offline");
        testsupport::writeOfflineDiarizerModels(path);
        return path;
    }();
    return where;
}

const std::pair<fs::path, fs::path> &onlineModels() {
    static const auto paths = [] {
        const fs::path where = at("online");
        return std::pair{testsupport::writeOnlineLevelSegmentationModel(where),
                         testsupport::writeOnlineLevelEmbeddingModel(where)};
    }();
    return paths;
}

std::string offlineDiarization(const OfflineDiarizerConfig &config) {
    const fs::path &where = offlineModels();
    OfflineDiarizerModels models;
    models.segmentationModel = platform::coreml::MLModel::load(where / "Segmentation.mlmodelc");
    models.fbankModel = platform::coreml::MLModel::load(where / "FBank.mlmodelc");
    models.embeddingModel = platform::coreml::MLModel::load(where / "Embedding.mlmodelc");
    models.pldaRhoModel = platform::coreml::MLModel::load(where / "PldaRho.mlmodelc");
    models.pldaPsi.assign(128, 0.5);
    OfflineDiarizerManager manager(config);
    manager.initialize(models);
    return std::to_string(manager.process(twoSpeakers(), {}, {}).segments.size()) + " segments";
}

std::string onlineDiarization(const DiarizerConfig &config) {
    const auto &[segmentation, embedding] = onlineModels();
    DiarizerManager manager(config);
    manager.initialize(DiarizerModels::load(segmentation, embedding));
    manager.performCompleteDiarization(threeSeconds(), 16000);
    return "diarized";
}

// A sliding-window configuration with one of its four durations set, the others at the preset's.
std::string slidingWindowStart(double chunk, double hypothesis, double left, double right) {
    const SlidingWindowAsrConfig config(chunk, hypothesis, left, right, 10.0, 0.85, std::nullopt, std::nullopt);
    SlidingWindowAsrManager manager(config);
    try {
        manager.startStreaming(AudioSource::microphone);
    } catch (const std::exception &error) {
        // Past every check of the configuration: only the models are missing, and nothing was made.
        if (std::string(error.what()).find("loadModels()") != std::string::npos)
            return std::string("accepted");
        throw;
    }
    return std::string("started");
}

std::string sortformerWith(const std::function<void(SortformerConfig &)> &change) {
    SortformerConfig config = SortformerConfig::defaultConfig();
    change(config);
    SortformerDiarizer diarizer(config);
    return "made";
}

// A timeline of `frames` rows of speech in its first slot.
std::string timelineWith(const DiarizerTimelineConfig &config, int frames = 50) {
    DiarizerTimeline timeline(config);
    std::vector<float> rows(static_cast<std::size_t>(frames) * static_cast<std::size_t>(config.numSpeakers()), 0.0f);
    for (int r = 0; r < frames; ++r)
        rows[static_cast<std::size_t>(r) * static_cast<std::size_t>(config.numSpeakers())] = 0.9f;
    timeline.addPredictions(rows, {});
    return std::to_string(timeline.numFrames()) + " frames";
}

// Segments of twenty chunks of speech, then twenty of silence, under one changed duration.
std::string vadSegments(double minSpeech, double minSilence, double maxSpeech) {
    const VadSegmentationConfig config(minSpeech, minSilence, maxSpeech, 0.1, 0.3, std::nullopt, 0.15, 0.098, true);
    std::vector<VadResult> results(40);
    for (std::size_t k = 0; k < results.size(); ++k) {
        results[k].probability = k < 20 ? 0.9f : 0.0f;
        results[k].isVoiceActive = k < 20;
    }
    VadManager manager(true, VadConfig::defaults());
    return std::to_string(manager.segmentSpeech(results, 40 * VadManager::chunkSize, config).size()) + " segments";
}

std::string cohereFeatures(std::int64_t winLength, std::int64_t hopLength) {
    const CohereMelSpectrogram frontEnd(
        CohereMelSpectrogram::Config{16000, winLength, hopLength, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-8f, 1e-5f});
    return std::to_string(frontEnd.compute(threeSeconds()).validFrames) + " frames";
}

// The Cohere models of the finite-extremes table: one window of two words.
const fs::path &cohereModels() {
    static const fs::path where = [] {
        const fs::path path = at("cohere");
        test_support::cohereTestEncoder(path);
        test_support::cohereTestDecoder(path, {.steps = {7, 8, 3, 9, 10, 3, 11, 12, 3, 20, 21, 3}});
        test_support::cohereTestVocabulary(path, R"({"20": "\u2581one", "21": "\u2581two"})");
        return path;
    }();
    return where;
}

std::string cohereTranscript(std::int64_t maxNewTokens, bool longAudio) {
    const fs::path &where = cohereModels();
    const auto loaded = CoherePipeline::loadModels(where, where, where, CoherePipeline::DecoderVariant::v2,
                                                   platform::coreml::MLComputeUnits::cpuOnly);
    const CoherePipeline pipeline(std::make_shared<const CohereMelSpectrogram>(CohereMelSpectrogram::Config{
        16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-8f, 1e-5f}));
    const auto audio = threeSeconds();
    const auto result = longAudio ? pipeline.transcribeLong(audio, loaded, CohereAsrConfig::Language::english,
                                                          maxNewTokens, 1.0f, 0)
                                : pipeline.transcribe(audio, loaded, CohereAsrConfig::Language::english, maxNewTokens,
                                                      1.0f, 0);
    return "\"" + result.text + "\"";
}

// PocketTTS speaking one short sentence with the token budget of a chunk at `maxTokensPerChunk`, whole
// or frame by frame.
std::string pocketTtsSpoken(int maxTokensPerChunk, bool streamed = false) {
    test_support::PocketTtsGenerationSpec spec;
    spec.eosBias = 1000.0;
    const auto store = test_support::loadPocketTtsGenerationStore(at("pocket-tts"), spec);
    if (streamed) {
        auto frames = PocketTtsSynthesizer::synthesizeStreaming(store, "Hi.", test_support::pocketTtsPositionVoice(10),
                                                                0.7f, 1, maxTokensPerChunk, PocketTtsLanguage::english);
        std::size_t count = 0;
        while (auto frame = frames.next())
            count += frame->samples.size();
        return std::to_string(count) + " samples";
    }
    const auto result = PocketTtsSynthesizer::synthesize(store, "Hi.", test_support::pocketTtsPositionVoice(10), 0.7f,
                                                         1, false, maxTokensPerChunk, PocketTtsLanguage::english, {});
    return std::to_string(result.samples.size()) + " samples";
}

// A cache holding an English pack whose every step ends speech, and the voice "ava" in it. Written here,
// before any child.
const fs::path &pocketTtsManagerCache() {
    static const fs::path where = [] {
        const fs::path root = at("pocket-tts-manager");
        test_support::PocketTtsGenerationSpec spec;
        spec.eosBias = 1000.0;
        const auto pack = root / "Models" / "pocket-tts" / "v2.1" / "english";
        test_support::writePocketTtsGenerationPack(pack, spec);
        test_support::writePocketTtsBytes(pack / "constants_bin" / "ava.safetensors",
                                          test_support::pocketTtsVoiceSafetensors(6));
        return root;
    }();
    return where;
}

enum class PocketTtsRoad { bytes, detailed, streamed, file };

// The manager speaking one short sentence by `road` with the token budget of a chunk at `maxTokensPerChunk`.
std::string pocketTtsManagerSpoken(PocketTtsRoad road, int maxTokensPerChunk) {
    const fs::path &root = pocketTtsManagerCache();
    PocketTtsManager manager("ava", PocketTtsLanguage::english, root, PocketTtsPrecision::fp16,
                             PocketTtsModelPlacement::gpu, PocketTtsComputeUnits{});
    ModelHub::setOfflineMode(true);
    manager.initialize({});
    const std::optional<std::string> voice;
    switch (road) {
    case PocketTtsRoad::bytes:
        return std::to_string(manager.synthesize("Hi.", voice, 0.7f, false, maxTokensPerChunk, {}).size()) +
               " bytes";
    case PocketTtsRoad::detailed:
        return std::to_string(
                   manager.synthesizeDetailed("Hi.", voice, 0.7f, false, maxTokensPerChunk, {}).samples.size()) +
               " samples";
    case PocketTtsRoad::streamed: {
        auto frames = manager.synthesizeStreaming("Hi.", voice, 0.7f, maxTokensPerChunk, {});
        std::size_t count = 0;
        while (auto frame = frames.next())
            count += frame->samples.size();
        return std::to_string(count) + " samples";
    }
    case PocketTtsRoad::file: {
        const fs::path file = at("pocket-tts-file") / "speech.wav";
        manager.synthesizeToFile("Hi.", file, voice, 0.7f, false, maxTokensPerChunk, {});
        return std::to_string(fs::file_size(file)) + " bytes";
    }
    }
    return "no road";
}

// A stateful session over the "ane-state" pack speaking one short sentence with the chunk budget given.
std::string pocketTtsStateSpoken(int maxTokensPerChunk) {
    test_support::PocketTtsStateSpec spec;
    spec.eosBias = 1000.0;
    const auto store = test_support::loadPocketTtsStateStore(at("pocket-tts-state"), spec);
    const auto session = PocketTtsSynthesizer::makeStateSession(store, test_support::pocketTtsPositionVoice(10), 0.7f,
                                                                1, PocketTtsLanguage::english, maxTokensPerChunk);
    auto frames = session->frames();
    session->enqueue("Hi.");
    session->finish();
    std::size_t count = 0;
    while (auto frame = frames.next())
        count += frame->samples.size();
    return std::to_string(count) + " samples";
}

enum class PocketTtsSplit { chunks, oversized, words };

// A sentence of clauses and words cut under a token cap of `maxTokens`: no piece is sized by the cap, and
// a cap below one word leaves one word a piece.
std::string pocketTtsPieces(PocketTtsSplit split, int maxTokens) {
    const auto store = test_support::loadPocketTtsGenerationStore(at("pocket-tts-text"));
    const auto &tokenizer = store->constants()->tokenizer;
    const std::string text = "One two three, four five six; seven eight nine ten eleven twelve.";
    const auto english = PocketTtsLanguage::english;
    std::size_t pieces = 0;
    switch (split) {
    case PocketTtsSplit::chunks:
        pieces = PocketTtsSynthesizer::chunkTextWithMetadata(text, tokenizer, maxTokens, std::nullopt, 10, english)
                     .size();
        break;
    case PocketTtsSplit::oversized:
        pieces = PocketTtsSynthesizer::splitOversizedSentence(text, tokenizer, maxTokens, 10, english).size();
        break;
    case PocketTtsSplit::words:
        pieces = PocketTtsSynthesizer::splitAtWordBoundaries(text, tokenizer, maxTokens, 10, english).size();
        break;
    }
    return std::to_string(pieces) + " pieces";
}

// One window of token-coded audio decoded as a chunk whose model window is `maxModelSamples`.
std::string tdtChunkDecoded(std::int64_t maxModelSamples) {
    AsrManager manager(ASRConfig::defaults(), tokencoded::buildModelSet(at("tdt"), {}));
    const auto samples = tokencoded::speak({1, 2, 3, 4}, 0.5f);
    ChunkProcessor processor;
    processor.totalSamples = static_cast<std::int64_t>(samples.size());
    ChunkProcessor::ChunkWindow window;
    window.coreEnd = window.chunkEnd = window.readEnd = processor.totalSamples;
    window.isLastChunk = true;
    const auto decoded = processor.decodeChunk(manager, samples, window, 2, maxModelSamples, std::nullopt, 0, 0, {});
    return std::to_string(decoded.tokens.size()) + " tokens";
}

std::string g2pwEncoded(std::size_t maxLength) {
    const MandarinBertTokenizer tokenizer({{"[CLS]", 1}, {"[SEP]", 2}, {"[PAD]", 0}, {"[UNK]", 3}, {"\u884c", 4}});
    const std::vector<std::string_view> chars = {"\u884c", "\u884c"};
    return std::to_string(tokenizer.encode(chars, maxLength).inputIds.size()) + " ids";
}

// Token-coded speech heard by a recogniser of `config`: one window; a recording of several windows, in
// chunks; and a window joined to the tokens of the one before it. Token counts of the three.
std::string tdtTranscribed(const ASRConfig &config) {
    AsrManager manager(config, tokencoded::buildModelSet(at("tdt"), {}));
    std::vector<int> symbols;
    for (int i = 0; i < 10; ++i)
        symbols.insert(symbols.end(), {1, 2, 3, 4});
    TdtDecoderState state = TdtDecoderState::make(2);
    const auto one = manager.transcribe(tokencoded::speak({1, 2, 3, 4}, 0.5f), state, std::nullopt, {});
    state = TdtDecoderState::make(2);
    const auto chunked = manager.transcribe(tokencoded::speak(symbols, 0.5f), state, std::nullopt, {});
    state = TdtDecoderState::make(2);
    const auto joined = manager.transcribeChunk(tokencoded::speak({3, 4, 1, 2}, 0.5f), state, {1, 2, 3, 4},
                                                std::vector<int>{9, 15, 21, 27}, 40, false, std::nullopt, {});
    return std::to_string(one.tokenTimings.value_or(std::vector<TokenTiming>{}).size()) + ", " +
           std::to_string(chunked.tokenTimings.value_or(std::vector<TokenTiming>{}).size()) + ", " +
           std::to_string(joined.tokens.size()) + " tokens";
}

// A recording that ends on a new syllable in every frame: the model never hears a blank at its end, so
// only the caps end the decoder's last steps.
std::string tdtEndlessEnding(const ASRConfig &config) {
    AsrManager manager(config, tokencoded::buildModelSet(at("tdt"), {}));
    std::vector<float> audio = tokencoded::speak({1, 2}, 0.5f, 8, 0);
    for (int frame = 0; frame < 12; ++frame)
        tokencoded::appendSyllable(audio, 1 + frame % 4, 1, 0.5f);
    TdtDecoderState state = TdtDecoderState::make(2);
    const auto result = manager.transcribe(audio, state, std::nullopt, {});
    return std::to_string(result.tokenTimings.value_or(std::vector<TokenTiming>{}).size()) + " tokens";
}

// The chunk processor's own roads over token-coded speech with the real models: one dual-decode chunk,
// the seam-gap repair of a gap that holds speech, and the dual-decode road whole.
struct TdtRoads {
    AsrManager manager{ASRConfig::defaults(), tokencoded::buildModelSet(at("tdt"), {})};
    std::vector<float> audio = tokencoded::speak({1, 2, 3, 4}, 0.5f);
    ChunkProcessor processor{std::make_shared<ArrayAudioSampleSource>(audio),
                             static_cast<std::int64_t>(audio.size()), AppLogger("SizeBeforeAllocation"), 2.0, 1280,
                             4};
};

std::string tdtOneChunk(std::int64_t maxModelSamples) {
    TdtRoads roads;
    const auto total = static_cast<std::int64_t>(roads.audio.size());
    return std::to_string(
               roads.processor.decodeOneChunk(0, total, 0, total, roads.manager, 2, maxModelSamples, std::nullopt, {})
                   .size()) +
           " tokens";
}

std::string tdtSeamGapRepaired(std::int64_t maxModelSamples) {
    TdtRoads roads;
    const std::vector<ChunkToken> tokens{{1, 0, 0.9f, 1}, {4, 37, 0.9f, 1}};
    const Vocabulary vocabulary{{1, "\xE2\x96\x81" "a"}, {2, "\xE2\x96\x81" "b"}, {3, "\xE2\x96\x81" "c"},
                                {4, "\xE2\x96\x81" "d"}};
    return std::to_string(roads.processor
                              .repairSeamGaps(tokens, roads.manager, 2, maxModelSamples, 0.5, 0.001f,
                                              ChunkProcessor::TokenIdSet{1, 2, 3, 4}, vocabulary, std::nullopt, {})
                              .size()) +
           " tokens";
}

std::string tdtDualDecode(std::int64_t maxModelSamples) {
    TdtRoads roads;
    const ASRResult result = roads.processor.processWithDualDecodeArbitration(
        roads.manager, {&roads.manager}, 2, maxModelSamples, ChunkProcessor::Clock::now(), {}, std::nullopt, {});
    return "\"" + result.text + "\"";
}

// A unified stream whose encoder, stored under the context's name, takes the 70-7-7 window of 107,520
// samples: a second of bursts, then finish().
std::string unifiedStreamed(std::int64_t leftFrames, std::int64_t chunkFrames, std::int64_t rightFrames,
                            std::int64_t frameSamples) {
    const UnifiedConfig config(leftFrames, chunkFrames, rightFrames, 16000, frameSamples, 128, 2, 640, 1024, 10);
    const fs::path where = at("unified-" + config.contextSuffix());
    unifiedkit::writeFolder(where, {{"parakeet_unified_encoder_streaming_" + config.contextSuffix() + "_int8", 107520}});
    StreamingUnifiedAsrManager manager(std::nullopt, config, UnifiedEncoderPrecision::int8);
    manager.loadModels(where);
    manager.appendAudio(streamingkit::mono16kBuffer(unifiedkit::burstSamples(16000, {{2, 1}, {7, 3}})));
    manager.processBufferedAudio();
    return "\"" + manager.finish() + "\"";
}

std::vector<RawEmbedding> rawHistory(int count) {
    std::vector<RawEmbedding> history;
    for (int i = 0; i < count; ++i)
        history.emplace_back(UUID::random(), std::vector<float>{1.0f, static_cast<float>(i), 0.5f},
                             std::chrono::system_clock::now());
    return history;
}

std::vector<SizeRow> sizeRows() {
    const std::string offline = "DuzezorEduzu/Diarizer/Offline/Core/OfflineDiarizerConfig.h: ";
    const std::string online = "DuzezorEduzu/Diarizer/Core/DiarizerConfig.h: ";
    const std::string sliding = "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrConfig.h: ";
    const std::string sortformer = "DuzezorEduzu/Shared/Catalog/FamilyOptions/SortformerConfig.h: ";
    std::vector<SizeRow> rows = {
        // The model row: its segmentation model takes 160,000 samples.
        {offline + "OfflineDiarizerConfig.Segmentation.windowDurationSeconds", "windowDurationSeconds",
         hugeSeconds,
         [](double value) {
             OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
             config.windowDuration() = value;
             return offlineDiarization(config);
         }},
        {online + "DiarizerConfig.chunkDuration", "chunkDuration", hugeSeconds,
         [](double value) {
             DiarizerConfig config;
             config.chunkDuration = static_cast<float>(value);
             return onlineDiarization(config);
         }},
        {online + "DiarizerConfig.chunkOverlap", "chunkOverlap", hugeSeconds,
         [](double value) {
             DiarizerConfig config;
             config.chunkOverlap = static_cast<float>(value);
             return onlineDiarization(config);
         }},
        {sliding + "SlidingWindowAsrConfig.chunkSeconds_", "chunkSeconds", hugeSeconds,
         [](double value) { return slidingWindowStart(value, 5.5, 2.0, 2.0); }},
        {sliding + "SlidingWindowAsrConfig.hypothesisChunkSeconds_", "hypothesisChunkSeconds", hugeSeconds,
         [](double value) { return slidingWindowStart(11.0, value, 2.0, 2.0); }},
        {sliding + "SlidingWindowAsrConfig.leftContextSeconds_", "leftContextSeconds", hugeSeconds,
         [](double value) { return slidingWindowStart(11.0, 5.5, value, 2.0); }},
        {sliding + "SlidingWindowAsrConfig.rightContextSeconds_", "rightContextSeconds", hugeSeconds,
         [](double value) { return slidingWindowStart(11.0, 5.5, 2.0, value); }},
    };
    const std::string timeline = "DuzezorEduzu/Diarizer/DiarizerTimelineConfig.h: DiarizerTimelineConfig.";
    rows.push_back({timeline + "numSpeakers_", "numSpeakers", hugeCounts, [](double value) {
                        return timelineWith(DiarizerTimelineConfig(static_cast<int>(value)), 1);
                    }});
    rows.push_back({timeline + "maxStoredFrames_", "maxStoredFrames", hugeWholes, [](double value) {
                        return timelineWith(DiarizerTimelineConfig(2, std::nullopt, 0.5f, 0.5f, 0, 0, 0, 0,
                                                                   DiarizerActivityType::sigmoids,
                                                                   static_cast<std::int64_t>(value)));
                    }});
    rows.push_back({timeline + "onsetPadFrames_", "onsetPadFrames", hugeWholes, [](double value) {
                        return timelineWith(
                            DiarizerTimelineConfig(2, std::nullopt, 0.5f, 0.5f, static_cast<std::int64_t>(value)));
                    }});
    rows.push_back({timeline + "offsetPadFrames_", "offsetPadFrames", hugeWholes, [](double value) {
                        return timelineWith(DiarizerTimelineConfig(2, std::nullopt, 0.5f, 0.5f, 0,
                                                                   static_cast<std::int64_t>(value)));
                    }});
    rows.push_back({timeline + "frameDurationSeconds_", "frameDurationSeconds", hugeSeconds, [](double value) {
                        return timelineWith(DiarizerTimelineConfig(2, static_cast<float>(value)));
                    }});
    const std::string clustering = offline + "OfflineDiarizerConfig.";
    rows.push_back({clustering + "Clustering.maxSpeakers", "maxSpeakers", hugeCounts, [](double value) {
                        OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
                        config.clustering.maxSpeakers = static_cast<int>(value);
                        return offlineDiarization(config);
                    }});
    rows.push_back({clustering + "Clustering.numSpeakers", "numSpeakers", hugeCounts, [](double value) {
                        OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
                        config.clustering.numSpeakers = static_cast<int>(value);
                        return offlineDiarization(config);
                    }});
    rows.push_back({clustering + "Clustering.minSpeakers", "minSpeakers", hugeCounts, [](double value) {
                        OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
                        config.clustering.minSpeakers = static_cast<int>(value);
                        return offlineDiarization(config);
                    }});
    rows.push_back({clustering + "Embedding.batchSize", "batchSize|BatchSize", hugeCounts, [](double value) {
                        OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
                        config.embeddingBatchSize() = static_cast<int>(value);
                        return offlineDiarization(config);
                    }});
    rows.push_back({clustering + "VBx.maxIterations", "maxVBxIterations|maxIterations", hugeCounts,
                    [](double value) {
                        OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
                        config.maxVBxIterations() = static_cast<int>(value);
                        return offlineDiarization(config);
                    }});
    const std::string vad = "DuzezorEduzu/VAD/VadSegmentationConfig.h: VadSegmentationConfig.";
    rows.push_back({vad + "maxSpeechDuration_", "maxSpeechDuration", hugeSeconds,
                    [](double value) { return vadSegments(0.15, 0.75, value); }});
    rows.push_back({vad + "minSpeechDuration_", "minSpeechDuration", hugeSeconds,
                    [](double value) { return vadSegments(value, 0.75, 14.0); }});
    rows.push_back({vad + "minSilenceDuration_", "minSilenceDuration", hugeSeconds,
                    [](double value) { return vadSegments(0.15, value, 14.0); }});
    const std::string cohere = "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h: Config.";
    rows.push_back({cohere + "winLength", "winLength", hugeWholes, [](double value) {
                        return cohereFeatures(static_cast<std::int64_t>(value), 160);
                    }});
    rows.push_back({cohere + "hopLength", "hopLength", hugeWholes, [](double value) {
                        return cohereFeatures(400, static_cast<std::int64_t>(value));
                    }});
    // Caps a caller hands a call: the decoder's token budget and the synthesis chunk's, each held to what the
    // model's cache takes.
    const std::string cohereHeader = "DuzezorEduzu/ASR/Cohere/CoherePipeline.h: ";
    rows.push_back({cohereHeader + "transcribe(maxNewTokens)", "maxNewTokens", hugeWholes,
                    [](double value) { return cohereTranscript(static_cast<std::int64_t>(value), false); }});
    rows.push_back({cohereHeader + "transcribeLong(maxNewTokens)", "maxNewTokens", hugeWholes,
                    [](double value) { return cohereTranscript(static_cast<std::int64_t>(value), true); }});
    const std::string pocket = "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizer.h: ";
    rows.push_back({pocket + "synthesize(maxTokensPerChunk)", "maxTokensPerChunk", hugeCounts,
                    [](double value) { return pocketTtsSpoken(static_cast<int>(value)); }});
    rows.push_back({pocket + "synthesizeStreaming(maxTokensPerChunk)", "maxTokensPerChunk", hugeCounts,
                    [](double value) { return pocketTtsSpoken(static_cast<int>(value), true); }});
    const std::string pocketManager = "DuzezorEduzu/TTS/PocketTTS/PocketTtsManager.h: ";
    for (const auto &entry : {std::pair{"synthesize", PocketTtsRoad::bytes},
                              std::pair{"synthesizeDetailed", PocketTtsRoad::detailed},
                              std::pair{"synthesizeStreaming", PocketTtsRoad::streamed},
                              std::pair{"synthesizeToFile", PocketTtsRoad::file}}) {
        const PocketTtsRoad road = entry.second;
        rows.push_back({pocketManager + entry.first + "(maxTokensPerChunk)", "maxTokensPerChunk", countsAndBelow,
                        [road](double value) { return pocketTtsManagerSpoken(road, static_cast<int>(value)); }});
    }
    rows.push_back({"DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerState.h: makeStateSession(maxTokensPerChunk)",
                    "maxTokensPerChunk", countsAndBelow,
                    [](double value) { return pocketTtsStateSpoken(static_cast<int>(value)); }});
    const std::string pocketText = "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsSynthesizerText.h: ";
    for (const auto &entry : {std::pair{"chunkTextWithMetadata", PocketTtsSplit::chunks},
                              std::pair{"splitOversizedSentence", PocketTtsSplit::oversized},
                              std::pair{"splitAtWordBoundaries", PocketTtsSplit::words}}) {
        const PocketTtsSplit split = entry.second;
        rows.push_back({pocketText + entry.first + "(maxTokens)", "maxTokens", countsAndBelow,
                        [split](double value) { return pocketTtsPieces(split, static_cast<int>(value)); }});
    }
    // Widths and windows a caller hands a helper that sizes arrays by them.
    rows.push_back({"DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h: decodeChunk(maxModelSamples)",
                    "maxModelSamples", hugeWholes,
                    [](double value) { return tdtChunkDecoded(static_cast<std::int64_t>(value)); }});
    rows.push_back({"DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h: encode(maxLength)", "maxLength",
                    hugeWholes, [](double value) { return g2pwEncoded(static_cast<std::size_t>(value)); }});
    rows.push_back({"DuzezorEduzu/TTS/Supertonic3/Pipeline/Synthesize/Supertonic3LatentSampler.h: mask(maxLen)", "maxLen",
                    hugeCounts, [](double value) {
                        return std::to_string(Supertonic3LatentSampler::mask({3, 5}, static_cast<int>(value)).size()) +
                               " values";
                    }});
    rows.push_back({"DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3UnicodeProcessor.h: mask(maxLen)",
                    "maxLen", hugeCounts, [](double value) {
                        return std::to_string(Supertonic3UnicodeProcessor::mask({3, 5}, static_cast<int>(value)).size()) +
                               " rows";
                    }});
    // The streaming Sortformer's lengths size its state when it is made.
    const std::vector<std::pair<std::string, int SortformerConfig::*>> lengths = {
        {"chunkLen", &SortformerConfig::chunkLen},
        {"chunkLeftContext", &SortformerConfig::chunkLeftContext},
        {"chunkRightContext", &SortformerConfig::chunkRightContext},
        {"fifoLen", &SortformerConfig::fifoLen},
        {"spkcacheLen", &SortformerConfig::spkcacheLen},
        {"spkcacheSilFramesPerSpk", &SortformerConfig::spkcacheSilFramesPerSpk},
    };
    for (const auto &[name, member] : lengths)
        rows.push_back({sortformer + "SortformerConfig." + name, name, hugeCounts, [member](double value) {
                            return sortformerWith(
                                [&](SortformerConfig &config) { config.*member = static_cast<int>(value); });
                        }});
    // The timeline's frame cap and frame length as the other doors set them.
    rows.push_back({timeline + "maxStoredFrames", "maxStoredFrames", wholesAndBelow, [](double value) {
                        return timelineWith(DiarizerTimelineConfig::withSeconds(
                            2, std::nullopt, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, DiarizerActivityType::sigmoids,
                            static_cast<std::int64_t>(value)));
                    }});
    rows.push_back({timeline + "frameDurationSeconds", "frameDurationSeconds", secondsAndBelow, [](double value) {
                        return timelineWith(DiarizerTimelineConfig::defaultConfig(2, static_cast<float>(value)));
                    }});
    // The TDT decoder's caps and the recogniser's sizes: each walks a window, a recording in chunks and a
    // joined window; the per-step cap also a recording whose last frames never fall silent.
    const std::string asr = "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h: ";
    const auto tdtWith = [](int maxSymbolsPerStep, int boundarySearchFrames, int maxTokensPerChunk) {
        ASRConfig config = ASRConfig::defaults();
        config.tdtConfig = TdtConfig(true, maxSymbolsPerStep, {0, 1, 2, 3, 4}, 8192, boundarySearchFrames,
                                     maxTokensPerChunk, 5);
        return config;
    };
    rows.push_back({asr + "TdtConfig.maxSymbolsPerStep", "maxSymbolsPerStep", countsAndBelow, [=](double value) {
                        const ASRConfig config = tdtWith(static_cast<int>(value), 20, 150);
                        return tdtTranscribed(config) + "; " + tdtEndlessEnding(config);
                    }});
    rows.push_back({asr + "TdtConfig.boundarySearchFrames", "boundarySearchFrames", countsAndBelow,
                    [=](double value) { return tdtTranscribed(tdtWith(10, static_cast<int>(value), 150)); }});
    rows.push_back({asr + "TdtConfig.maxTokensPerChunk", "maxTokensPerChunk", countsAndBelow, [=](double value) {
                        const ASRConfig config = tdtWith(10, 20, static_cast<int>(value));
                        return tdtTranscribed(config) + "; " + tdtEndlessEnding(config);
                    }});
    rows.push_back({asr + "ASRConfig.encoderHiddenSize", "encoderHiddenSize", countsAndBelow, [](double value) {
                        ASRConfig config = ASRConfig::defaults();
                        config.encoderHiddenSize = static_cast<int>(value);
                        return tdtTranscribed(config);
                    }});
    rows.push_back({asr + "ASRConfig.parallelChunkConcurrency", "parallelChunkConcurrency", countsAndBelow,
                    [](double value) {
                        ASRConfig config = ASRConfig::defaults();
                        config.parallelChunkConcurrency = static_cast<int>(value);
                        return tdtTranscribed(config);
                    }});
    // The chunk processor's other roads pad to the model window they are handed, as decodeChunk does.
    const std::string chunks = "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h: ";
    rows.push_back({chunks + "decodeOneChunk(maxModelSamples)", "maxModelSamples", wholesAndBelow,
                    [](double value) { return tdtOneChunk(static_cast<std::int64_t>(value)); }});
    rows.push_back({chunks + "repairSeamGaps(maxModelSamples)", "maxModelSamples", wholesAndBelow,
                    [](double value) { return tdtSeamGapRepaired(static_cast<std::int64_t>(value)); }});
    rows.push_back({chunks + "processWithDualDecodeArbitration(maxModelSamples)", "maxModelSamples", wholesAndBelow,
                    [](double value) { return tdtDualDecode(static_cast<std::int64_t>(value)); }});
    // A unified stream's window is its context frames times the frame: held to the encoder's.
    const std::string unified = "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig.";
    rows.push_back({unified + "leftFrames_", "leftFrames", wholesAndBelow, [](double value) {
                        return unifiedStreamed(static_cast<std::int64_t>(value), 7, 7, 1280);
                    }});
    rows.push_back({unified + "chunkFrames_", "chunkFrames", wholesAndBelow, [](double value) {
                        return unifiedStreamed(70, static_cast<std::int64_t>(value), 7, 1280);
                    }});
    rows.push_back({unified + "rightFrames_", "rightFrames", wholesAndBelow, [](double value) {
                        return unifiedStreamed(70, 7, static_cast<std::int64_t>(value), 1280);
                    }});
    rows.push_back({unified + "frameSamples_", "frameSamples", wholesAndBelow, [](double value) {
                        return unifiedStreamed(70, 7, 7, static_cast<std::int64_t>(value));
                    }});
    rows.push_back({unified + "maxSymbolsPerFrame_", "maxSymbolsPerFrame", wholesAndBelow, [](double value) {
                        const UnifiedConfig config(70, 7, 7, 16000, 1280, 128, 2, 640, 1024,
                                                   static_cast<std::int64_t>(value));
                        const fs::path where = at("unified-symbols");
                        unifiedkit::writeFolder(where, {{"parakeet_unified_encoder_streaming_70_7_7_int8", 107520}});
                        StreamingUnifiedAsrManager manager(std::nullopt, config, UnifiedEncoderPrecision::int8);
                        manager.loadModels(where);
                        manager.appendAudio(
                            streamingkit::mono16kBuffer(unifiedkit::burstSamples(16000, {{2, 1}, {7, 3}})));
                        return "\"" + manager.finish() + "\"";
                    }});
    // Caps on what a list keeps, a cache holds and a text is cut into: nothing is made from them.
    const std::string speakers = "DuzezorEduzu/Diarizer/Clustering/SpeakerUtilities.h: ";
    rows.push_back({speakers + "addRawEmbedding(maxCapacity)", "maxCapacity", countsAndBelow, [](double value) {
                        const auto added = SpeakerUtilities::addRawEmbedding(
                            rawHistory(3), UUID::random(), {0.5f, 0.5f, 0.5f}, std::chrono::system_clock::now(),
                            static_cast<int>(value));
                        return std::to_string(added ? added->updated.size() : 0) + " kept";
                    }});
    rows.push_back({speakers + "mergeSpeakers(maxCapacity)", "maxCapacity", countsAndBelow, [](double value) {
                        return std::to_string(SpeakerUtilities::mergeSpeakers(rawHistory(3), 2.0f, rawHistory(2),
                                                                              1.0f, static_cast<int>(value))
                                                  .mergedRaw.size()) +
                               " kept";
                    }});
    rows.push_back({"DuzezorEduzu/Shared/ModelIO/MLArrayCache.h: MLArrayCache(maxCacheSize)", "maxCacheSize",
                    countsAndBelow, [](double value) {
                        MLArrayCache cache(static_cast<int>(value));
                        const std::vector<std::int64_t> shape{1, 4096};
                        cache.prewarm({{shape, platform::coreml::MLMultiArrayDataType::Float32}, {{1}, platform::coreml::MLMultiArrayDataType::Int32}});
                        for (int i = 0; i < 20; ++i)
                            cache.returnArray(cache.getArray(shape, platform::coreml::MLMultiArrayDataType::Float32));
                        return std::to_string(cache.cachedCount(shape, platform::coreml::MLMultiArrayDataType::Float32)) + " held";
                    }});
    const std::string text = "One two, three four. Five six seven; eight nine ten, eleven twelve.";
    rows.push_back({"DuzezorEduzu/TTS/Shared/PhonemeChunker.h: chunk(maxLength)", "maxLength", countsAndBelow,
                    [=](double value) {
                        return std::to_string(PhonemeChunker::chunk(text, static_cast<int>(value),
                                                                    PhonemeChunker::defaultBoundaryPunctuation(), true)
                                                  .size()) +
                               " pieces";
                    }});
    rows.push_back({"DuzezorEduzu/TTS/Supertonic3/Pipeline/Preprocess/Supertonic3TextChunker.h: chunk(maxLen)",
                    "maxLen", countsAndBelow, [=](double value) {
                        return std::to_string(Supertonic3TextChunker::chunk(text, static_cast<int>(value)).size()) +
                               " pieces";
                    }});
    rows.push_back({"DuzezorEduzu/TTS/LuxTts/Pipeline/LuxTtsContinuation.h: chunks(maxTokens)", "maxTokens",
                    countsAndBelow, [](double value) {
                        std::vector<int> tokens(40);
                        for (std::size_t i = 0; i < tokens.size(); ++i)
                            tokens[i] = i % 7 == 6 ? 3 : 10 + static_cast<int>(i);
                        return std::to_string(
                                   LuxTtsContinuation::chunks(tokens, static_cast<int>(value), {3}).size()) +
                               " spans";
                    }});
    // Overlap and search lengths: held within the two token lists they compare.
    const std::vector<int> before{5, 6, 7, 8, 9, 10}, after{9, 10, 11, 12};
    const auto same = [](int a, int b) { return a == b; };
    const std::string matcher = "DuzezorEduzu/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h: ";
    rows.push_back({matcher + "findSuffixPrefixMatch(maxOverlap)", "maxOverlap", wholesAndBelow, [=](double value) {
                        const auto found = SequenceMatcher::findSuffixPrefixMatch(
                            before, after, static_cast<std::int64_t>(value), same);
                        return std::to_string(found ? found->length : 0) + " overlapping";
                    }});
    rows.push_back({matcher + "findBoundedSubstringMatch(maxSearchLength)", "maxSearchLength", wholesAndBelow,
                    [=](double value) {
                        const auto found = SequenceMatcher::findBoundedSubstringMatch(
                            before, std::vector<int>{11, 9, 10, 12}, static_cast<std::int64_t>(value), 3, same);
                        return std::to_string(found ? found->length : 0) + " repeated";
                    }});
    rows.push_back({"DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h: "
                    "removeDuplicateTokenSequence(maxOverlap)",
                    "maxOverlap", countsAndBelow, [=](double value) {
                        return std::to_string(TokenPostProcessing::removeDuplicateTokenSequence(
                                                  AppLogger("SizeBeforeAllocation"), before, after,
                                                  static_cast<int>(value), std::nullopt, std::nullopt, 2,
                                                  std::nullopt, 20)
                                                  .removedCount) +
                               " removed";
                    }});
    // Iteration caps end a loop that convergence ends first; nothing is kept per iteration.
    const std::string kmeans = "DuzezorEduzu/Diarizer/Offline/Clustering/KMeansClustering.h: ";
    const auto sixPoints = [] {
        return std::vector<std::vector<double>>{{1, 0, 0}, {0.9, 0.1, 0}, {1, 0.1, 0.1},
                                                {0, 1, 0}, {0.1, 0.9, 0}, {0, 1, 0.1}};
    };
    rows.push_back({kmeans + "clusterWithCentroids(maxIterations)", "maxIterations", countsAndBelow,
                    [=](double value) {
                        return std::to_string(KMeansClustering::clusterWithCentroids(sixPoints(), 2,
                                                                                     static_cast<int>(value), 7)
                                                  .centroids.size()) +
                               " centroids";
                    }});
    rows.push_back({kmeans + "clusterWithCentroidsNInit(maxIterations)", "maxIterations", countsAndBelow,
                    [=](double value) {
                        return std::to_string(KMeansClustering::clusterWithCentroidsNInit(
                                                  sixPoints(), 2, static_cast<int>(value), 3, 7)
                                                  .centroids.size()) +
                               " centroids";
                    }});
    rows.push_back({"DuzezorEduzu/ITN/TextNormalizer.h: normalizeSentence(maxSpanTokens)", "maxSpanTokens",
                    {UINT32_MAX, 1e6, 0}, [](double value) {
                        return TextNormalizer().normalizeSentence(
                            "i paid twenty three dollars on the third of may at five thirty pm",
                            static_cast<std::uint32_t>(value));
                    }});
    for (auto &row : attemptAndThresholdRows())
        rows.push_back(std::move(row));
    return rows;
}

// Parameters a row's run passes its value through on the way to its field: each entry, then the row.
const std::vector<std::pair<std::string, std::string>> &reachedThroughRows() {
    static const std::vector<std::pair<std::string, std::string>> through = {
        {"DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h: TdtConfig(maxSymbolsPerStep)",
         "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h: TdtConfig.maxSymbolsPerStep"},
        {"DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h: TdtConfig(maxTokensPerChunk)",
         "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRConfig.h: TdtConfig.maxTokensPerChunk"},
        {"DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig(maxSymbolsPerFrame)",
         "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h: UnifiedConfig.maxSymbolsPerFrame_"},
        {"DuzezorEduzu/VAD/VadSegmentationConfig.h: VadSegmentationConfig(maxSpeechDuration)",
         "DuzezorEduzu/VAD/VadSegmentationConfig.h: VadSegmentationConfig.maxSpeechDuration_"},
        {"DuzezorEduzu/Shared/Download/RetryPolicy.h: run(maxAttempts)",
         "DuzezorEduzu/Shared/Download/RetryPolicy.h: withRetry(maxAttempts)"},
    };
    return through;
}

// Whether `text` holds `names` or one of its "a|b" alternatives.
bool namesOneOf(const std::string &text, const std::string &names) {
    std::size_t start = 0;
    while (true) {
        const std::size_t bar = names.find('|', start);
        if (text.find(names.substr(start, bar - start)) != std::string::npos)
            return true;
        if (bar == std::string::npos)
            return false;
        start = bar + 1;
    }
}

bool sanitized() {
#if defined(HARKENER_SANITIZED_BUILD)
    return true;
#else
    return false;
#endif
}

TEST(SizeBeforeAllocationTableTest, EverySizeIsRefusedByNameOrFitsBeforeAnythingIsAllocated) {
    if (sanitized())
        GTEST_SKIP() << "the sanitizers reserve address space: the limit would refuse every child";
    if (test_support::rerunKillTestInFreshProcess())
        return;
    offlineModels();
    onlineModels();
    cohereModels();
    pocketTtsManagerCache();
    tokencoded::buildModelSet(at("tdt"), {});
    prepareAttemptAndThresholdRows();
    for (const SizeRow &row : sizeRows()) {
        for (const double value : row.values) {
            const std::string label = row.covers + " = " + platform::sys::numberText(value);
            // A few hundred megabytes: the work of three seconds of audio, never a window of the setting.
            const auto outcome = test_support::runLimited([&] { return row.run(value); }, std::size_t{768} << 20,
                                                          std::chrono::seconds(120));
            switch (outcome.kind) {
            case test_support::LimitedOutcome::Kind::result:
                break;
            case test_support::LimitedOutcome::Kind::refused:
                EXPECT_TRUE(namesOneOf(outcome.text, row.name))
                    << label << ": refused without naming " << row.name << ": " << outcome.text;
                break;
            default:
                ADD_FAILURE() << label << ": " << outcome.describe();
            }
        }
    }
}

// The size-like settings of the public headers (durations, counts, lengths, windows and caps) and the caps
// their functions take.
TEST(SizeBeforeAllocationTableTest, EverySizeSettingOfThePublicHeadersHasRows) {
    namespace hostile = test_support::hostile;
    const auto root = hostile::sourceRoot();
    static const std::regex sizeName(
        R"(\.\w*(Duration|Seconds|Frames|Len|Length|Count|Size|Samples|Ms|Tokens|Capacity|Context|Iterations|Speakers|PerSpk|PerSpeaker|PerStep|PerFrame|PerChunk|Concurrency|Window|Overlap|Gap)_?$)",
        std::regex::icase);
    std::set<std::string> found;
    for (const auto &entry : hostile::settingsFields(root, {"DuzezorEduzu"}))
        if (std::regex_search(entry, sizeName))
            found.insert(entry);
    // And the caps a caller hands a function ("maxTokens", "maxLength", "maxNewTokens", ...).
    static const std::regex capName(R"(\(max[A-Z]\w*\)$)");
    for (const auto &entry : hostile::functionParameters(root, hostile::headersUnder(root, "DuzezorEduzu")))
        if (std::regex_search(entry, capName))
            found.insert(entry);
    ASSERT_GT(found.size(), 20u) << "the headers were not found under " << root;
    std::set<std::string> covered;
    for (const auto &row : sizeRows())
        covered.insert(row.covers);
    for (const auto &[entry, row] : reachedThroughRows()) {
        if (!covered.contains(row))
            ADD_FAILURE() << entry << " is said to be reached through a row that is not there: " << row;
        covered.insert(entry);
    }
    std::set<std::string> waiting;
    for (const auto &line : hostile::listedLines(root / "tests/DuzezorEduzu/SizeBeforeAllocationNotYetCovered.txt"))
        waiting.insert(line.substr(0, line.find(" -- ")));
    for (const auto &setting : found)
        if (!covered.contains(setting) && !waiting.contains(setting))
            ADD_FAILURE() << "no size rows for " << setting;
    for (const auto &setting : covered)
        if (!found.contains(setting))
            ADD_FAILURE() << "a row covers a setting the headers do not declare: " << setting;
    for (const auto &setting : waiting)
        if (covered.contains(setting) || !found.contains(setting))
            ADD_FAILURE() << "listed as not yet covered, yet covered or gone: " << setting;
}

} // namespace size_before_allocation
