// The finite-extremes rows of the recognisers' own steps a caller can reach one by one: the decoders'
// logit rules, the integrate-and-fire weights and the times placed from them, the token confidences and
// timings, the strided copies, the frame alignment, and the unified front end. Where the exact answer is
// plain, a finite value far from it is a fault too.
#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerCif.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowBatchRecognizer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/StridedCopy.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/InferenceLengthPolicy.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedEncoderRun.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedMelExtractor.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLModel.h"
#include "tests/DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelKit.h"
#include "tests/DuzezorEduzu/FiniteExtremeTable.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TokenCodedModels.h"
#include "tests/support/Tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace finite_extremes_asr_steps {

using namespace DuzezorEduzu;
using finite_extremes::Entry;
using finite_extremes::Outcome;
using finite_extremes::refusedOr;
namespace fs = std::filesystem;

using finite_extremes::farSample;
std::string key(const std::string &header, const std::string &parameter) {
    return finite_extremes::parameterKey("ASR/" + header, parameter);
}

Outcome values(std::vector<float> out, std::size_t expected) {
    return {std::move(out), expected, ""};
}

Outcome wrong(const std::string &what) {
    return {std::nullopt, 0, what};
}

test_support::TempFolder &folder() {
    static test_support::TempFolder shared{"finite-extremes-asr-steps"};
    return shared;
}

// Logits of a vocabulary of 256, not all of one sign.
std::vector<float> logits256() {
    std::vector<float> values(256);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 4.0f * static_cast<float>(std::sin(0.37 * static_cast<double>(i) + 0.2));
    return values;
}

// Confidences of 64 tokens, between 0.5 and 0.95.
std::vector<float> confidences64() {
    std::vector<float> values(64);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = 0.5f + 0.45f * static_cast<float>(i % 9) / 8.0f;
    return values;
}

// Integrate-and-fire weights: 40 frames of 0.3, a token about every three frames.
std::vector<float> alphas40() {
    return std::vector<float>(40, 0.3f);
}

const std::vector<std::string> &placedWords() {
    static const std::vector<std::string> words = {"\xE2\x96\x81one", "\xE2\x96\x81two", "\xE2\x96\x81three"};
    return words;
}

// The words placed, each with a finite start and end: every word must keep its time.
Outcome placed(const std::vector<TimestampedSegment> &segments) {
    std::vector<float> numbers;
    for (const auto &segment : segments)
        numbers.insert(numbers.end(), {static_cast<float>(segment.startTime), static_cast<float>(segment.endTime)});
    return values(std::move(numbers), 2 * placedWords().size());
}

// A second of speech-like audio behind the three words.
std::vector<float> placedAudio() {
    return testsupport::makeTone(440.0, 16000.0, 16000, 0.3f);
}

AsrManager &tokenCodedManager() {
    static AsrManager manager(ASRConfig::defaults(), tokencoded::buildModelSet(folder().path() / "tdt", {}));
    return manager;
}

// The mean of the confidences, as every caller of the confidence rule must give it.
float exactConfidence(const std::vector<float> &confidences) {
    double sum = 0;
    for (const float c : confidences)
        sum += c;
    return static_cast<float>(std::clamp(sum / static_cast<double>(confidences.size()), 0.1, 1.0));
}

constexpr std::int64_t unifiedWindow = 16000;

} // namespace finite_extremes_asr_steps

