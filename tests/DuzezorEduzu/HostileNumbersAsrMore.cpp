#include "tests/DuzezorEduzu/HostileNumbersAsrMore.h"

#include "DuzezorEduzu/ASR/Canary/CanaryKeywordBooster.h"
#include "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/RnntDecoder.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedEncoderRun.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedMelExtractor.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedRnntDecoder.h"
#include "DuzezorEduzu/ASR/Shared/PunctuationCommitLayer.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/support/CtcModelFixture.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace duzezoreduzu_hostile_numbers {
namespace {

using namespace DuzezorEduzu;
using test_support::hostile::HostileValue;
using test_support::hostile::NumberInput;
using test_support::hostile::NumberKind;
using test_support::hostile::Outcome;
using test_support::hostile::sound;
using test_support::hostile::unsound;

using AsrMoreRows = test_support::hostile::HeaderRows;

Outcome asrMoreExpect(bool holds, const std::string &why) {
    return holds ? sound() : unsound(why);
}

// A streaming vocabulary of two pieces (ids 0 and 7), written once for the whole table.
const std::filesystem::path &asrMoreVocabulary() {
    static const test_support::TempFolder folder{"hostile-asr-vocabulary"};
    static const std::filesystem::path file = [] {
        const auto path = folder.path() / "vocab.json";
        std::ofstream(path) << R"({"0": "<blk>", "7": "\u2581hi"})";
        return path;
    }();
    return file;
}

// --- Token ids: any id is looked up; only the two stored ones give a piece.
void asrMore_tokenizerRows(std::vector<NumberInput> &inputs) {
    const auto judged = [](const std::optional<std::string> &piece, std::int64_t id) {
        const bool stored = id == 0 || id == 7;
        return asrMoreExpect(piece.has_value() == stored, "id " + std::to_string(id) + " answered wrongly");
    };
    const AsrMoreRows plain{inputs, "DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.h"};
    for (const bool raw : {false, true})
        plain(raw ? "rawToken(id)" : "piece(id)", "id", "looked up; unknown ids give nothing",
              NumberKind::int64, [judged, raw](const HostileValue &v) {
                  const Tokenizer tokenizer(asrMoreVocabulary());
                  const auto id = v.as<std::int64_t>();
                  return judged(raw ? tokenizer.rawToken(id) : tokenizer.piece(id), id);
              });
    const AsrMoreRows multilingual{
        inputs, "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"};
    multilingual("rawToken(id)", "id", "looked up; unknown ids give nothing", NumberKind::int64,
                 [judged](const HostileValue &v) {
                     const NemotronMultilingualTokenizer tokenizer(asrMoreVocabulary(), {7});
                     const auto id = v.as<std::int64_t>();
                     return judged(tokenizer.rawToken(id), id);
                 });
}

// --- Streaming managers built without models: the EOU debounce and injected silence, the prompt id.
void asrMore_streamingRows(std::vector<NumberInput> &inputs) {
    const AsrMoreRows eou{inputs, "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"};
    eou("StreamingEouAsrManager(eouDebounceMs)", "eouDebounceMs",
        "compared with whole milliseconds in 64 bits: 0 and below confirm at the first end token",
        NumberKind::int32, [](const HostileValue &v) {
            const StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, v.as<int>(), false);
            return asrMoreExpect(manager.eouDebounceMs() == v.as<int>(), "debounce not kept");
        });
    eou("injectSilence(seconds)", "seconds", "finite, at least 0, within the stream buffer's samples",
        NumberKind::float64,
        [](const HostileValue &v) {
            StreamingEouAsrManager manager({}, StreamingChunkSize::ms160, 1280, false);
            manager.injectSilence(v.as<double>());
            return sound();
        },
        {1e5, 2e5});

