#include "tests/DuzezorEduzu/HostileNumbersAsr.h"

#include "DuzezorEduzu/ASR/Canary/CanaryManager.h"
#include "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"
#include "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerConfig.h"
#include "DuzezorEduzu/ASR/Paraformer/ParaformerManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/BKTree/BKTree.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcBeamSearch.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcScoreArray.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkEnergy.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/StridedCopy.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecodingPass.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/InferenceLengthPolicy.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcDPAlgorithm.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingArrayOps.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrUtils.h"
#include "DuzezorEduzu/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedBatchLayout.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedMelExtractor.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedStreamingWindower.h"
#include "DuzezorEduzu/ASR/SenseVoice/SenseVoiceConfig.h"
#include "DuzezorEduzu/ASR/Shared/PunctuationCommitLayer.h"
#include "DuzezorEduzu/ASR/TokenStreams/MergeTokenStreams.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/ASR/ProgressEmitter.h"
#include "DuzezorEduzu/Shared/Audio/ArrayAudioSampleSource.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowRendering.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrTranscription.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.h"
#include "tests/DuzezorEduzu/ASR/Rescorer/RescoringRun.h"
#include "tests/support/TdtTestModels.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TokenCodedModels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace duzezoreduzu_hostile_numbers {
namespace {

using namespace DuzezorEduzu;
using test_support::hostile::finiteResult;
using test_support::hostile::HostileValue;
using test_support::hostile::NumberInput;
using test_support::hostile::NumberKind;
using test_support::hostile::Outcome;
using test_support::hostile::sound;
using test_support::hostile::unsound;

using AsrProbe = std::function<Outcome(const HostileValue &)>;
using AsrKind = NumberKind;
constexpr AsrKind asrInt32 = NumberKind::int32, asrInt64 = NumberKind::int64, asrFloat = NumberKind::float32,
                  asrDouble = NumberKind::float64, asrSize = NumberKind::size;

using AsrRows = test_support::hostile::HeaderRows;

Outcome asrExpect(bool holds, const std::string &why) {
    return holds ? sound() : unsound(why);
}

// --- token streams: a merge keeps the prefix and adds a tail of the suffix, whatever the window.
void asr_tokenStreamRows(std::vector<NumberInput> &inputs) {
    using Merge = std::vector<int64_t> (*)(const std::vector<int64_t> &, const std::vector<int64_t> &, int64_t,
                                           int64_t);
    const auto mergeRows = [&](const std::string &header, Merge merge) {
        const AsrRows row{inputs, header};
        const auto judged = [merge](int64_t window, int64_t minMatch) {
            const std::vector<int64_t> prefix{5, 6, 7, 8}, suffix{7, 8, 9};
            const auto merged = merge(prefix, suffix, window, minMatch);
            const bool keepsPrefix = merged.size() >= prefix.size() &&
                                     std::equal(prefix.begin(), prefix.end(), merged.begin()) &&
                                     merged.size() <= prefix.size() + suffix.size() && merged.back() == 9;
            return asrExpect(keepsPrefix, "the prefix lost or the suffix's end dropped");
        };
        row("mergeTokenStreams(windowTokens)", "windowTokens", "a window of no tokens compares nothing", asrInt64,
            [=](const HostileValue &v) { return judged(v.as<int64_t>(), 2); });
        row("mergeTokenStreams(minMatch)", "minMatch", "compared with the run found", asrInt64,
            [=](const HostileValue &v) { return judged(8, v.as<int64_t>()); });
    };
    mergeRows("DuzezorEduzu/ASR/TokenStreams/MergeTokenStreams.h", &mergeTokenStreams);
    mergeRows("DuzezorEduzu/ASR/Canary/CanaryManager.h", &CanaryManager::mergeTokenStreams);
    mergeRows("DuzezorEduzu/ASR/Cohere/CoherePipeline.h", &CoherePipeline::mergeTokenStreams);
}

// --- TDT helpers: energies, strides, lengths, confidences, duration classes.
void asr_tdtHelperRows(std::vector<NumberInput> &inputs) {
    const AsrRows energy{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkEnergy.h"};
    for (const bool first : {true, false})
        energy(first ? "lessNaNLast(a)" : "lessNaNLast(b)", first ? "a" : "b", "NaN orders last", asrFloat,
               [first](const HostileValue &v) {
                   const float x = v.as<float>();
                   const float other = 1.0f;
                   const bool less = first ? ChunkEnergy::lessNaNLast(x, other) : ChunkEnergy::lessNaNLast(other, x);
                   const bool reverse =
                       first ? ChunkEnergy::lessNaNLast(other, x) : ChunkEnergy::lessNaNLast(x, other);
                   // A strict order: never both ways, and never "less than itself".
                   return asrExpect(!(less && reverse) && !ChunkEnergy::lessNaNLast(x, x), "not a strict order");
               });
    energy("valueAtSortedIndex(index)", "index", "the index must be inside the values", asrSize,
           [](const HostileValue &v) {
               const float value = ChunkEnergy::valueAtSortedIndex({3, 1, 2}, v.as<std::size_t>());
               return asrExpect(value == static_cast<float>(v.as<std::size_t>() + 1), "value " + std::to_string(value));
           });

    const AsrRows stride{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/StridedCopy.h"};
    const auto spanIsExact = [](int64_t n, int64_t inc) {
        const int64_t span = detail::stridedSpan(n, inc);
        const __int128 magnitude = inc < 0 ? -static_cast<__int128>(inc) : inc;
        const __int128 exact = n <= 0 ? 0 : (static_cast<__int128>(n) - 1) * magnitude + 1;
        const __int128 held = std::min<__int128>(exact, std::numeric_limits<int64_t>::max());
        return asrExpect(span == static_cast<int64_t>(held), "span " + std::to_string(span));
    };
    stride("stridedSpan(n)", "n", "the span held at the largest count", asrInt64,
           [=](const HostileValue &v) { return spanIsExact(v.as<int64_t>(), 3); });
    stride("stridedSpan(inc)", "inc", "the span held at the largest count", asrInt64,
           [=](const HostileValue &v) { return spanIsExact(5, v.as<int64_t>()); });

    const AsrRows policy{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/InferenceLengthPolicy.h"};
    policy("frameAlignedLength(sampleCount)", "sampleCount", "a count the model's int input holds", asrInt64,
           [](const HostileValue &v) {
               const long long n = v.as<int64_t>();
               const int length = frameAlignedLength(n, true);
               return asrExpect(length >= n && length - n < 1280, "length " + std::to_string(length));
           });
    policy("shouldRecoverEmptyDecode(actualLength)", "actualLength", "at most the samples given", asrInt32,
           [](const HostileValue &v) {
               // Speech is looked for in the first min(actualLength, samples) samples only.
               const std::vector<float> quiet(40000, 0.0f), loud(40000, 0.5f);
               const bool quietRecovers = shouldRecoverEmptyDecode(quiet, v.as<int>());
               const bool loudRecovers = shouldRecoverEmptyDecode(loud, v.as<int>());
               return asrExpect(!quietRecovers && loudRecovers == (v.as<int>() >= 32000), "a wrong decision");
           });
    policy("trimmedTailLength(validLength)", "validLength", "computed in 64 bits", asrInt32,
           [](const HostileValue &v) {
               const int kept = trimmedTailLength(v.as<int>());
               // Never below the recovery minimum of 32000 samples, frame-aligned, else a shorter tail.
               return asrExpect(kept >= 0 && kept % 1280 == 0 && (kept <= v.as<int>() || kept == 32000),
                                "kept " + std::to_string(kept));
           });

    const AsrRows post{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/TokenPostProcessing.h"};
    const AppLogger logger{"HostileNumbersAsr"};
    post("calculateConfidence(tokenCount)", "tokenCount", "a count unlike the confidences reads as unknown",
         asrInt32, [logger](const HostileValue &v) {
             const float c = TokenPostProcessing::calculateConfidence(logger, v.as<int>(), false, {0.9f, 0.7f});
             return asrExpect(std::isfinite(c) && c >= 0 && c <= 1, "confidence " + std::to_string(c));
         });
    const auto dedup = [logger](int maxOverlap, int tolerance, int boundary) {
        const std::vector<int> previous{1, 2, 3, 4}, current{3, 4, 5, 6};
        const auto result = TokenPostProcessing::removeDuplicateTokenSequence(
            logger, previous, current, maxOverlap, std::vector<int>{0, 1, 2, 3}, std::vector<int>{2, 3, 4, 5},
            tolerance, std::nullopt, boundary);
        const auto kept = result.deduped.size();
        const bool tail = kept <= current.size() && result.removedCount >= 0 &&
                          static_cast<std::size_t>(result.removedCount) + kept == current.size() &&
                          std::equal(result.deduped.begin(), result.deduped.end(), current.end() - kept);
        return asrExpect(tail, "not a tail of the current tokens");
    };
    post("removeDuplicateTokenSequence(maxOverlap)", "maxOverlap", "bounded by the tokens", asrInt32,
         [=](const HostileValue &v) { return dedup(v.as<int>(), 2, 3); });
    post("removeDuplicateTokenSequence(frameTolerance)", "frameTolerance", "a distance compared", asrInt32,
         [=](const HostileValue &v) { return dedup(4, v.as<int>(), 3); });
    post("removeDuplicateTokenSequence(boundarySearchFrames)", "boundarySearchFrames", "bounded by the tokens",
         asrInt32, [=](const HostileValue &v) { return dedup(4, 2, v.as<int>()); });

    const AsrRows pass{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecodingPass.h"};
    pass("tdtClampedConfidence(probability)", "probability", "clamped; not a number is 0", asrFloat,
         [](const HostileValue &v) {
             const float c = tdtClampedConfidence(v.as<float>());
             return asrExpect(c >= 0 && c <= 1, "confidence " + std::to_string(c));
         });
    const AsrRows mapping{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDurationMapping.h"};
    mapping("mapDurationBin(durationBin)", "durationBin|Duration bin", "inside the bins", asrInt32,
            [](const HostileValue &v) {
                const int frames = TdtDurationMapping::mapDurationBin(v.as<int>(), {0, 1, 2, 3, 4});
                return asrExpect(frames == v.as<int>(), "frames " + std::to_string(frames));
            });
}

// --- SequenceMatcher.h: a match always lies inside both sequences.
void asr_sequenceMatcherRows(std::vector<NumberInput> &inputs) {
    const AsrRows row{inputs, "DuzezorEduzu/ASR/Parakeet/TokenDeduplication/SequenceMatcher.h"};
    const std::vector<int> previous{1, 2, 3, 4, 5}, current{4, 5, 6};
    const auto inside = [=](const std::optional<SequenceMatch> &match) {
        if (!match)
            return sound();
        return asrExpect(match->length >= 2 && match->leftStartIndex >= 0 && match->rightStartIndex >= 0 &&
                             match->leftStartIndex + match->length <= 5 &&
                             match->rightStartIndex + match->length <= 3,
                         "a match outside the sequences");
    };
    const auto equal = [](int a, int b) { return a == b; };
    row("findSuffixPrefixMatch(maxOverlap)", "maxOverlap", "bounded by the sequences", asrInt64,
        [=](const HostileValue &v) {
            return inside(SequenceMatcher::findSuffixPrefixMatch(previous, current, v.as<int64_t>(), equal));
        });
    row("findBoundedSubstringMatch(maxSearchLength)", "maxSearchLength", "bounded by the sequences", asrInt64,
        [=](const HostileValue &v) {
            return inside(
                SequenceMatcher::findBoundedSubstringMatch(previous, current, v.as<int64_t>(), 3, equal));
        });
    row("findBoundedSubstringMatch(boundarySearchFrames)", "boundarySearchFrames", "bounded by the sequences",
        asrInt64, [=](const HostileValue &v) {
            return inside(
                SequenceMatcher::findBoundedSubstringMatch(previous, current, 5, v.as<int64_t>(), equal));
        });
}

// --- CTC decoding: class ids out of the rows read as impossible, weights must be numbers.
void asr_ctcRows(std::vector<NumberInput> &inputs) {
    const std::vector<std::vector<float>> logProbs{{-0.1f, -3.0f, -3.0f}, {-3.0f, -0.1f, -3.0f},
                                                   {-3.0f, -3.0f, -0.1f}, {-0.1f, -3.0f, -3.0f}};
    const CtcTokenVocabulary vocabulary{{0, "▁a"}, {1, "b"}, {2, "c"}};
    const AsrRows greedy{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcDecoder.h"};
    greedy("ctcGreedyDecode(blankId)", "blankId", "an id outside the classes blanks nothing", asrInt32,
           [=](const HostileValue &v) {
               const std::string text = ctcGreedyDecode(logProbs, vocabulary, v.as<int>());
               return asrExpect(text.find('b') != std::string::npos, "text \"" + text + "\"");
           });
    const AsrRows beam{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcBeamSearch.h"};
    for (const bool first : {true, false})
        beam(first ? "logAddExp(a)" : "logAddExp(b)", first ? "a" : "b", "exact at minus infinity", asrFloat,
             [first](const HostileValue &v) {
                 const float x = v.as<float>();
                 const float sum = first ? logAddExp(x, -2.0f) : logAddExp(-2.0f, x);
                 if (std::isnan(x))
                     return asrExpect(std::isnan(sum), "NaN in, a number out");
                 return asrExpect(!std::isnan(sum) && sum >= std::max(x, -2.0f), "sum " + std::to_string(sum));
             });
    const auto search = [=](int beamWidth, float lmWeight, float wordBonus, int blankId, int candidates) {
        const std::string text =
            ctcBeamSearch(logProbs, vocabulary, nullptr, beamWidth, lmWeight, wordBonus, blankId, candidates);
        return asrExpect(text.size() < 64, "text \"" + text + "\"");
    };
    beam("ctcBeamSearch(beamWidth)", "beamWidth", "at least one hypothesis kept", asrInt32,
         [=](const HostileValue &v) { return search(v.as<int>(), 0.5f, 0.0f, 0, 3); });
    beam("ctcBeamSearch(lmWeight)", "lmWeight", "used only with a language model", asrFloat,
         [=](const HostileValue &v) { return search(4, v.as<float>(), 0.0f, 0, 3); });
    beam("ctcBeamSearch(wordBonus)", "wordBonus", "used only with a language model", asrFloat,
         [=](const HostileValue &v) { return search(4, 0.5f, v.as<float>(), 0, 3); });
    beam("ctcBeamSearch(blankId)", "blankId", "an id outside the classes blanks nothing", asrInt32,
         [=](const HostileValue &v) { return search(4, 0.5f, 0.0f, v.as<int>(), 3); });
    beam("ctcBeamSearch(tokenCandidates)", "tokenCandidates", "bounded by the classes", asrInt32,
         [=](const HostileValue &v) { return search(4, 0.5f, 0.0f, 0, v.as<int>()); });

    const AsrRows dp{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcDPAlgorithm.h"};
    const std::vector<int> keyword{1, 2};
    dp("fillDPTable(blankId)", "blankId", "an id outside the classes emits nothing", asrInt32,
       [=](const HostileValue &v) {
           const auto tables = CtcDPAlgorithm::fillDPTable(logProbs, keyword, v.as<int>());
           for (const float cell : tables.dp.cells)
               if (std::isnan(cell))
                   return unsound("a NaN cell");
           return sound();
       });
    const auto spot = [=](float minScore, int blankId) {
        for (const auto &d : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, keyword, minScore, true, blankId))
            if (std::isnan(d.score) || d.startFrame < 0 || d.endFrame > 4 || d.startFrame > d.endFrame)
                return unsound("a detection outside the frames");
        return sound();
    };
    dp("ctcWordSpotMultiple(minScore)", "minScore", "compared only", asrFloat,
       [=](const HostileValue &v) { return spot(v.as<float>(), 0); });
    dp("ctcWordSpotMultiple(blankId)", "blankId", "an id outside the classes emits nothing", asrInt32,
       [=](const HostileValue &v) { return spot(-5.0f, v.as<int>()); });
}

// --- Paraformer and SenseVoice: buckets, fire points, envelopes.
void asr_paraformerRows(std::vector<NumberInput> &inputs) {
    const AsrRows config{inputs, "DuzezorEduzu/ASR/Paraformer/ParaformerConfig.h"};
    config("pickEncoderBucket(forFrames)", "forFrames", "the smallest bucket that holds it, else the largest",
           asrInt64, [](const HostileValue &v) {
               const int bucket = ParaformerConfig::pickEncoderBucket(v.as<int64_t>());
               return asrExpect(bucket > 0, "bucket " + std::to_string(bucket));
           });
    const AsrRows sense{inputs, "DuzezorEduzu/ASR/SenseVoice/SenseVoiceConfig.h"};
    sense("pickBucket(forFrames)", "forFrames", "the smallest bucket that holds it, else the largest", asrInt64,
          [](const HostileValue &v) {
              const int bucket = SenseVoiceConfig::pickBucket(v.as<int64_t>());
              return asrExpect(bucket > 0, "bucket " + std::to_string(bucket));
          });
    const AsrRows manager{inputs, "DuzezorEduzu/ASR/Paraformer/ParaformerManager.h"};
    const std::vector<float> alphas{0.4f, 0.7f, 0.2f, 0.9f, 0.3f};
    manager("cifWoHiddenFireIndices(threshold)", "threshold", "compared only: at most one fire per frame",
            asrFloat, [=](const HostileValue &v) {
                const auto fires = ParaformerManager::cifWoHiddenFireIndices(alphas, v.as<float>());
                return asrExpect(fires.size() <= alphas.size(), "more fires than frames");
            });
    std::vector<float> tone(1600);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(0.1f * static_cast<float>(i));
    const auto envelope = [tone](double rate, double hop) {
        const auto values = ParaformerManager::energyEnvelope(tone, rate, hop);
        if (values.size() > tone.size())
            return unsound("more hops than samples");
        return values.empty() ? sound() : finiteResult(values, "envelope");
    };
    manager("energyEnvelope(sampleRate)", "sampleRate", "the hop (rate x seconds) a number; a hop past the audio gives none",
            asrDouble, [=](const HostileValue &v) { return envelope(v.as<double>(), 0.01); }, {1e308, 1e-300});
    manager("energyEnvelope(hopSec)", "hopSec|sampleRate", "as sampleRate", asrDouble,
            [=](const HostileValue &v) { return envelope(16000, v.as<double>()); }, {1e305, 1e-300});
    manager("percentile(q)", "q", "a number; held at the ends", asrFloat, [](const HostileValue &v) {
        const float p = ParaformerManager::percentile({4, 1, 3, 2}, v.as<float>());
        return asrExpect(p >= 1 && p <= 4, "percentile " + std::to_string(p));
    });
    manager("smooth(window)", "window", "a window past the values keeps them", asrInt32, [](const HostileValue &v) {
        const auto smoothed = ParaformerManager::smooth({1, 5, 2, 8, 3}, v.as<int>());
        return smoothed.size() == 5 ? finiteResult(smoothed, "smoothed") : unsound("a different length");
    });
}

// --- Cohere: the filter bank, padding and masks sized by counts.
void asr_cohereRows(std::vector<NumberInput> &inputs) {
    const AsrRows mel{inputs, "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"};
    const auto bank = [](int64_t rate, int64_t nFFT, int64_t nMels, float fMin, float fMax) {
        const auto filters = CohereMelSpectrogram::slaneyFilterBank(rate, nFFT, nMels, fMin, fMax);
        if (filters.size() != static_cast<std::size_t>(nMels))
            return unsound("not one filter per band");
        for (const auto &filter : filters)
            if (auto r = finiteResult(filter, "filter"); r.kind != Outcome::Kind::sound)
                return r;
        return sound();
    };
    mel("slaneyFilterBank(sampleRate)", "sampleRate", "positive; the bank within 2^28 values", asrInt64,
        [=](const HostileValue &v) { return bank(v.as<int64_t>(), 512, 8, 0, 8000); });
    mel("slaneyFilterBank(nFFT)", "nFFT", "positive; the bank within 2^28 values", asrInt64,
        [=](const HostileValue &v) { return bank(16000, v.as<int64_t>(), 8, 0, 8000); }, {4194304, 1e9});
    mel("slaneyFilterBank(nMels)", "nMels", "positive; the bank within 2^28 values", asrInt64,
        [=](const HostileValue &v) { return bank(16000, 512, v.as<int64_t>(), 0, 8000); }, {1048576, 1e9});
    mel("slaneyFilterBank(fMin)", "fMin", "finite, from 0 to below fMax", asrFloat,
        [=](const HostileValue &v) { return bank(16000, 512, 8, v.as<float>(), 8000); }, {8000, 9000});
    mel("slaneyFilterBank(fMax)", "fMax", "finite, above fMin", asrFloat,
        [=](const HostileValue &v) { return bank(16000, 512, 8, 0, v.as<float>()); }, {3e38});
    const auto padded = [](int64_t valid, int64_t fixed) {
        const auto [bands, length] = CohereMelSpectrogram::padOrTruncate({{1, 2, 3}, {4, 5, 6}}, valid, fixed);
        const bool shaped = bands.size() == 2 && static_cast<int64_t>(bands.front().size()) == fixed;
        return asrExpect(shaped && length >= 0 && length <= fixed, "length " + std::to_string(length));
    };
    mel("padOrTruncate(validFrames)", "validFrames", "held inside the frames", asrInt64,
        [=](const HostileValue &v) { return padded(v.as<int64_t>(), 4); });
    mel("padOrTruncate(fixedFrames)", "fixedFrames", "positive; the bands within 2^28 values", asrInt64,
        [=](const HostileValue &v) { return padded(3, v.as<int64_t>()); }, {1e9});

    const AsrRows pipeline{inputs, "DuzezorEduzu/ASR/Cohere/CoherePipeline.h"};
    pipeline("applyRepetitionPenalty(penalty)", "penalty", "a positive number", asrFloat, [](const HostileValue &v) {
        std::vector<float> logits{2.0f, -1.0f, 0.5f};
        CoherePipeline::applyRepetitionPenalty(logits, {0, 1}, v.as<float>());
        return finiteResult(logits, "logits");
    }, {1e-45, 3e38});
    pipeline("applyNoRepeatNgram(n)", "n", "bounded by the history", asrInt64, [](const HostileValue &v) {
        std::vector<float> logits{2.0f, -1.0f, 0.5f};
        CoherePipeline::applyNoRepeatNgram(logits, {0, 1, 0}, v.as<int64_t>());
        return asrExpect(logits.size() == 3 && !std::isnan(logits[0]), "logits changed shape");
    });
    const auto valid = [](int64_t featureLength, int64_t seqLen, int64_t melFrames, int64_t encoderFrames) {
        const int64_t frames =
            CoherePipeline::encoderValidFrames(featureLength, seqLen, melFrames, encoderFrames);
        // At least one frame, so the decoder always has something to attend to.
        return asrExpect(frames >= 1 && frames <= std::max<int64_t>(seqLen, 1), "frames " + std::to_string(frames));
    };
    pipeline("encoderValidFrames(featureLength)", "featureLength", "held inside the sequence", asrInt64,
             [=](const HostileValue &v) { return valid(v.as<int64_t>(), 375, 3000, 375); });
    pipeline("encoderValidFrames(encoderSeqLen)", "encoderSeqLen", "held inside the sequence", asrInt64,
             [=](const HostileValue &v) { return valid(2000, v.as<int64_t>(), 3000, 375); });
    pipeline("encoderValidFrames(melFrames)", "melFrames", "held inside the sequence", asrInt64,
             [=](const HostileValue &v) { return valid(2000, 375, v.as<int64_t>(), 375); });
    pipeline("encoderValidFrames(encoderFrames)", "encoderFrames", "held inside the sequence", asrInt64,
             [=](const HostileValue &v) { return valid(2000, 375, 3000, v.as<int64_t>()); });
    const auto maskLength = [](const std::shared_ptr<platform::coreml::MLMultiArray> &mask, int64_t most) {
        const int64_t length = mask->count();
        return asrExpect(length >= 0 && length <= most, "a mask of " + std::to_string(length));
    };
    pipeline("buildCrossAttentionMask(encoderSeqLen)", "encoderSeqLen", "the model's sequence at most", asrInt64,
             [=](const HostileValue &v) {
                 return maskLength(CoherePipeline::buildCrossAttentionMask(
                                       v.as<int64_t>(), 10, platform::coreml::MLMultiArrayDataType::Float32),
                                   1 << 20);
             });
    pipeline("buildCrossAttentionMask(encoderValid)", "encoderValid", "held inside the sequence", asrInt64,
             [=](const HostileValue &v) {
                 return maskLength(CoherePipeline::buildCrossAttentionMask(
                                       375, v.as<int64_t>(), platform::coreml::MLMultiArrayDataType::Float32),
                                   375);
             });
    pipeline("buildSelfAttentionMask(step)", "step", "the model's sequence at most", asrInt64,
             [=](const HostileValue &v) {
                 for (const bool useStatic : {true, false})
                     if (auto r = maskLength(CoherePipeline::buildSelfAttentionMask(
                                                 v.as<int64_t>(), useStatic,
                                                 platform::coreml::MLMultiArrayDataType::Float32),
                                             1 << 20);
                         r.kind != Outcome::Kind::sound)
                         return r;
                 return sound();
             });
}

// --- Parakeet's unified and streaming helpers: sizes, chunk sizes, timeouts, metadata.
void asr_unifiedRows(std::vector<NumberInput> &inputs) {
    const AsrRows config{inputs, "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"};
    const char *names[] = {"leftFrames",    "chunkFrames",   "rightFrames", "sampleRate",
                           "frameSamples",  "melFeatures",   "decoderLayers", "decoderHidden",
                           "blankIdx",      "maxSymbolsPerFrame"};
    const auto usable = [](const UnifiedConfig &c) {
        // Every derived size a caller reads must be a number that means what it says.
        return asrExpect(c.windowSamples() > 0 && c.chunkSamples() > 0 && c.latencyMs() >= 0,
                         "derived sizes that mean nothing");
    };
    for (int position = 0; position < 10; ++position)
        config(std::string("UnifiedConfig(") + names[position] + ")", names[position],
               "constructor: no zero rate, frame or chunk, no negative size, products within 64 bits", asrInt64,
               [=](const HostileValue &v) {
                   int64_t values[10] = {70, 7, 3, 16000, 1280, 128, 2, 640, 1024, 10};
                   values[position] = v.as<int64_t>();
                   return usable(UnifiedConfig(values[0], values[1], values[2], values[3], values[4], values[5],
                                               values[6], values[7], values[8], values[9]));
               });
    for (int position = 0; position < 3; ++position)
        config(std::string("withContext(") + names[position] + ")", names[position], "the constructor's",
               asrInt64, [=](const HostileValue &v) {
                   int64_t values[3] = {70, 7, 3};
                   values[position] = v.as<int64_t>();
                   return usable(UnifiedConfig::withContext(values[0], values[1], values[2]));
               });

    const AsrRows extractor{inputs, "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedMelExtractor.h"};
    const auto normalized = [](int64_t nMels, int64_t frames, int64_t validFrames) {
        std::vector<float> values{1, 2, 3, 4, 5, 6};
        UnifiedMelExtractor::normalizePerFeature(values, nMels, frames, validFrames);
        return finiteResult(values, "normalized");
    };
    extractor("normalizePerFeature(nMels)", "nMels", "nMels x frames inside the values", asrInt64,
              [=](const HostileValue &v) { return normalized(v.as<int64_t>(), 3, 3); });
    extractor("normalizePerFeature(frames)", "frames", "nMels x frames inside the values", asrInt64,
              [=](const HostileValue &v) { return normalized(2, v.as<int64_t>(), 3); });
    extractor("normalizePerFeature(validFrames)", "validFrames", "held at frames", asrInt64,
              [=](const HostileValue &v) { return normalized(2, 3, v.as<int64_t>()); });

    const AsrRows chunk{inputs, "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.h"};
    chunk("nemotronChunkSize(rawValue)", "rawValue", "one of the three sizes, else none", asrInt64,
          [](const HostileValue &v) {
              const auto size = nemotronChunkSize(v.as<int64_t>());
              return asrExpect(!size || static_cast<long long>(*size) == v.as<int64_t>(), "another size");
          });
    const AsrRows metadata{inputs, "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.h"};
    metadata("requireInt32(value)", "value|blank", "refused past 32 bits, naming the key", asrInt64,
             [](const HostileValue &v) {
                 const std::int32_t value = nemotron_metadata::requireInt32(v.as<int64_t>(), "blank");
                 return asrExpect(value == v.as<int64_t>(), "wrapped to " + std::to_string(value));
             });
    metadata("integerField(fallback)", "fallback", "the fallback as given when the key is absent", asrInt64,
             [](const HostileValue &v) {
                 const auto value = nemotron_metadata::integerField(nlohmann::json::object(), "k", v.as<int64_t>());
                 return asrExpect(value == v.as<int64_t>(), "another value");
             });
    const AsrRows punctuation{inputs, "DuzezorEduzu/ASR/Shared/PunctuationCommitLayer.h"};
    punctuation("timeoutDuration(seconds)", "seconds", "NaN and negatives 0, held at the largest count",
                asrDouble, [](const HostileValue &v) {
                    const auto duration = PunctuationCommitLayer::timeoutDuration(v.as<double>());
                    return asrExpect(duration.count() >= 0, "a negative timeout");
                });
}


// --- Parakeet sliding window: seam words, frame offsets, lost windows, buckets, decoder state.
void asr_slidingWindowRows(std::vector<NumberInput> &inputs) {
    const AsrRows seam{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"};
    const std::vector<std::string> pieces{"▁one", "s", "▁two", "▁three", "teen"};
    const std::vector<int> frames{0, 1, 2, 3, 4};
    seam("startsWordPiece(at)", "at", "a position outside the pieces starts no word", asrInt32,
         [=](const HostileValue &v) {
             const bool starts = AsrManager::startsWordPiece(pieces, v.as<int>());
             const bool expected = v.as<int>() == 0 || v.as<int>() == 2 || v.as<int>() == 3;
             return asrExpect(starts == expected, "a word start where there is none");
         }, {2, 4, 5});
    seam("wordExtent(from)", "from", "the position must be inside the pieces", asrInt32,
         [=](const HostileValue &v) {
             const int end = AsrManager::wordExtent(pieces, v.as<int>());
             return asrExpect(end > v.as<int>() && end <= 5, "end " + std::to_string(end));
         }, {3, 4, 5});
    seam("words(upTo)", "upTo", "held inside the pieces", asrInt32, [=](const HostileValue &v) {
        const auto found = AsrManager::words(pieces, frames, v.as<int>());
        return asrExpect(found.size() <= 3, "more words than the pieces hold");
    }, {3, 5});
    seam("createScalarArray(value)", "value", "stored as given", asrInt32, [](const HostileValue &v) {
        const auto array = AsrManager::createScalarArray(v.as<int>(), {1}, platform::coreml::MLMultiArrayDataType::Int32);
        return asrExpect(array->dataPointer<std::int32_t>()[0] == v.as<int>(), "another value stored");
    });
    const AsrRows manager{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"};
    manager("applyGlobalFrameOffset(windowStartSample)", "windowStartSample", "frames that fit an int, never wrapped",
            asrInt64, [](const HostileValue &v) {
                const auto shifted = SlidingWindowAsrManager::applyGlobalFrameOffset({0, 5, 9}, v.as<int64_t>());
                const long long offset = v.as<int64_t>() / 1280;
                for (std::size_t i = 0; i < shifted.size(); ++i)
                    if (shifted[i] != std::vector<int>{0, 5, 9}[i] + offset)
                        return unsound("frame " + std::to_string(shifted[i]));
                return sound();
            }, {2748779069440.0, 2748779069440.0 - 1280 * 9});
    const AsrRows error{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrError.h"};
    error("windowsLost(count)", "count", "a count in the message", asrInt32, [](const HostileValue &v) {
        const auto last = SlidingWindowAsrError::modelProcessingFailed(std::make_exception_ptr(std::runtime_error("x")));
        const auto lost = SlidingWindowAsrError::windowsLost(v.as<int>(), last);
        return asrExpect(std::string(lost.what()).find(std::to_string(v.as<int>())) != std::string::npos,
                         "the count is not in \"" + std::string(lost.what()) + "\"");
    });
    const AsrRows rescorer{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"};
    rescorer("similarityBucket(similarity)", "similarity", "ordered with the similarity; NaN last", asrFloat,
             [](const HostileValue &v) {
                 const float s = v.as<float>();
                 const long bucket = VocabularyRescorer::similarityBucket(s);
                 const long half = VocabularyRescorer::similarityBucket(0.5f);
                 if (std::isnan(s))
                     return asrExpect(bucket < half, "NaN ranks above a real similarity");
                 return asrExpect(s > 0.5f ? bucket >= half : bucket <= half, "a bucket out of order");
             });
    rescorer("nearestWord(center)", "center", "a word of the list, or none", asrDouble, [](const HostileValue &v) {
        const std::vector<VocabularyRescorer::WordTiming> words(2);
        const auto nearest = VocabularyRescorer::nearestWord(words, v.as<double>());
        return asrExpect(!nearest || (nearest->first >= 0 && nearest->first < 2), "a word outside the list");
    });
    const AsrRows policy{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/InferenceLengthPolicy.h"};
    policy("contains(option)", "option", "a bit test", asrInt32, [](const HostileValue &v) {
        const InferenceLengthPolicy none, full(InferenceLengthPolicy::trimmedTail | InferenceLengthPolicy::preprocessorFull);
        return asrExpect(full.contains(v.as<int>()) == ((full.rawValue & v.as<int>()) == v.as<int>()) &&
                             none.contains(v.as<int>()) == (v.as<int>() == 0),
                         "not a bit test");
    });
    const AsrRows state{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderState.h"};
    const auto layered = [](const TdtDecoderState &s, int layers) {
        return asrExpect(s.hiddenState && s.hiddenState->shape().front() == layers, "another layer count");
    };
    state("TdtDecoderState(decoderLayers)", "decoderLayers", "at least 1, arrays within 2^28 values", asrInt32,
          [=](const HostileValue &v) { return layered(TdtDecoderState(v.as<int>()), v.as<int>()); }, {419431});
    state("make(decoderLayers)", "decoderLayers", "the constructor's", asrInt32,
          [=](const HostileValue &v) { return layered(TdtDecoderState::make(v.as<int>()), v.as<int>()); }, {419431});
}

// --- Streaming array copies: every frame, offset and run inside its array.
void asr_streamingArrayRows(std::vector<NumberInput> &inputs) {
    using platform::coreml::MLMultiArray;
    using platform::coreml::MLMultiArrayDataType;
    const AsrRows row{inputs, "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingArrayOps.h"};
    const std::string check = "inside the array (ASRError naming the position)";
    // [1, 3 bins, 4 frames], element (0, b, f) = 10 b + f.
    const auto source = [] {
        auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 3, 4}, MLMultiArrayDataType::Float32);
        for (int64_t b = 0; b < 3; ++b)
            for (int64_t f = 0; f < 4; ++f)
                array->dataPointer<float>()[b * 4 + f] = static_cast<float>(10 * b + f);
        return array;
    };
    row("int32Array(value)", "value", "stored as given", asrInt32, [](const HostileValue &v) {
        return asrExpect(StreamingArrayOps::int32Array({1}, v.as<int32_t>())->dataPointer<int32_t>()[0] == v.as<int32_t>(),
                         "another value stored");
    });
    row("element(offset)", "offset", check, asrInt64, [=](const HostileValue &v) {
        const float value = StreamingArrayOps::element(*source(), v.as<int64_t>());
        return asrExpect(value == static_cast<float>(10 * (v.as<int64_t>() / 4) + v.as<int64_t>() % 4), "another element");
    }, {11, 12});
    const auto channelStep = [](const std::vector<float> &values, int64_t t) {
        for (int64_t b = 0; b < 3; ++b)
            if (values[static_cast<std::size_t>(b)] != static_cast<float>(10 * b + t))
                return unsound("another frame");
        return sound();
    };
    row("extractChannelStep(t)", "t", check, asrInt64, [=](const HostileValue &v) {
        const auto step = StreamingArrayOps::extractChannelStep(*source(), v.as<int64_t>());
        return channelStep(std::vector<float>(step->dataPointer<float>(), step->dataPointer<float>() + 3), v.as<int64_t>());
    }, {3, 4});
    row("fillChannelStep(t)", "t", check, asrInt64, [=](const HostileValue &v) {
        std::vector<float> into(3);
        StreamingArrayOps::fillChannelStep(into.data(), *source(), v.as<int64_t>());
        return channelStep(into, v.as<int64_t>());
    }, {3, 4});
    // As frames on axis 1: [1, 4 frames, 3 channels] read as rows.
    const auto rows = [] {
        auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 4, 3}, MLMultiArrayDataType::Float32);
        for (int64_t i = 0; i < 12; ++i)
            array->dataPointer<float>()[i] = static_cast<float>(i);
        return array;
    };
    const auto rowStep = [](const float *values, int64_t t) {
        for (int64_t c = 0; c < 3; ++c)
            if (values[c] != static_cast<float>(3 * t + c))
                return unsound("another frame");
        return sound();
    };
    row("extractRowStep(t)", "t", check, asrInt64, [=](const HostileValue &v) {
        const auto step = StreamingArrayOps::extractRowStep(*rows(), v.as<int64_t>());
        return rowStep(step->dataPointer<float>(), v.as<int64_t>());
    }, {3, 4});
    row("fillRowStep(t)", "t", check, asrInt64, [=](const HostileValue &v) {
        std::vector<float> into(3);
        StreamingArrayOps::fillRowStep(into.data(), *rows(), v.as<int64_t>());
        return rowStep(into.data(), v.as<int64_t>());
    }, {3, 4});
    const auto copied = [=](int64_t from, int64_t to, int64_t count) {
        auto target = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 3, 4}, MLMultiArrayDataType::Float32);
        StreamingArrayOps::copyFrames(*source(), from, *target, to, count);
        for (int64_t j = 0; j < std::max<int64_t>(count, 0); ++j)
            if (target->dataPointer<float>()[4 + to + j] != static_cast<float>(10 + from + j))
                return unsound("another frame copied");
        return sound();
    };
    row("copyFrames(from)", "from|count", check, asrInt64, [=](const HostileValue &v) { return copied(v.as<int64_t>(), 0, 2); }, {2, 3});
    row("copyFrames(to)", "to", check, asrInt64, [=](const HostileValue &v) { return copied(0, v.as<int64_t>(), 2); }, {2, 3});
    row("copyFrames(count)", "count", check, asrInt64, [=](const HostileValue &v) { return copied(0, 0, v.as<int64_t>()); }, {4, 5});
    const auto cacheOf = [=](int64_t melFeatures, int64_t preEncodeCache) {
        const auto cache = StreamingArrayOps::extractMelCache(*source(), melFeatures, preEncodeCache);
        const int64_t frames = cache->shape()[2];
        return asrExpect(frames >= 0 && frames <= 4 && cache->shape()[1] == melFeatures, "another cache shape");
    };
    row("extractMelCache(melFeatures)", "melFeatures|mel_features", "at least 1, at most the mel's bins", asrInt64,
        [=](const HostileValue &v) { return cacheOf(v.as<int64_t>(), 2); }, {3, 4});
    row("extractMelCache(preEncodeCache)", "preEncodeCache", "held inside the frames", asrInt64,
        [=](const HostileValue &v) { return cacheOf(3, v.as<int64_t>()); });
    const auto prepended = [=](int64_t melFeatures, int64_t total, int64_t cache) {
        const auto input = StreamingArrayOps::prependMelCache(*source(), source().get(), melFeatures, total, cache);
        return asrExpect(input->shape()[1] == melFeatures && input->shape()[2] == total, "another input shape");
    };
    row("prependMelCache(melFeatures)", "melFeatures|mel_features", "at least 1, at most the mel's bins", asrInt64,
        [=](const HostileValue &v) { return prepended(v.as<int64_t>(), 6, 2); });
    row("prependMelCache(totalMelFrames)", "totalMelFrames|total_mel_frames", "at least the cache, within 2^28 values",
        asrInt64, [=](const HostileValue &v) { return prepended(3, v.as<int64_t>(), 2); }, {89478486});
    row("prependMelCache(preEncodeCache)", "preEncodeCache|pre_encode_cache", "from 0 to totalMelFrames", asrInt64,
        [=](const HostileValue &v) { return prepended(3, 6, v.as<int64_t>()); }, {6, 7});

    const AsrRows layout{inputs, "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedBatchLayout.h"};
    layout("chunkStarts(totalSamples)", "totalSamples", "at most 2^28 windows", asrInt64, [](const HostileValue &v) {
        const UnifiedBatchLayout batch{UnifiedConfig::withContext(70, 7, 3)};
        const auto starts = batch.chunkStarts(v.as<int64_t>());
        for (std::size_t i = 0; i < starts.size(); ++i)
            if (starts[i] < 0 || starts[i] >= std::max<int64_t>(v.as<int64_t>(), 1) || (i > 0 && starts[i] <= starts[i - 1]))
                return unsound("a start outside the recording or out of order");
        return sound();
    });
}


// --- Vocabulary boosting, spotting, progress and streaming buffers.
void asr_vocabularyRows(std::vector<NumberInput> &inputs) {
    const AsrRows progress{inputs, "DuzezorEduzu/Shared/ASR/ProgressEmitter.h"};
    progress("report(progress)", "progress", "clamped to [0, 1]; not a number dropped", asrDouble,
             [](const HostileValue &v) {
                 ProgressEmitter emitter;
                 auto stream = emitter.ensureSession();
                 emitter.report(v.as<double>());
                 emitter.finishSession();
                 while (const auto value = stream.next({}))
                     if (!(*value >= 0 && *value <= 1))
                         return unsound("progress " + std::to_string(*value));
                 return sound();
             });
    const AsrRows tree{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/BKTree/BKTree.h"};
    tree("search(maxDistance)", "maxDistance", "a distance compared", asrInt32, [](const HostileValue &v) {
        const BKTree terms({CustomVocabularyTerm("cat"), CustomVocabularyTerm("cart"), CustomVocabularyTerm("dog")});
        const auto found = terms.search("cat", v.as<int>());
        for (const auto &result : found)
            if (result.distance < 0 || result.distance > v.as<int>())
                return unsound("a term beyond the distance");
        return asrExpect(found.size() <= 3 && (v.as<int>() < 0 || !found.empty()), "the exact term not found");
    });
    const AsrRows spotter{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"};
    const auto softmax = [](int blankId, float temperature, float blankBias) {
        const auto rows = CtcKeywordSpotter::applyLogSoftmax({{1.0f, 2.0f, 0.5f}, {0.0f, -1.0f, 3.0f}}, blankId,
                                                             temperature, blankBias);
        for (const auto &row : rows)
            for (const float value : row)
                if (!std::isfinite(value) && value != -std::numeric_limits<float>::infinity())
                    return unsound("a log-probability " + std::to_string(value));
        return sound();
    };
    spotter("applyLogSoftmax(blankId)", "blankId", "an id outside the row is left alone", asrInt32,
            [=](const HostileValue &v) { return softmax(v.as<int>(), 1.0f, 0.5f); });
    spotter("applyLogSoftmax(temperature)", "temperature", "a positive number", asrFloat,
            [=](const HostileValue &v) { return softmax(0, v.as<float>(), 0.5f); }, {1e-30});
    spotter("applyLogSoftmax(blankBias)", "blankBias", "a finite bias", asrFloat,
            [=](const HostileValue &v) { return softmax(0, 1.0f, v.as<float>()); });

    const AsrRows bias{inputs, "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronVocabularyBias.h"};
    const std::map<std::int64_t, std::string> pieces{{0, "<blk>"}, {1, "▁ca"}, {2, "t"}, {3, "▁dog"}};
    const CustomVocabularyTerm cat("cat");
    const auto boosted = [](float boost) {
        return asrExpect(std::isfinite(boost), "boost " + std::to_string(boost));
    };
    bias("effectiveBoost(defaultBoost)", "defaultBoost", "finite", asrFloat,
         [=](const HostileValue &v) { return boosted(NemotronVocabularyBias::effectiveBoost(cat, v.as<float>())); });
    bias("usableSurfaces(defaultBoost)", "defaultBoost", "none when the boost is not positive", asrFloat,
         [=](const HostileValue &v) {
             const auto surfaces = NemotronVocabularyBias::usableSurfaces(cat, v.as<float>());
             return asrExpect(surfaces.size() <= 1, "more surfaces than the term has");
         });
    const auto made = [=](float defaultBoost) {
        return NemotronVocabularyBias::make({cat}, NemotronVocabularyBias::Pieces(pieces.begin(), pieces.end()),
                                            defaultBoost);
    };
    bias("make(defaultBoost)", "defaultBoost", "every candidate's boost finite", asrFloat, [=](const HostileValue &v) {
        auto made_ = made(v.as<float>());
        if (!made_)
            return sound();
        for (const auto &candidate : made_->candidates())
            if (auto r = boosted(candidate.boost); r.kind != Outcome::Kind::sound)
                return r;
        return sound();
    });
    bias("observe(tokenId)", "tokenId", "an id without a piece changes nothing", asrInt64, [=](const HostileValue &v) {
        auto made_ = made(4.5f);
        made_->observe(v.as<int64_t>());
        for (const auto &candidate : made_->candidates())
            if (candidate.tokenId < 0 || candidate.tokenId > 3)
                return unsound("a candidate outside the pieces");
        return sound();
    }, {1, 2});
    bias("pick(plain)", "plain", "the plain winner must be one of the logits", asrInt64, [=](const HostileValue &v) {
        auto made_ = made(4.5f);
        const float logits[4] = {0.1f, 0.2f, 0.3f, 0.4f};
        const auto picked = made_->pick(logits, 4, v.as<int64_t>());
        return asrExpect(picked >= 0 && picked < 4, "picked " + std::to_string(picked));
    }, {3, 4});

    const AsrRows utils{inputs, "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrUtils.h"};
    utils("processRemainingAudio(chunkSamples)", "chunkSamples", "at least 1; the chunk padded to it", asrInt32,
          [](const HostileValue &v) {
              std::vector<float> buffer(100, 0.25f);
              std::size_t handed = 0;
              StreamingAsrUtils::processRemainingAudio(buffer, v.as<int>(),
                                                       [&](std::vector<float> chunk) { handed = chunk.size(); });
              return asrExpect(handed == static_cast<std::size_t>(std::max(v.as<int>(), 100)) || handed == 100,
                               "a chunk of " + std::to_string(handed));
          }, {1e9});
    utils("resetSharedState(processedChunks)", "processedChunks", "reset to 0", asrInt32, [](const HostileValue &v) {
        std::vector<float> buffer(3);
        std::vector<int> tokens{1};
        int processed = v.as<int>();
        StreamingAsrUtils::resetSharedState(buffer, tokens, processed);
        return asrExpect(processed == 0 && buffer.empty() && tokens.empty(), "state kept");
    });

    const AsrRows windower{inputs, "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedStreamingWindower.h"};
    windower("nextWindow(totalSamples)", "totalSamples", "a window inside the samples given", asrInt64,
             [](const HostileValue &v) {
                 UnifiedStreamingWindower plans(UnifiedConfig::withContext(70, 7, 3));
                 for (const bool isFinal : {false, true})
                     if (const auto plan = plans.nextWindow(v.as<int64_t>(), isFinal))
                         if (plan->startSample < 0 || plan->endSample > v.as<int64_t>() || plan->startSample > plan->endSample)
                             return unsound("a window outside the samples");
                 return sound();
             });
    const AsrRows unifiedMel{inputs, "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedMelExtractor.h"};
    unifiedMel("UnifiedMelExtractor(melFeatures)", "melFeatures", "the filter bank within 2^28 values", asrInt64,
               [](const HostileValue &v) {
                   UnifiedMelExtractor extractor(v.as<int64_t>(), 1600);
                   return sound();
               });
    unifiedMel("UnifiedMelExtractor(windowSamples)", "windowSamples", "the features within the int range", asrInt64,
               [](const HostileValue &v) {
                   UnifiedMelExtractor extractor(8, v.as<int64_t>());
                   return sound();
               });
    unifiedMel("features(validCount)", "validCount", "held inside the window", asrInt64, [](const HostileValue &v) {
        UnifiedMelExtractor extractor(8, 1600);
        std::vector<float> window(1600, 0.1f);
        const auto [mel, length] = extractor.features(window, v.as<int64_t>());
        const int32_t frames = length->dataPointer<int32_t>()[0];
        if (frames < 0 || frames > mel->shape()[2])
            return unsound("a length of " + std::to_string(frames));
        return finiteResult(std::vector<float>(mel->dataPointer<float>(), mel->dataPointer<float>() + mel->count()), "mel");
    });
    const AsrRows nemotronMel{inputs, "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMelExtractor.h"};
    nemotronMel("make(melBins)", "melBins|nMels", "the filter bank within 2^28 values", asrInt32,
                [](const HostileValue &v) {
                    const auto extractor = NemotronMelExtractor::make(v.as<int>());
                    return asrExpect(extractor.nMels == v.as<int>(), "another band count");
                });
}


// --- Model outputs read by index, platform versions and token times.
void asr_modelOutputRows(std::vector<NumberInput> &inputs) {
    using platform::coreml::MLMultiArray;
    using platform::coreml::MLMultiArrayDataType;
    const auto encoded = [] {
        auto array = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 2, 3}, MLMultiArrayDataType::Float32);
        for (int64_t i = 0; i < 6; ++i)
            array->dataPointer<float>()[i] = static_cast<float>(i);
        return array;
    };
    const AsrRows nemotron{inputs, "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"};
    nemotron("extractEncoderStep(timeIndex)", "timeIndex|Encoder frame", "inside the encoded frames", asrInt64,
             [=](const HostileValue &v) {
                 const auto step = StreamingNemotronAsrManager::extractEncoderStep(*encoded(), v.as<int64_t>());
                 return asrExpect(step->dataPointer<float>()[1] == static_cast<float>(3 + v.as<int64_t>()), "another frame");
             }, {2, 3});
    const AsrRows scores{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CTC/CtcScoreArray.h"};
    const auto scoreArray = [=](std::size_t frameAxis, std::size_t classAxis) {
        const auto array = encoded();
        const CtcScoreArray view(*array, frameAxis, classAxis);
        // An axis the array lacks (or both the same) holds no frames.
        const bool usable = frameAxis < 3 && classAxis < 3 && frameAxis != classAxis;
        if (!usable)
            return asrExpect(view.frames() == 0, "frames read through an axis the array lacks");
        for (int64_t t = 0; t < view.frames(); ++t)
            for (int64_t c = 0; c < view.classes(); ++c)
                if (!std::isfinite(view(t, c)))
                    return unsound("a score outside the array");
        return sound();
    };
    scores("CtcScoreArray(frameAxis)", "frameAxis", "an axis of the array, else no frames", asrSize,
           [=](const HostileValue &v) { return scoreArray(v.as<std::size_t>(), 2); }, {2, 3});
    scores("CtcScoreArray(classAxis)", "classAxis", "an axis of the array, else no frames", asrSize,
           [=](const HostileValue &v) { return scoreArray(1, v.as<std::size_t>()); }, {2, 3});
    const AsrRows models{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModels.h"};
    models("checkPlatformSupport(systemMajorVersion)", "systemMajorVersion|requires|version", "compared only",
           asrInt32, [](const HostileValue &v) {
               AsrModels::checkPlatformSupport(AsrModelVersion::dador, v.as<int>());
               return asrExpect(v.as<int>() >= 15, "an old system accepted");
           });
    const AsrRows unified{inputs, "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"};
    unified("tokenTimings(secondsPerFrame)", "secondsPerFrame", "a positive number; every time finite", asrDouble,
            [](const HostileValue &v) {
                std::vector<ChunkToken> tokens(2);
                tokens[0].token = 5;
                tokens[0].timestamp = 3;
                tokens[1].token = 6;
                tokens[1].timestamp = 1 << 30;
                const auto timings = UnifiedAsrManager::tokenTimings(tokens, v.as<double>(), {{5, "▁a"}, {6, "b"}}, 10.0);
                for (const auto &timing : timings)
                    if (!std::isfinite(timing.startTime) || !std::isfinite(timing.endTime) || timing.endTime < timing.startTime)
                        return unsound("a token time that means nothing");
                return sound();
            }, {1e300});
}


// --- ChunkProcessor: its settings and the speech measure over a span of the recording.
void asr_chunkProcessorRows(std::vector<NumberInput> &inputs) {
    const AsrRows row{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"};
    // Two seconds of a tone: at most two seconds can be speech-like, whatever the span asked for.
    std::vector<float> tone(32000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    const auto source = std::make_shared<ArrayAudioSampleSource>(tone);
    const auto measured = [source](std::int64_t total, double overlap, std::int64_t context, std::int64_t warmup,
                                   std::int64_t from, std::int64_t to, float threshold) {
        const ChunkProcessor processor(source, total, AppLogger{"HostileNumbersAsr"}, overlap, context, warmup);
        const double seconds = processor.speechLikeSeconds(from, to, threshold);
        return asrExpect(std::isfinite(seconds) && seconds >= 0 && seconds <= 2.0, "speech seconds " + std::to_string(seconds));
    };
    const std::string fields = "constructor (overlapSeconds as samples within 64 bits; contexts within a chunk)";
    row("ChunkProcessor(totalSamples)", "totalSamples", "the recording's own frames only", asrInt64,
        [=](const HostileValue &v) { return measured(v.as<int64_t>(), 2.0, 1280, 0, 0, 32000, 0.01f); });
    row("ChunkProcessor(overlapSeconds)", "overlapSeconds", fields, asrDouble,
        [=](const HostileValue &v) { return measured(32000, v.as<double>(), 1280, 0, 0, 32000, 0.01f); });
    row("ChunkProcessor(melContextSamples)", "melContextSamples", fields, asrInt64,
        [=](const HostileValue &v) { return measured(32000, 2.0, v.as<int64_t>(), 0, 0, 32000, 0.01f); });
    row("ChunkProcessor(noMelWarmupPrefixFrames)", "noMelWarmupPrefixFrames", fields, asrInt64,
        [=](const HostileValue &v) { return measured(32000, 2.0, 1280, v.as<int64_t>(), 0, 32000, 0.01f); });
    const std::string span = "held inside the recording";
    row("speechLikeSeconds(from)", "from", span, asrInt64,
        [=](const HostileValue &v) { return measured(32000, 2.0, 1280, 0, v.as<int64_t>(), 32000, 0.01f); });
    row("speechLikeSeconds(to)", "to", span, asrInt64,
        [=](const HostileValue &v) { return measured(32000, 2.0, 1280, 0, 0, v.as<int64_t>(), 0.01f); });
    row("speechLikeSeconds(threshold)", "threshold", "compared only", asrFloat,
        [=](const HostileValue &v) { return measured(32000, 2.0, 1280, 0, 0, 32000, v.as<float>()); });
}


// --- Parakeet sliding window, part two: the rescorer, spotter, chunk decodes and the TDT decoder.
// Their fixtures are made on first use and shared by every row of one run of the table.
class SwFixtures {
public:
    const rescoring_run::RescoringRun &run() {
        if (!run_)
            run_.emplace();
        return *run_;
    }
    // Terms "ab" and "Kubernetes" over the letter tokenizer.
    const VocabularyRescorer &rescorer() {
        if (!rescorer_)
            rescorer_.emplace(run().rescorer({{"ab"}, {"Kubernetes"}}));
        return *rescorer_;
    }
    std::vector<CustomVocabularyTerm> terms() { return {run().term({"ab"}), run().term({"Kubernetes"})}; }
    // Two seconds in which "Kubernetes" is heard from 1.0 to 1.4 s.
    const CtcKeywordSpotter::LogProbMatrix &heard() {
        if (heard_.empty()) {
            heard_ = rescoring_run::silentMatrix(2.0);
            rescoring_run::hear(heard_, 1.0, 1.4, run().encode("Kubernetes"));
        }
        return heard_;
    }
    // The scripted prediction and joint networks: rows 0...7 emit token 1000 + row, one frame each.
    const platform::coreml::MLModel &decoder() {
        makeNetworks();
        return *decoder_;
    }
    const platform::coreml::MLModel &joint() {
        makeNetworks();
        return *joint_;
    }
    // A recogniser over the token-coded model set.
    AsrManager &recogniser() {
        if (!recogniser_) {
            std::filesystem::create_directories(folder() / "set");
            recogniser_ = std::make_unique<AsrManager>(ASRConfig::defaults(),
                                                       tokencoded::buildModelSet(folder() / "set", {}));
        }
        return *recogniser_;
    }

private:
    std::filesystem::path folder() {
        if (!folder_)
            folder_.emplace("hostile-sliding-window");
        return folder_->path();
    }
    void makeNetworks() {
        if (decoder_)
            return;
        std::vector<tdttest::JointRow> rows;
        for (int r = 0; r < 8; ++r)
            rows.push_back({1000 + r, 0.5f, 1, {}, {}});
        decoder_ = platform::coreml::MLModel::load(tdttest::writeDecoder(folder(), "Decoder", true));
        joint_ = platform::coreml::MLModel::load(tdttest::writeJoint(folder(), "Joint", rows));
    }
    std::optional<test_support::TempFolder> folder_;
    std::optional<rescoring_run::RescoringRun> run_;
    std::optional<VocabularyRescorer> rescorer_;
    CtcKeywordSpotter::LogProbMatrix heard_;
    std::shared_ptr<platform::coreml::MLModel> decoder_, joint_;
    std::unique_ptr<AsrManager> recogniser_;
};

// A score the rescorer reports: a number, or minus infinity for "not heard".
bool swScoreMeans(float score) {
    return !std::isnan(score) && score != std::numeric_limits<float>::infinity();
}
bool swScoreMeans(const std::optional<float> &score) {
    return !score || swScoreMeans(*score);
}

void asr_rescorerParameterRows(std::vector<NumberInput> &inputs, const std::shared_ptr<SwFixtures> &fx) {
    const AsrRows row{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"};
    const VocabularyRescorer::Config config{true, 3, 4, 2.0f, 0.0f, 0.0f, false};
    row("adaptiveCbw(baseCbw)", "baseCbw", "finite, and the tapered or grown weight finite", asrFloat,
        [=](const HostileValue &v) {
            for (const int tokens : {1, 3, 4, 1000})
                if (const float boost = config.adaptiveCbw(v.as<float>(), tokens); !std::isfinite(boost))
                    return unsound("the boost of " + std::to_string(tokens) + " tokens is " + std::to_string(boost));
            return sound();
        }, {3e38});
    row("adaptiveCbw(tokenCount)", "tokenCount", "a count below 1 tapers as 1", asrInt32, [=](const HostileValue &v) {
        const float boost = config.adaptiveCbw(3.0f, v.as<int>());
        return asrExpect(std::isfinite(boost) && boost > 0, "boost " + std::to_string(boost));
    });
    const auto threshold = [fx](float current, float minimum) {
        const float t = fx->rescorer().checkLengthRatioRules("kub", "kubernetes", current, minimum);
        return asrExpect(!std::isnan(t) && t >= std::max(minimum, 0.8f), "threshold " + std::to_string(t));
    };
    row("checkLengthRatioRules(currentSimilarity)", "currentSimilarity", "only logged", asrFloat,
        [=](const HostileValue &v) { return threshold(v.as<float>(), 0.5f); });
    row("checkLengthRatioRules(minSimilarity)", "minSimilarity", "a number", asrFloat,
        [=](const HostileValue &v) { return threshold(0.9f, v.as<float>()); });
    row("findCandidateTermsForWord(minSimilarity)", "minSimilarity", "compared only", asrFloat,
        [fx](const HostileValue &v) {
            for (const auto &match : fx->rescorer().findCandidateTermsForWord("kubernetis", {"now"}, v.as<float>()))
                if (!(match.similarity >= 0 && match.similarity <= 1) || match.spanLength < 1)
                    return unsound("a match of similarity " + std::to_string(match.similarity));
            return sound();
        });
    const auto indices = [fx](double start, double end, double radius) {
        const auto words = VocabularyRescorer::buildWordTimings(rescoring_run::evenlyTimed("we use kubernetis"));
        const auto found = fx->rescorer().wordIndices(words, start, end, radius);
        for (std::size_t i = 0; i < found.size(); ++i)
            if (found[i] < 0 || found[i] > 2 || (i > 0 && found[i] != found[i - 1] + 1))
                return unsound("a word index " + std::to_string(found[i]));
        return sound();
    };
    row("wordIndices(start)", "start", "compared only", asrDouble,
        [=](const HostileValue &v) { return indices(v.as<double>(), 1.2, 0.5); });
    row("wordIndices(end)", "end", "compared only", asrDouble,
        [=](const HostileValue &v) { return indices(0.6, v.as<double>(), 0.5); });
    row("wordIndices(fallbackRadius)", "fallbackRadius", "compared only", asrDouble,
        [=](const HostileValue &v) { return indices(3.0, 3.1, v.as<double>()); });

    const auto match = [fx](double frameDuration, float cbw, double margin) {
        const auto &run = fx->run();
        const VocabularyRescorer::CTCMatchCandidate candidate{
            VocabularyRescorer::CandidateOrigin::wordCentric, "kubernetis", "Kubernetes", std::nullopt,
            run.encode("Kubernetes"), 0.9f, 1, {2}, std::nullopt, 1.05, 1.45};
        const auto result = fx->rescorer().evaluateCTCMatch(candidate, fx->heard(), frameDuration, cbw, margin);
        const bool means = swScoreMeans(result.originalScore) && swScoreMeans(result.boostedVocabScore) &&
                           swScoreMeans(result.rawVocabularyCTCScore) && swScoreMeans(result.rawOriginalCTCScore) &&
                           (!result.effectiveBoost || std::isfinite(*result.effectiveBoost));
        return asrExpect(means, "scores " + std::to_string(result.originalScore) + " / " +
                                    std::to_string(result.boostedVocabScore));
    };
    const std::vector<double> seconds{1e-300, 1e300};
    row("evaluateCTCMatch(frameDuration)", "frameDuration", "a window that cannot be computed scores minus infinity",
        asrDouble, [=](const HostileValue &v) { return match(v.as<double>(), 3.0f, 0.5); }, seconds);
    row("evaluateCTCMatch(cbw)", "cbw|baseCbw", "finite, and the boosted score finite", asrFloat,
        [=](const HostileValue &v) { return match(0.04, v.as<float>(), 0.5); }, {3e38});
    row("evaluateCTCMatch(marginSeconds)", "marginSeconds", "as frameDuration", asrDouble,
        [=](const HostileValue &v) { return match(0.04, 3.0f, v.as<double>()); }, seconds);

    const std::string transcript = "we use kubernetis";
    const auto rescored = [fx, transcript](double frameDuration, float cbw, double margin, float minSimilarity) {
        const auto output = fx->rescorer().ctcTokenRescore(transcript, rescoring_run::evenlyTimed(transcript),
                                                           fx->heard(), frameDuration, cbw, margin, minSimilarity);
        if (output.text != transcript && output.text != "we use Kubernetes")
            return unsound("text \"" + output.text + "\"");
        for (const auto &replacement : output.replacements)
            if (!swScoreMeans(replacement.originalScore) || !swScoreMeans(replacement.replacementScore))
                return unsound("a replacement scored " + std::to_string(replacement.originalScore));
        return sound();
    };
    const auto evidence = [fx, transcript](double frameDuration, float cbw, double margin, float minSimilarity) {
        const auto output = fx->rescorer().ctcTokenEvaluateCandidates(
            transcript, rescoring_run::evenlyTimed(transcript), fx->heard(), frameDuration, cbw, margin, minSimilarity);
        for (const auto &c : output.candidates) {
            const bool means = c.similarity >= 0 && c.similarity <= 1 && swScoreMeans(c.rawVocabularyCTCScore) &&
                               swScoreMeans(c.rawOriginalCTCScore) && (!c.effectiveBoost || std::isfinite(*c.effectiveBoost)) &&
                               (!c.startTime || std::isfinite(*c.startTime)) && (!c.endTime || std::isfinite(*c.endTime));
            if (!means)
                return unsound("the evidence of \"" + c.basePhrase + "\"");
        }
        return sound();
    };
    for (const auto &[function, run] :
         std::vector<std::pair<std::string, std::function<Outcome(double, float, double, float)>>>{
             {"ctcTokenRescore", rescored}, {"ctcTokenEvaluateCandidates", evidence}}) {
        row(function + "(frameDuration)", "frameDuration", "as evaluateCTCMatch", asrDouble,
            [=](const HostileValue &v) { return run(v.as<double>(), 3.0f, 0.5, 0.5f); }, seconds);
        row(function + "(cbw)", "cbw|baseCbw", "as evaluateCTCMatch", asrFloat,
            [=](const HostileValue &v) { return run(0.04, v.as<float>(), 0.5, 0.5f); }, {3e38});
        row(function + "(marginSeconds)", "marginSeconds", "as evaluateCTCMatch", asrDouble,
            [=](const HostileValue &v) { return run(0.04, 3.0f, v.as<double>(), 0.5f); }, seconds);
        row(function + "(minSimilarity)", "minSimilarity", "compared with similarities in [0, 1]", asrFloat,
            [=](const HostileValue &v) { return run(0.04, 3.0f, 0.5, v.as<float>()); });
    }

    // The context's thresholds, through a rescorer made from it.
    const AsrRows context{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"};
    const char *names[] = {"alpha", "minCtcScore", "minSimilarity", "minCombinedConfidence"};
    const auto throughContext = [fx, transcript](std::array<float, 4> values, int minTermLength) {
        const auto rescorer = VocabularyRescorer::create(
            CtcKeywordSpotter(CtcModels{}, rescoring_run::blank),
            CustomVocabularyContext(fx->terms(), values[0], values[1], values[2], values[3], minTermLength),
            rescoring_run::configWithRescue(false), fx->run().folder.path());
        const auto output = rescorer.ctcTokenRescore(transcript, rescoring_run::evenlyTimed(transcript),
                                                     fx->heard(), 0.04, 3.0f, 0.5, 0.5f);
        return asrExpect(output.text == transcript || output.text == "we use Kubernetes", "text \"" + output.text + "\"");
    };
    for (std::size_t position = 0; position < 4; ++position)
        context(std::string("CustomVocabularyContext(") + names[position] + ")", names[position],
                "read only by comparisons, or not at all", asrFloat, [=](const HostileValue &v) {
                    std::array<float, 4> values{0.5f, -12.0f, 0.5f, 0.54f};
                    values[position] = v.as<float>();
                    return throughContext(values, 3);
                });
    context("CustomVocabularyContext(minTermLength)", "minTermLength", "compared with a term's length", asrInt32,
            [=](const HostileValue &v) { return throughContext({0.5f, -12.0f, 0.5f, 0.54f}, v.as<int>()); });

    // The spotter over the same matrix.
    const AsrRows spotter{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcKeywordSpotter.h"};
    const auto spotted = [fx](int blankId, double frameDuration) {
        const CtcKeywordSpotter spotting(CtcModels{}, blankId);
        const CustomVocabularyContext vocabulary(fx->terms(), 0.5f, -12.0f, 0.5f, 0.54f, 1);
        const auto result = spotting.spotKeywordsFromLogProbs(fx->heard(), frameDuration, vocabulary);
        for (const auto &d : result.detections)
            if (std::isnan(d.score) || d.startFrame < 0 || d.endFrame > 50 || d.startFrame > d.endFrame ||
                !std::isfinite(d.startTime) || !std::isfinite(d.endTime) || d.startTime > d.endTime)
                return unsound("a detection of \"" + d.term.text() + "\" outside the frames");
        return sound();
    };
    spotter("CtcKeywordSpotter(blankId)", "blankId", "an id outside the rows emits nothing", asrInt32,
            [=](const HostileValue &v) { return spotted(v.as<int>(), 0.04); });
    spotter("spotKeywordsFromLogProbs(frameDuration)", "frameDuration", "positive, every time finite", asrDouble,
            [=](const HostileValue &v) { return spotted(rescoring_run::blank, v.as<double>()); }, seconds);
    const auto constrained = [fx](int from, int to) {
        const CtcKeywordSpotter spotting(CtcModels{}, rescoring_run::blank);
        const auto tokens = fx->run().encode("Kubernetes");
        const auto d = spotting.ctcWordSpotConstrained(fx->heard(), tokens, from, to);
        const bool none = d.score == -std::numeric_limits<float>::infinity();
        return asrExpect(!std::isnan(d.score) && (none || (d.startFrame >= 0 && d.startFrame <= d.endFrame && d.endFrame <= 50)),
                         "a detection at " + std::to_string(d.startFrame) + "..." + std::to_string(d.endFrame));
    };
    spotter("ctcWordSpotConstrained(searchStartFrame)", "searchStartFrame", "clamped to the matrix", asrInt32,
            [=](const HostileValue &v) { return constrained(v.as<int>(), 50); });
    spotter("ctcWordSpotConstrained(searchEndFrame)", "searchEndFrame", "clamped to the matrix", asrInt32,
            [=](const HostileValue &v) { return constrained(0, v.as<int>()); });
}

// --- The window's rendering, the recogniser's confidence, results and window decodes.
void asr_recogniserParameterRows(std::vector<NumberInput> &inputs, const std::shared_ptr<SwFixtures> &fx) {
    const AsrRows rendering{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowRendering.h"};
    rendering("takeBack(count)", "count", "fewer when fewer are recorded", asrSize, [](const HostileValue &v) {
        SlidingWindowRendering shown;
        const auto same = [](const std::string &word) { return word; };
        shown.append({1, 2, 3}, "one two three", "one two three", {}, same);
        const auto revisions = shown.takeBack(v.as<std::size_t>(), [](const std::vector<int> &tokens) {
            return std::string(tokens.size() == 3 ? "one two three" : tokens.size() == 2 ? "one two" : "one");
        });
        return asrExpect(revisions.size() <= 1, "more revisions than windows");
    });
    const auto confidence = [](SlidingWindowBatchRecognizer &recognizer, int count) {
        const float c = recognizer.calculateConfidence(count, false, {0.9f, 0.7f});
        return asrExpect(std::isfinite(c) && c >= 0 && c <= 1, "confidence " + std::to_string(c));
    };
    for (const std::string header : {"DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowBatchRecognizer.h",
                                     "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrManager.h"}) {
        const AsrRows row{inputs, header};
        row("calculateConfidence(tokenCount)", "tokenCount", "a count unlike the confidences reads as unknown",
            asrInt32, [=](const HostileValue &v) {
                AsrManager recognizer;
                return confidence(recognizer, v.as<int>());
            });
        row("transcribeChunk(globalFrameOffset)", "globalFrameOffset",
            "at least 0, and the window's last frame within the int range", asrInt32, [fx](const HostileValue &v) {
                SlidingWindowBatchRecognizer &recognizer = fx->recogniser();
                TdtDecoderState state = TdtDecoderState::make(2);
                const auto audio = tokencoded::speak({1, 2}, 0.5f);
                // A previous window ending in a word, so the seam is reconciled across the offset.
                const std::vector<int> previous{1, 2};
                const auto window = recognizer.transcribeChunk(audio, state, previous, std::vector<int>{0, 4},
                                                               v.as<int>(), true, std::nullopt, {});
                for (const int frame : window.timestamps)
                    if (frame < 0 || frame > 188)
                        return unsound("a token at window frame " + std::to_string(frame));
                return asrExpect(window.tokens.size() == window.timestamps.size() &&
                                     window.droppedPreviousTokens >= 0 && window.droppedPreviousTokens <= 2,
                                 "tokens and frames apart, or a previous token dropped that was not there");
            }, {2147483647 - 100, 2147483647 - 188});
    }
    const AsrRows transcription{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrTranscription.h"};
    const auto result = [](double duration, double processingTime) {
        AsrManager manager;
        TdtHypothesis hypothesis;
        const ASRResult r = AsrTranscription::resultFromHypothesis(manager, hypothesis, duration, processingTime);
        return asrExpect(std::isfinite(r.duration) && r.duration >= 0 && std::isfinite(r.processingTime) &&
                             r.processingTime >= 0,
                         "duration " + std::to_string(r.duration) + ", time " + std::to_string(r.processingTime));
    };
    transcription("resultFromHypothesis(duration)", "duration", "seconds: finite, at least 0", asrDouble,
                  [=](const HostileValue &v) { return result(v.as<double>(), 0.1); });
    transcription("resultFromHypothesis(processingTime)", "processingTime", "seconds: finite, at least 0", asrDouble,
                  [=](const HostileValue &v) { return result(2.0, v.as<double>()); });

    const AsrRows manager{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/SlidingWindowAsrManager.h"};
    manager("configureVocabularyBoosting(termCount)", "termCount", "only logged", asrSize, [](const HostileValue &v) {
        SlidingWindowAsrManager streaming(SlidingWindowAsrConfig::defaultPreset());
        streaming.configureVocabularyBoosting(std::shared_ptr<const TranscriptRescoring>{}, v.as<std::size_t>());
        return sound();
    });
}

// --- ChunkProcessor's decodes over three seconds of a tone, with a scripted model call that hears one
// token at the first frame it keeps; every call it gets is checked against the samples it was handed.
struct SwChunkRun {
    std::shared_ptr<std::vector<std::string>> faults = std::make_shared<std::vector<std::string>>();
    ChunkProcessor processor;
    AsrManager manager;
    SwChunkRun() {
        std::vector<float> tone(48000);
        for (std::size_t i = 0; i < tone.size(); ++i)
            tone[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        ChunkProcessor::ModelCalls calls;
        calls.inference = [faults = faults](AsrManager &, std::span<const float> samples, std::optional<int> length,
                                            std::optional<int> frames, TdtDecoderState &,
                                            const DecoderArguments &arguments, std::stop_token) {
            if (!length || *length < 1 || static_cast<std::size_t>(*length) > samples.size() || !frames ||
                *frames < 1 || static_cast<std::int64_t>(*frames) * 1280 > static_cast<std::int64_t>(*length) + 1280 * 2 ||
                arguments.globalFrameOffset < 0 || arguments.globalFrameOffset > 48000 / 1280 ||
                samples.size() > 480000)
                faults->push_back("a model call of " + std::to_string(samples.size()) + " samples, frame offset " +
                                  std::to_string(arguments.globalFrameOffset));
            InferenceResult result;
            result.encoderSequenceLength = frames.value_or(0);
            const int first = arguments.emitTokensAfterGlobalFrame.value_or(arguments.globalFrameOffset);
            result.hypothesis.ySequence = {5};
            result.hypothesis.timestamps = {first};
            result.hypothesis.tokenConfidences = {0.9f};
            result.hypothesis.tokenDurations = {1};
            return result;
        };
        processor = ChunkProcessor(std::make_shared<ArrayAudioSampleSource>(tone), 48000,
                                   AppLogger("HostileNumbersAsr"), 2.0, 1280, 4, calls);
    }
    Outcome verdict(const std::vector<ChunkToken> &tokens) const {
        if (!faults->empty())
            return unsound(faults->front());
        for (const ChunkToken &t : tokens)
            if (t.timestamp < 0 || t.timestamp > 48000 / 1280)
                return unsound("a token at frame " + std::to_string(t.timestamp));
        return sound();
    }
};

void asr_chunkDecodeRows(std::vector<NumberInput> &inputs) {
    const AsrRows row{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ChunkProcessor.h"};
    const auto window = [](std::int64_t start, std::int64_t index, std::int64_t speechEnd) {
        const SwChunkRun run;
        const auto layout = run.processor.chunkLayout(false, AsrModelVersion::v3);
        const auto w = run.processor.chunkWindow(start, index, {start, true}, layout, speechEnd, true);
        if (!w)
            return sound();
        const bool inside = w->readStart >= 0 && w->readStart <= start && start < w->readEnd &&
                            w->readEnd <= w->chunkEnd && w->chunkEnd <= 48000 && w->globalFrameOffset >= 0 &&
                            w->globalFrameOffset <= w->readEnd / 1280;
        return asrExpect(inside, "a window over " + std::to_string(w->readStart) + "..." + std::to_string(w->readEnd));
    };
    row("chunkWindow(start)", "start", "a window inside the recording, or none", asrInt64,
        [=](const HostileValue &v) { return window(v.as<std::int64_t>(), 1, 48000); }, {47999, 48000});
    row("chunkWindow(index)", "index", "compared with 0 only", asrInt64,
        [=](const HostileValue &v) { return window(25600, v.as<std::int64_t>(), 48000); });
    row("chunkWindow(speechEnd)", "speechEnd", "held inside the recording", asrInt64,
        [=](const HostileValue &v) { return window(25600, 1, v.as<std::int64_t>()); });
    const auto starts = [](const std::vector<ChunkProcessor::ChunkStartDecision> &found) {
        for (std::size_t i = 0; i < found.size(); ++i)
            if (found[i].start < 0 || found[i].start >= 48000 || (i > 0 && found[i].start <= found[i - 1].start))
                return unsound("a start at " + std::to_string(found[i].start));
        return asrExpect(!found.empty() && found.size() <= 48000 / 1280 + 1, "starts " + std::to_string(found.size()));
    };
    row("regularChunkStarts(strideSamples)", "strideSamples", "at least one frame", asrInt64,
        [=](const HostileValue &v) { return starts(SwChunkRun().processor.regularChunkStarts(v.as<std::int64_t>())); });
    row("silenceAlignedChunkStarts(chunkSamples)", "chunkSamples", "at least one frame, within the int range",
        asrInt64, [=](const HostileValue &v) {
            return starts(SwChunkRun().processor.silenceAlignedChunkStarts(v.as<std::int64_t>(), 12800, true));
        }, {12800, 1280});
    row("silenceAlignedChunkStarts(strideSamples)", "strideSamples", "at least one frame", asrInt64,
        [=](const HostileValue &v) {
            return starts(SwChunkRun().processor.silenceAlignedChunkStarts(25600, v.as<std::int64_t>(), true));
        });
    row("makeWorkerPool(count)", "count", "none below 1, or above 1 without models", asrInt32,
        [](const HostileValue &v) {
            SwChunkRun run;
            const auto pool = run.processor.makeWorkerPool(run.manager, v.as<int>());
            return asrExpect(!pool || (v.as<int>() == 1 && pool->size() == 1), "a pool without models");
        });
    row("worker(index)", "index", "slots past the pool are the caller's", asrSize, [](const HostileValue &v) {
        SwChunkRun run;
        ChunkProcessor::WorkerPool pool(run.manager, 3);
        return asrExpect(&pool.worker(v.as<std::size_t>()) == &run.manager, "a worker without models");
    });

    const auto decoded = [](int layers, std::int64_t most, std::int64_t index, std::size_t worker) {
        SwChunkRun run;
        const auto layout = run.processor.chunkLayout(false, AsrModelVersion::v3);
        const auto w = run.processor.chunkWindow(0, 0, {0, false}, layout, 48000, true);
        std::vector<float> samples(static_cast<std::size_t>(w->readEnd - w->readStart), 0.1f);
        const auto task = run.processor.decodeChunk(run.manager, samples, *w, layers, most, std::nullopt, index, worker, {});
        if (task.index != index || task.workerIndex != worker)
            return unsound("another task");
        return run.verdict(task.tokens);
    };
    const std::string most = "the model's window: 1 to 2^24 samples";
    row("decodeChunk(decoderLayers)", "decoderLayers", "TdtDecoderState's", asrInt32,
        [=](const HostileValue &v) { return decoded(v.as<int>(), 240000, 3, 1); }, {419431});
    row("decodeChunk(maxModelSamples)", "maxModelSamples", most, asrInt64,
        [=](const HostileValue &v) { return decoded(2, v.as<std::int64_t>(), 3, 1); }, {1e9});
    row("decodeChunk(index)", "index", "handed back as given", asrInt64,
        [=](const HostileValue &v) { return decoded(2, 240000, v.as<std::int64_t>(), 1); });
    row("decodeChunk(workerIndex)", "workerIndex", "handed back as given", asrSize,
        [=](const HostileValue &v) { return decoded(2, 240000, 3, v.as<std::size_t>()); });

    const auto oneChunk = [](std::array<std::int64_t, 4> at, int layers, std::int64_t most) {
        SwChunkRun run;
        return run.verdict(run.processor.decodeOneChunk(at[0], at[1], at[2], at[3], run.manager, layers, most, std::nullopt, {}));
    };
    const char *oneNames[] = {"chunkStart", "chunkSamples", "warmupSamples", "speechEndSamples"};
    for (std::size_t position = 0; position < 4; ++position)
        row(std::string("decodeOneChunk(") + oneNames[position] + ")", oneNames[position],
            "a read inside the recording, or none", asrInt64, [=](const HostileValue &v) {
                std::array<std::int64_t, 4> at{12800, 25600, 1280, 48000};
                at[position] = v.as<std::int64_t>();
                return oneChunk(at, 2, 240000);
            }, {47999, 48000, 3e18});
    row("decodeOneChunk(decoderLayers)", "decoderLayers", "TdtDecoderState's", asrInt32,
        [=](const HostileValue &v) { return oneChunk({12800, 25600, 1280, 48000}, v.as<int>(), 240000); }, {419431});
    row("decodeOneChunk(maxModelSamples)", "maxModelSamples", most, asrInt64,
        [=](const HostileValue &v) { return oneChunk({12800, 25600, 1280, 48000}, 2, v.as<std::int64_t>()); }, {1e9});

    const auto repaired = [](int layers, std::int64_t most, double minGap, float rms) {
        SwChunkRun run;
        std::vector<ChunkToken> tokens{{5, 0, 0.9f, 1}, {6, 36, 0.9f, 1}};
        const Vocabulary vocabulary{{5, "\xE2\x96\x81" "a"}, {6, "\xE2\x96\x81" "b"}};
        const auto found = run.processor.repairSeamGaps(tokens, run.manager, layers, most, minGap, rms,
                                                        ChunkProcessor::TokenIdSet{5, 6}, vocabulary, std::nullopt, {});
        if (found.size() < 2 || found.size() > 8)
            return unsound(std::to_string(found.size()) + " tokens");
        return run.verdict(found);
    };
    row("repairSeamGaps(decoderLayers)", "decoderLayers", "TdtDecoderState's", asrInt32,
        [=](const HostileValue &v) { return repaired(v.as<int>(), 240000, 0.5, 0.001f); }, {419431});
    row("repairSeamGaps(maxModelSamples)", "maxModelSamples", most, asrInt64,
        [=](const HostileValue &v) { return repaired(2, v.as<std::int64_t>(), 0.5, 0.001f); }, {1e9});
    row("repairSeamGaps(minGapSeconds)", "minGapSeconds", "a number; past any recording none", asrDouble,
        [=](const HostileValue &v) { return repaired(2, 240000, v.as<double>(), 0.001f); });
    row("repairSeamGaps(speechRmsThreshold)", "speechRmsThreshold", "compared only", asrFloat,
        [=](const HostileValue &v) { return repaired(2, 240000, 0.5, v.as<float>()); });
    const auto dual = [](int layers, std::int64_t most) {
        SwChunkRun run;
        const ASRResult result = run.processor.processWithDualDecodeArbitration(
            run.manager, {&run.manager}, layers, most, ChunkProcessor::Clock::now(), {}, std::nullopt, {});
        if (auto r = run.verdict({}); r.kind != Outcome::Kind::sound)
            return r;
        return asrExpect(std::isfinite(result.duration), "duration " + std::to_string(result.duration));
    };
    row("processWithDualDecodeArbitration(decoderLayers)", "decoderLayers", "TdtDecoderState's", asrInt32,
        [=](const HostileValue &v) { return dual(v.as<int>(), 240000); }, {419431});
    row("processWithDualDecodeArbitration(maxModelSamples)", "maxModelSamples", most, asrInt64,
        [=](const HostileValue &v) { return dual(2, v.as<std::int64_t>()); }, {1e9});
}

// --- The TDT decoder: frame views, language filters and the decode itself over the scripted networks.
void asr_tdtDecoderRows(std::vector<NumberInput> &inputs, const std::shared_ptr<SwFixtures> &fx) {
    const AsrRows view{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/EncoderFrameView.h"};
    // [1, 4 hidden, 3 frames], element (h, t) = 10 h + t.
    const auto encoded = [] {
        auto array = std::make_shared<platform::coreml::MLMultiArray>(std::vector<std::int64_t>{1, 4, 3},
                                                                      platform::coreml::MLMultiArrayDataType::Float32);
        for (int h = 0; h < 4; ++h)
            for (int t = 0; t < 3; ++t)
                array->dataPointer<float>()[h * 3 + t] = static_cast<float>(10 * h + t);
        return array;
    };
    const auto counted = [=](std::int64_t valid, std::int64_t hidden) {
        const EncoderFrameView frames(encoded(), valid, hidden);
        return asrExpect(frames.count() >= 1 && frames.count() <= std::min<std::int64_t>(valid, 3) && frames.hiddenSize() == 4,
                         "a view of " + std::to_string(frames.count()) + " frames");
    };
    view("EncoderFrameView(validLength)", "validLength|no frames", "count = min(frames, validLength), at least 1",
         asrInt64, [=](const HostileValue &v) { return counted(v.as<std::int64_t>(), 4); }, {3, 4});
    view("EncoderFrameView(expectedHiddenSize)", "expectedHiddenSize|hidden size", "the array's own", asrInt64,
         [=](const HostileValue &v) { return counted(3, v.as<std::int64_t>()); }, {4, 5});
    view("copyFrame(at)", "at|frame index", "inside the frames", asrInt64, [=](const HostileValue &v) {
        const EncoderFrameView frames(encoded(), 3, 4);
        float into[4] = {};
        frames.copyFrame(v.as<std::int64_t>(), into, 1);
        for (int h = 0; h < 4; ++h)
            if (into[h] != static_cast<float>(10 * h + v.as<std::int64_t>()))
                return unsound("another frame");
        return sound();
    }, {2, 3});

    const AsrRows decoder{inputs, "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/Decoder/TdtDecoderV3.h"};
    const std::string marker = "\xE2\x96\x81";
    const Vocabulary pieces{{506, marker + "the"}, {7, marker + "le"}, {8, marker + "la"},
                            {9, marker + "\xD0\xBF\xD1\x80\xD0\xB8"}};
    // The label is kept, or replaced by the best Latin entry with a probability for its score.
    const auto filtered = [](int before, int label, float score, float scoreBefore) {
        if (label == before)
            return asrExpect(score == scoreBefore || (std::isnan(score) && std::isnan(scoreBefore)), "the score changed");
        return asrExpect(label == 7 && score >= 0 && score <= 1, "label " + std::to_string(label) + ", score " + std::to_string(score));
    };
    // Each filter with the label it replaces: a blocklisted English word, a Cyrillic piece in French.
    using LabelFilter = std::function<void(int &label, float &score, int blankId)>;
    const std::vector<std::tuple<std::string, int, LabelFilter>> filters{
        {"applyEnglishBlocklist", 506,
         [=](int &label, float &score, int blank) {
             TdtDecoderV3::applyEnglishBlocklist(label, score, {label, 7, 8}, {2.0f, 1.0f, 0.5f}, pieces, blank);
         }},
        {"tokenLanguageFilter", 9, [=](int &label, float &score, int blank) {
             TdtDecoderV3::tokenLanguageFilter(label, score, std::vector<int>{label, 7, 8},
                                               std::vector<float>{2.0f, 1.0f, 0.5f}, Language::french, &pieces, blank);
         }}};
    for (const auto &[function, foreign, filter] : filters) {
        const auto run = [=](int label, float score, int blank) {
            int l = label;
            float s = score;
            filter(l, s, blank);
            return filtered(label, l, s, score);
        };
        decoder(function + "(label)", "label", "compared with the ids only", asrInt32,
                [=](const HostileValue &v) { return run(v.as<int>(), 0.9f, 8192); }, {static_cast<double>(foreign)});
        decoder(function + "(score)", "score", "kept, or replaced by a probability", asrFloat,
                [=](const HostileValue &v) { return run(foreign, v.as<float>(), 8192); });
        decoder(function + "(blankId)", "blankId", "compared with the ids only", asrInt32,
                [=](const HostileValue &v) { return run(foreign, 0.9f, v.as<int>()); });
    }

    // Six frames coded 0...5 emit tokens 1000...1005 at their frames.
    const auto decode = [fx](int sequenceLength, int audioFrames, int context, int offset) {
        TdtDecoderV3 tdt(ASRConfig::defaults());
        TdtDecoderState state(tdttest::kLayers);
        const auto hypothesis = tdt.decodeWithTimings(tdttest::encoderOutput({0, 1, 2, 3, 4, 5}, true), sequenceLength,
                                                      audioFrames, fx->decoder(), fx->joint(), state, context, false,
                                                      offset, std::nullopt, nullptr, nullptr, std::nullopt, std::nullopt, {});
        for (std::size_t i = 0; i < hypothesis.ySequence.size(); ++i) {
            const std::int64_t frame = static_cast<std::int64_t>(hypothesis.timestamps[i]) - offset;
            if (frame < 0 || frame > 5 || hypothesis.ySequence[i] != 1000 + frame)
                return unsound("token " + std::to_string(hypothesis.ySequence[i]) + " at frame " +
                               std::to_string(hypothesis.timestamps[i]));
        }
        return hypothesis.tokenConfidences.empty() ? sound() : finiteResult(hypothesis.tokenConfidences, "confidences");
    };
    decoder("decodeWithTimings(encoderSequenceLength)", "encoderSequenceLength", "held at the encoded frames",
            asrInt32, [=](const HostileValue &v) { return decode(v.as<int>(), 6, 0, 0); }, {5, 7});
    decoder("decodeWithTimings(actualAudioFrames)", "actualAudioFrames", "held at the encoded frames", asrInt32,
            [=](const HostileValue &v) { return decode(6, v.as<int>(), 0, 0); }, {5, 7});
    decoder("decodeWithTimings(contextFrameAdjustment)", "contextFrameAdjustment", "alone, a first frame of at least 0",
            asrInt32, [=](const HostileValue &v) { return decode(6, 6, v.as<int>(), 0); }, {5, 6});
    decoder("decodeWithTimings(globalFrameOffset)", "globalFrameOffset",
            "at least 0, and the last frame within the int range", asrInt32,
            [=](const HostileValue &v) { return decode(6, 6, 0, v.as<int>()); }, {2147483647 - 3});
}

} // namespace

std::vector<NumberInput> asrParameterInputs() {
    std::vector<NumberInput> inputs;
    asr_tokenStreamRows(inputs);
    asr_tdtHelperRows(inputs);
    asr_sequenceMatcherRows(inputs);
    asr_ctcRows(inputs);
    asr_paraformerRows(inputs);
    asr_cohereRows(inputs);
    asr_unifiedRows(inputs);
    asr_slidingWindowRows(inputs);
    asr_streamingArrayRows(inputs);
    asr_vocabularyRows(inputs);
    asr_modelOutputRows(inputs);
    asr_chunkProcessorRows(inputs);
    const auto fixtures = std::make_shared<SwFixtures>();
    asr_rescorerParameterRows(inputs, fixtures);
    asr_recogniserParameterRows(inputs, fixtures);
    asr_chunkDecodeRows(inputs);
    asr_tdtDecoderRows(inputs, fixtures);
    return inputs;
}

} // namespace duzezoreduzu_hostile_numbers