std::vector<finite_extremes::Entry> finite_extremes::asrStepEntries() {
    using namespace finite_extremes_asr_steps;
    const std::string cohere = "Cohere/CoherePipeline.h";
    const std::string paraformer = "Paraformer/ParaformerManager.h";
    const std::string tdt = "Parakeet/SlidingWindow/TDT/";
    return {
        {"CoherePipeline::applyRepetitionPenalty",
         {key(cohere, "applyRepetitionPenalty(logits)")},
         "logits",
         logits256,
         [](std::vector<float> logits) {
             // The repeated ids take in the extremes; a penalty above 1 pushes a negative logit further down,
             // one below 1 a positive one further up.
             return refusedOr([&] {
                 const std::vector<std::int64_t> history = {3, 128, 129, 64, 200};
                 std::vector<float> out;
                 for (const float penalty : {1.3f, 0.7f}) {
                     std::vector<float> penalised = logits;
                     CoherePipeline::applyRepetitionPenalty(penalised, history, penalty);
                     // Every repeated id keeps its side of every other logit.
                     for (const auto id : history)
                         for (std::size_t other = 0; other < logits.size(); ++other) {
                             const auto at = static_cast<std::size_t>(id);
                             if (std::find(history.begin(), history.end(), static_cast<std::int64_t>(other)) != history.end())
                                 continue;
                             const bool above = logits[at] > logits[other];
                             const bool towardsIt = penalty > 1 ? !above : above;
                             if (towardsIt && (penalised[at] > penalised[other]) != above)
                                 return wrong("the penalty turned id " + std::to_string(id) + " past id " +
                                              std::to_string(other));
                         }
                     out.insert(out.end(), penalised.begin(), penalised.end());
                 }
                 return values(std::move(out), 2 * logits.size());
             });
         }},
        {"CoherePipeline::applyNoRepeatNgram",
         {key(cohere, "applyNoRepeatNgram(logits)")},
         "logits",
         logits256,
         [](std::vector<float> logits) {
             return refusedOr([&] {
                 CoherePipeline::applyNoRepeatNgram(logits, {5, 128, 5, 129, 5}, 2);
                 if (!(logits[128] < -1e8f) || !(logits[129] < -1e8f))
                     return wrong("a repeated pair was not banned");
                 return values(logits, 256);
             });
         }},
        {"ParaformerCif::integrateAndFireWithFireFrames",
         {key("Paraformer/ParaformerCif.h", "integrateAndFireWithFireFrames(alphas)")},
         "alphas",
         alphas40,
         [](std::vector<float> alphas) {
             return refusedOr([&] {
                 std::vector<std::vector<float>> rows(alphas.size(), std::vector<float>(4));
                 for (std::size_t i = 0; i < rows.size(); ++i)
                     for (std::size_t j = 0; j < 4; ++j)
                         rows[i][j] = 0.5f * static_cast<float>(std::cos(0.3 * static_cast<double>(i + j)));
                 const auto fired = ParaformerCif::integrateAndFireWithFireFrames(rows, alphas);
                 std::vector<float> numbers;
                 for (const auto &embed : fired.embeds)
                     numbers.insert(numbers.end(), embed.begin(), embed.end());
                 for (const int frame : fired.fireFrames)
                     numbers.push_back(static_cast<float>(frame));
                 // Weights that never reach a token (all below 0) fire nothing: the count stands for them.
                 numbers.push_back(static_cast<float>(fired.embeds.size()));
                 const std::size_t count = fired.embeds.size() * 5 + 1;
                 return values(std::move(numbers), count);
             });
         }},
        {"ParaformerManager::cifWoHiddenFireIndices",
         {key(paraformer, "cifWoHiddenFireIndices(alphas)")},
         "alphas",
         alphas40,
         [](std::vector<float> alphas) {
             return refusedOr([&] {
                 std::vector<float> numbers;
                 int last = -1;
                 for (const int fire : ParaformerManager::cifWoHiddenFireIndices(alphas, 0.9999f)) {
                     if (fire <= last || fire >= static_cast<int>(alphas.size()))
                         return wrong("fire index " + std::to_string(fire) + " out of order or range");
                     last = fire;
                     numbers.push_back(static_cast<float>(fire));
                 }
                 numbers.push_back(static_cast<float>(numbers.size()));
                 const std::size_t count = numbers.size();
                 return values(std::move(numbers), count);
             });
         }},
        {"ParaformerManager::placeTokens (alphas)",
         {key(paraformer, "placeTokens(alphas)")},
         "alphas",
         alphas40,
         [](std::vector<float> alphas) {
             return refusedOr([&] {
                 const auto segments = ParaformerManager::placeTokens(placedWords(), alphas, placedAudio());
                 // Weights that hold no token at all (their sum below 0) place nothing, as weights of 0 do.
                 double sum = 0;
                 for (const float a : alphas)
                     sum += a;
                 if (segments.empty() && sum <= 0)
                     return values({0.0f}, 1);
                 return placed(segments);
             });
         }},
        {"ParaformerManager::placeTokens (audio)",
         {key(paraformer, "placeTokens(audio)")},
         farSample,
         placedAudio,
         [](std::vector<float> audio) {
             return refusedOr([&] { return placed(ParaformerManager::placeTokens(placedWords(), alphas40(), audio)); });
         }},
        {"calculateConfidence (TokenPostProcessing, AsrManager)",
         {key(tdt + "TokenPostProcessing.h", "calculateConfidence(tokenConfidences)"),
          key(tdt + "AsrManager.h", "calculateConfidence(tokenConfidences)"),
          key("Parakeet/SlidingWindow/SlidingWindowBatchRecognizer.h", "calculateConfidence(tokenConfidences)")},
         "tokenConfidences",
         confidences64,
         [](std::vector<float> confidences) {
             return refusedOr([&] {
                 const int n = static_cast<int>(confidences.size());
                 const SlidingWindowBatchRecognizer &recognizer = tokenCodedManager();
                 const std::vector<float> given = {
                     TokenPostProcessing::calculateConfidence(AppLogger("FiniteExtremes"), n, false, confidences),
                     recognizer.calculateConfidence(n, false, confidences)};
                 const float exact = exactConfidence(confidences);
                 for (const float confidence : given)
                     if (!(std::fabs(confidence - exact) <= 1e-4f))
                         return wrong("gave " + std::to_string(confidence) + " where the mean is " +
                                      std::to_string(exact));
                 return values(given, 2);
             });
         }},
        {"createTokenTimings (TokenPostProcessing, AsrManager)",
         {key(tdt + "TokenPostProcessing.h", "createTokenTimings(confidences)"),
          key(tdt + "AsrManager.h", "createTokenTimings(confidences)"),
          key("Parakeet/SlidingWindow/SlidingWindowBatchRecognizer.h", "createTokenTimings(confidences)")},
         "confidences",
         confidences64,
         [](std::vector<float> confidences) {
             return refusedOr([&] {
                 const std::size_t n = confidences.size();
                 std::vector<int> tokens(n), frames(n), durations(n, 1);
                 for (std::size_t i = 0; i < n; ++i) {
                     tokens[i] = 1 + static_cast<int>(i % 4);
                     frames[i] = 2 * static_cast<int>(i);
                 }
                 const SlidingWindowBatchRecognizer &recognizer = tokenCodedManager();
                 std::vector<float> numbers;
                 for (const auto &timings :
                      {TokenPostProcessing::createTokenTimings({}, tokens, frames, confidences, durations),
                       recognizer.createTokenTimings(tokens, frames, confidences, durations)})
                     for (const auto &timing : timings)
                         numbers.insert(numbers.end(), {static_cast<float>(timing.startTime),
                                                        static_cast<float>(timing.endTime), timing.confidence});
                 return values(std::move(numbers), 2 * 3 * n);
             });
         }},
        {"stridedCopy",
         {key(tdt + "Decoder/StridedCopy.h", "stridedCopy(x)"), key(tdt + "Decoder/StridedCopy.h", "stridedCopy(y)")},
         "x",
         logits256,
         [](std::vector<float> x) {
             // Every other value, into a destination that held the same extremes, walked backwards.
             std::vector<float> y = x;
             const std::int64_t n = static_cast<std::int64_t>(x.size()) / 2;
             detail::stridedCopy(n, x.data(), 2, y.data(), -1);
             for (std::int64_t i = 0; i < n; ++i)
                 if (y[static_cast<std::size_t>(n - 1 - i)] != x[static_cast<std::size_t>(2 * i)])
                     return wrong("value " + std::to_string(i) + " was not copied as given");
             return values(y, x.size());
         }},
        {"TdtDecoderV3::applyEnglishBlocklist",
         {key(tdt + "Decoder/TdtDecoderV3.h", "applyEnglishBlocklist(topKLogits)")},
         "topKLogits",
         [] {
             std::vector<float> values(64);
             for (std::size_t i = 0; i < values.size(); ++i)
                 values[i] = -0.25f * static_cast<float>(i);
             return values;
         },
         [](std::vector<float> topKLogits) {
             return refusedOr([&] {
                 // A blocklisted English piece chosen; the top K hold Latin pieces 2000 and up.
                 Vocabulary vocabulary;
                 std::vector<int> ids(topKLogits.size());
                 for (std::size_t i = 0; i < ids.size(); ++i) {
                     ids[i] = 8000 + static_cast<int>(i);
                     vocabulary[ids[i]] = "\xE2\x96\x81w" + std::to_string(i);
                 }
                 int label = 506;
                 float score = 0.9f;
                 TdtDecoderV3::applyEnglishBlocklist(label, score, ids, topKLogits, vocabulary, 8192);
                 const auto best = std::max_element(topKLogits.begin(), topKLogits.end()) - topKLogits.begin();
                 if (label != ids[static_cast<std::size_t>(best)])
                     return wrong("chose " + std::to_string(label) + " over the best Latin piece");
                 if (!(score >= 0.0f && score <= 1.0f))
                     return wrong("a score of " + std::to_string(score));
                 return values({score}, 1);
             });
         }},
        {"frameAlignedAudio",
         {key(tdt + "InferenceLengthPolicy.h", "frameAlignedAudio(samples)")},
         farSample,
         [] { return testsupport::makeTone(440.0, 16000.0, 15000, 0.3f); },
         [](std::vector<float> samples) {
             return refusedOr([&] {
                 const auto aligned = frameAlignedAudio(samples, true);
                 if (!std::equal(samples.begin(), samples.end(), aligned.samples.begin()))
                     return wrong("the samples were not kept as given");
                 return values(aligned.samples, static_cast<std::size_t>(aligned.frameAlignedLength));
             });
         }},
        {"UnifiedMelExtractor::features",
         {key("Parakeet/Unified/UnifiedMelExtractor.h", "features(window)")},
         farSample,
         [] { return testsupport::makeTone(440.0, 16000.0, static_cast<int>(unifiedWindow), 0.3f); },
         [](std::vector<float> window) {
             return refusedOr([&] {
                 UnifiedMelExtractor extractor(128, unifiedWindow);
                 const auto [mel, length] = extractor.features(window, unifiedWindow);
                 return values(mel->toFloatVector(), static_cast<std::size_t>(128 * extractor.totalFrames()));
             });
         }},
        {"runUnifiedEncoder",
         {key("Parakeet/Unified/UnifiedEncoderRun.h", "runUnifiedEncoder(window)")},
         farSample,
         [] { return unifiedkit::burstSamples(unifiedWindow, {{1, 2}, {5, 3}, {9, 1}}); },
         [](std::vector<float> window) {
             return refusedOr([&] {
                 static const auto encoder = platform::coreml::MLModel::load(
                     unifiedkit::writeEncoder(folder().path() / "unified", "encoder", unifiedWindow));
                 UnifiedMelExtractor extractor(unifiedkit::kMelBands, unifiedWindow);
                 const auto encoded = runUnifiedEncoder(*encoder, extractor, window, unifiedWindow);
                 auto numbers = encoded.encoder->toFloatVector();
                 numbers.push_back(static_cast<float>(encoded.validFrames));
                 const std::size_t count =
                     static_cast<std::size_t>(16 * unifiedkit::encoderFrames(unifiedWindow)) + 1;
                 return values(std::move(numbers), count);
             });
         }},
        {"UnifiedMelExtractor::normalizePerFeature",
         {key("Parakeet/Unified/UnifiedMelExtractor.h", "normalizePerFeature(values)")},
         "values",
         [] {
             // 64 frames of 4 bins of log-mel levels, frame-major.
             std::vector<float> values(256);
             for (std::size_t i = 0; i < values.size(); ++i)
                 values[i] = -6.0f + 3.0f * static_cast<float>(std::sin(0.11 * static_cast<double>(i)));
             return values;
         },
         [](std::vector<float> given) {
             return refusedOr([&] {
                 UnifiedMelExtractor::normalizePerFeature(given, 4, 64, 60);
                 return values(given, 256);
             });
         }},
    };
}

namespace finite_extremes_asr_steps {

TEST(FiniteExtremeAsrStepRowsTest, EveryEntryRefusesItsInputByNameOrGivesAFiniteFullResult) {
    finite_extremes::expectEveryRowSound(finite_extremes::asrStepEntries());
}

} // namespace finite_extremes_asr_steps