    const AsrMoreRows nemotron{
        inputs, "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"};
    nemotron("setPromptId(promptId)", "promptId", "held at the 32-bit ends (logged)", NumberKind::int64,
             [](const HostileValue &v) {
                 StreamingNemotronMultilingualAsrManager manager;
                 const auto id = v.as<std::int64_t>();
                 manager.setPromptId(id);
                 const std::int64_t held = std::clamp<std::int64_t>(
                     id, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
                 return asrMoreExpect(manager.promptId() == held,
                                      "stored " + std::to_string(manager.promptId()));
             });
}

// --- Debounce of the punctuation layer: NaN and below 0 commit at once, +inf never; the layer always
// closes (a pending timer is cancelled, whatever its wait).
void asrMore_punctuationRows(std::vector<NumberInput> &inputs) {
    const AsrMoreRows punctuation{inputs, "DuzezorEduzu/ASR/Shared/PunctuationCommitLayer.h"};
    punctuation("PunctuationCommitLayer(debounceTimeout)", "debounceTimeout",
                "a timer waits timeoutDuration of it", NumberKind::float64, [](const HostileValue &v) {
                    {
                        PunctuationCommitLayer layer(v.as<double>(), {"."}, false);
                        const auto update = layer.processPartialText("one. two");
                        if (update.committedText.rfind("one.", 0) != 0 ||
                            update.committedText.find("two") != std::string::npos)
                            return unsound("committed \"" + update.committedText + "\"");
                    }
                    return sound();
                });
}

// --- Keyword boosting: thresholds compare with scores and similarities (NaN refused, the infinities
// mean "always" and "never"); the sample count only places an inserted term.
void asrMore_canaryRows(std::vector<NumberInput> &inputs) {
    const AsrMoreRows booster{inputs, "DuzezorEduzu/ASR/Canary/CanaryKeywordBooster.h"};
    struct Thresholds {
        float minScore = -5.0f, minSimilarity = 0.5f, maxSimilarity = 0.97f, insertScoreFloor = -3.0f;
    };
    // One detection of "hi" (score -1) in a transcript of two other words, with insertion on.
    const auto boosted = [](const Thresholds &t, std::size_t sampleCount) {
        static const test_support::TempFolder folder{"hostile-canary-tokenizer"};
        static const std::shared_ptr<const CtcTokenizer> tokenizer = [] {
            test_support::writeBpeTokenizerJson(folder.path(), test_support::exampleBpeTokenizer());
            return std::shared_ptr<const CtcTokenizer>(CtcTokenizer::load(folder.path()));
        }();
        CtcModels none{nullptr, nullptr, {}, {}, CtcModelVariant::ctc110m};
        const CanaryKeywordBooster b(CtcKeywordSpotter(std::move(none), 1024), tokenizer, t.minScore,
                                     t.minSimilarity, t.maxSimilarity, true, t.insertScoreFloor);
        const CtcKeywordSpotter::KeywordDetection hi{CustomVocabularyTerm("hi"), -1.0f, 10, 2, 4, 0.5, 0.7};
        const auto result = b.correct({hi}, "say what", sampleCount);
        const bool kept = t.minScore <= -1.0f;
        if (result.detected.empty() == kept)
            return unsound("detection kept against minScore " + std::to_string(t.minScore));
        if (result.text.empty() || (result.text != "say what" && result.text.find("hi") == std::string::npos))
            return unsound("text \"" + result.text + "\"");
        return sound();
    };
    const auto threshold = [&](const char *name, float Thresholds::*field) {
        booster(std::string("CanaryKeywordBooster(") + name + ")", name,
                "NaN refused by name; compared as given", NumberKind::float32,
                [boosted, field](const HostileValue &v) {
                    Thresholds t;
                    t.*field = v.as<float>();
                    return boosted(t, 32000);
                });
    };
    threshold("minScore", &Thresholds::minScore);
    threshold("minSimilarity", &Thresholds::minSimilarity);
    threshold("maxSimilarity", &Thresholds::maxSimilarity);
    threshold("insertScoreFloor", &Thresholds::insertScoreFloor);
    booster("correct(sampleCount)", "sampleCount", "places an insertion in [0, words]", NumberKind::size,
            [boosted](const HostileValue &v) { return boosted(Thresholds{}, v.as<std::size_t>()); });
}

// --- The Cohere front end's frame count: whole hops of the samples given, none for a negative count.
void asrMore_cohereRows(std::vector<NumberInput> &inputs) {
    const AsrMoreRows mel{inputs, "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"};
    mel("validFrameCount(samples)", "samples", "negative counts give 0 frames", NumberKind::int64,
        [](const HostileValue &v) {
            const CohereMelSpectrogram frontEnd(CohereMelSpectrogram::Config{
                16000, 400, 160, 128, 0.0f, 8000.0f, 0.97f, 2.0f, 5.9604645e-8f, 1e-5f});
            const auto samples = v.as<std::int64_t>();
            const std::int64_t frames = frontEnd.validFrameCount(samples);
            return asrMoreExpect(frames == std::max<std::int64_t>(samples, 0) / 160,
                                 std::to_string(frames) + " frames");
        });
}

// The generated unified and streaming decoder models, written and loaded once for the whole table.
struct AsrMoreDecoderKit {
    test_support::TempFolder folder{"hostile-asr-decoders"};
    std::filesystem::path unifiedDir = made(folder.path() / "unified");
    UnifiedRnntDecoder unified{platform::coreml::MLModel::load(unifiedkit::writeDecoder(unifiedDir)),
                               platform::coreml::MLModel::load(unifiedkit::writeJoint(unifiedDir, 16)),
                               UnifiedConfig::withContext(70, 13, 13)};
    std::shared_ptr<platform::coreml::MLModel> encoder =
        platform::coreml::MLModel::load(unifiedkit::writeEncoder(unifiedDir, "encoder", 16000));
    std::filesystem::path streamingDir = made(folder.path() / "streaming");
    RnntDecoder streaming{platform::coreml::MLModel::load(streamingkit::writeDecoder(streamingDir)),
                          platform::coreml::MLModel::load(streamingkit::writeJoint(streamingDir, 8))};

    static std::filesystem::path made(const std::filesystem::path &dir) {
        std::filesystem::create_directories(dir);
        return dir;
    }
};
AsrMoreDecoderKit &asrMoreDecoderKit() {
    static AsrMoreDecoderKit kit;
    return kit;
}

// --- Decoders: the frame range and offset of a unified decode, the skipped frames of a streaming one
// (its time offset is not used), the valid samples of an encoder window.
void asrMore_decoderRows(std::vector<NumberInput> &inputs) {
    const AsrMoreRows unified{inputs, "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedRnntDecoder.h"};
    struct Range {
        std::int64_t begin = 0, end = 3, offset = 5;
    };
    // Codes 4, 0 (blank), 6: two emissions at frames 0 and 2 of the range, plus the offset.
    const auto decoded = [](const Range &r) {
        auto &decoder = asrMoreDecoderKit().unified;
        decoder.reset();
        const auto emissions =
            decoder.decode(*unifiedkit::codedEncoderArray({4, 0, 6}), r.begin, r.end, r.offset);
        for (const auto &emission : emissions)
            if (emission.frame < r.offset || emission.frame - r.offset < r.begin ||
                emission.frame - r.offset >= r.end)
                return unsound("emission at frame " + std::to_string(emission.frame));
        return sound();
    };
    const auto range = [&](const char *input, const char *name, std::int64_t Range::*field) {
        unified(input, name, "inside the encoder output; offset sums within 64 bits", NumberKind::int64,
                [decoded, field](const HostileValue &v) {
                    Range r;
                    r.*field = v.as<std::int64_t>();
                    return decoded(r);
                });
    };
    range("decode(frameBegin)", "frameBegin", &Range::begin);
    range("decode(frameEnd)", "frameEnd", &Range::end);
    range("decode(globalFrameOffset)", "globalFrameOffset", &Range::offset);

    const AsrMoreRows encoderRun{inputs, "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedEncoderRun.h"};
    encoderRun("runUnifiedEncoder(validCount)", "validCount", "held in [0, window]", NumberKind::int64,
               [](const HostileValue &v) {
                   auto &kit = asrMoreDecoderKit();
                   UnifiedMelExtractor mel(unifiedkit::kMelBands, 16000);
                   const std::vector<float> window(16000, 0.1f);
                   const auto encoded = runUnifiedEncoder(*kit.encoder, mel, window, v.as<std::int64_t>());
                   if (encoded.validFrames < 0 || encoded.validFrames > encoded.encoder->shape()[2])
                       return unsound("validFrames " + std::to_string(encoded.validFrames));
                   return sound();
               });

    const AsrMoreRows streaming{inputs, "DuzezorEduzu/ASR/Parakeet/Streaming/RnntDecoder.h"};
    struct Skip {
        int timeOffset = 0, skipFrames = 0;
    };
    // Codes 4, 0, 6 in hidden channel 0: tokens 4 and 6 at frames 0 and 2, those at or past skipFrames.
    const auto eou = [](const Skip &k) {
        auto &decoder = asrMoreDecoderKit().streaming;
        decoder.resetState();
        auto encoder = std::make_shared<platform::coreml::MLMultiArray>(
            std::vector<std::int64_t>{1, 8, 3}, platform::coreml::MLMultiArrayDataType::Float32);
        for (std::int64_t t = 0; t < 3; ++t)
            encoder->setValue({0, 0, t}, t == 1 ? 0 : static_cast<double>(4 + t));
        const auto result = decoder.decodeWithEOU(*encoder, k.timeOffset, k.skipFrames, std::nullopt);
        std::vector<int> expected;
        for (const int frame : {0, 2})
            if (frame >= k.skipFrames)
                expected.push_back(frame);
        return asrMoreExpect(result.tokenFrames == expected,
                             std::to_string(result.tokenFrames.size()) + " tokens");
    };
    streaming("decodeWithEOU(timeOffset)", "timeOffset", "not used: frames are the chunk's own",
              NumberKind::int32, [eou](const HostileValue &v) {
                  return eou({v.as<int>(), 0});
              });
    streaming("decodeWithEOU(skipFrames)", "skipFrames", "frames before it skipped; none below 0",
              NumberKind::int32, [eou](const HostileValue &v) {
                  return eou({0, v.as<int>()});
              });

    // Vocabulary sessions: the term count only goes to the log; a null session turns rescoring off. The
    // base class's declaration is reached through the offline manager.
    using MakeManager = std::unique_ptr<UnifiedManagerLoading> (*)();
    const auto offlineManager = []() -> std::unique_ptr<UnifiedManagerLoading> {
        return std::make_unique<UnifiedAsrManager>(std::nullopt, UnifiedConfig::withContext(70, 13, 13),
                                                   UnifiedEncoderPrecision::int8);
    };
    const auto liveManager = []() -> std::unique_ptr<UnifiedManagerLoading> {
        return std::make_unique<StreamingUnifiedAsrManager>(
            std::nullopt, UnifiedConfig::withContext(70, 7, 7), UnifiedEncoderPrecision::int8);
    };
    const std::pair<const char *, MakeManager> managers[] = {
        {"DuzezorEduzu/ASR/Parakeet/Unified/UnifiedManagerLoading.h", offlineManager},
        {"DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h", offlineManager},
        {"DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h", liveManager}};
    for (const auto &[header, make] : managers)
        AsrMoreRows{inputs, header}("configureVocabularyBoosting(termCount)", "termCount", "logged only",
                                    NumberKind::size, [make](const HostileValue &v) {
                                        make()->configureVocabularyBoosting(
                                            std::shared_ptr<const TranscriptRescoring>{},
                                            v.as<std::size_t>());
                                        return sound();
                                    });
}

// --- Multilingual variants: the chunk length names the variant's folder; the hub is the table's local
// one, which holds no such variant, so every length is refused as missing there.
void asrMore_variantRows(std::vector<NumberInput> &inputs) {
    const AsrMoreRows manager{
        inputs, "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"};
    for (const bool preload : {false, true})
        manager(preload ? "downloadAndPreloadShared(chunkMs)" : "downloadVariant(chunkMs)",
                "chunkMs|0ms|1ms|2ms|3ms|4ms|5ms|6ms|7ms|8ms|9ms",
                "no range check: the variant folder \"<chunkMs>ms\" is looked for on the hub", NumberKind::int64,
                [preload](const HostileValue &v) {
                    const test_support::TempFolder to{"hostile-variant"};
                    if (preload)
                        StreamingNemotronMultilingualAsrManager::downloadAndPreloadShared(
                            "en", v.as<std::int64_t>(), to.path(), std::nullopt, {}, {});
                    else
                        StreamingNemotronMultilingualAsrManager::downloadVariant("en", v.as<std::int64_t>(),
                                                                                 to.path(), {}, {});
                    return unsound("a variant the hub does not hold was reported ready");
                });
}

} // namespace

std::vector<NumberInput> asrInstanceInputs() {
    std::vector<NumberInput> inputs;
    for (const auto &rows :
         {asrMore_tokenizerRows, asrMore_streamingRows, asrMore_punctuationRows, asrMore_canaryRows,
          asrMore_cohereRows, asrMore_decoderRows, asrMore_variantRows})
        rows(inputs);
    return inputs;
}

} // namespace duzezoreduzu_hostile_numbers
