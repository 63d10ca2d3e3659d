#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "platform/coreml/MLModel.h"
#include "platform/dsp/VectorOps.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace DuzezorEduzu {

using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

void StreamingNemotronMultilingualAsrManager::setCustomVocabulary(std::vector<CustomVocabularyTerm> terms) {
    std::lock_guard operation(operationMutex);
    vocabularyTerms = std::move(terms);
    rebuildVocabularyBias();
}

void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() {
    std::shared_ptr<const NemotronMultilingualTokenizer> pieces;
    NemotronMultilingualStreamingConfig geometry;
    {
        std::lock_guard lock(stateMutex);
        pieces = tokenizer;
        geometry = config_;
    }
    if (vocabularyTerms.empty() || !pieces) {
        vocabularyBias.reset();
        return;
    }
    // The fused-argmax model gives token ids only; a bias needs a model that shows the logits.
    if (!decoderJointNoEncProj && decoderJointArgmax && !decoderJoint && !(decoder && joint)) {
        loadLogitsStepDecoderForVocabulary();
        if (!decoderJoint) {
            vocabularyBias.reset();
            logger.error("Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
                         "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
                         "decoder_joint_noencproj or decoder_joint asset to enable it.");
            return;
        }
    }
    std::size_t heavy = 0;
    for (const auto &term : vocabularyTerms)
        if (term.weight() && *term.weight() > NemotronVocabularyBias::weightCeiling)
            ++heavy;
    if (heavy > 0)
        logger.warning("Custom vocabulary: " + std::to_string(heavy) + " term(s) with weight > " +
                       StringUtils::formatDecimal(NemotronVocabularyBias::weightCeiling) + " use the " +
                       StringUtils::formatDecimal(NemotronVocabularyBias::defaultBoost) +
                       " default instead (a weight that large is a CTC rescoring value, not a per-token "
                       "logit bonus)");
    // The ids the model scores, straight from the tokenizer's map.
    const auto &vocabulary = pieces->base().vocabulary();
    const auto scored = NemotronVocabularyBias::Pieces(
        vocabulary.lower_bound(0), vocabulary.lower_bound(std::max<std::int64_t>(geometry.vocabSize, 0)));
    vocabularyBias = NemotronVocabularyBias::make(vocabularyTerms, scored, NemotronVocabularyBias::defaultBoost);
    if (!vocabularyBias)
        logger.warning("Custom vocabulary: no usable terms after length/weight guards");
    else if (!decoderJointNoEncProj && decoderJointArgmax)
        logger.info("Custom vocabulary active: preferring the logits-producing step decoder over the "
                    "fused-argmax (decoder_joint_argmax) asset so emissions can be biased");
}

void StreamingNemotronMultilingualAsrManager::loadLogitsStepDecoderForVocabulary() {
    if (decoderJoint || !modelDirectory)
        return;
    const std::filesystem::path folder = *modelDirectory;
    if (!modelBundlePresent(folder, "decoder_joint"))
        return;
    try {
        decoderJoint =
            loadModelBundle(folder, "decoder_joint.mlmodelc", "decoder_joint.mlpackage", mlConfiguration());
        logger.info("Loaded decoder_joint for custom vocabulary — the fused-argmax (B2) path exposes no "
                    "logits, so biased decoding uses B1");
    } catch (...) {
        logger.warning("Custom vocabulary: failed to load decoder_joint from " + folder.string() + ": " +
                       ASRError::describe(std::current_exception()));
    }
}

std::int64_t StreamingNemotronMultilingualAsrManager::selectToken(const MLMultiArray &logits) {
    const std::int64_t count = logits.count();
    if (logits.isContiguous())
        return selectTokenInRow(logits, 0, 1, count);
    if (logits.dataType() != MLMultiArrayDataType::Float32 && logits.dataType() != MLMultiArrayDataType::Float16)
        throw ASRError::processingFailed("Logits must be Float32 or Float16");
    if (count == 0)
        throw ASRError::processingFailed("Logits array is empty");
    logitsScratch.resize(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i)
        logitsScratch[static_cast<std::size_t>(i)] = static_cast<float>(logits.value(i));
    return chooseToken(logitsScratch.data(), logitsScratch.size());
}

std::int64_t StreamingNemotronMultilingualAsrManager::selectTokenInRow(const MLMultiArray &logits,
                                                                       std::int64_t offset, std::int64_t stride,
                                                                       std::int64_t count) {
    const auto type = logits.dataType();
    if (type != MLMultiArrayDataType::Float32 && type != MLMultiArrayDataType::Float16)
        throw ASRError::processingFailed("Logits must be Float32 or Float16");
    if (count <= 0)
        throw ASRError::processingFailed("Logits array is empty");
    const auto n = static_cast<std::size_t>(count);
    if (type == MLMultiArrayDataType::Float32 && stride == 1)
        return chooseToken(logits.dataPointer<float>() + offset, n);
    // Half-precision scores are widened, never reinterpreted as floats; strided rows are gathered.
    logitsScratch.resize(n);
    if (type == MLMultiArrayDataType::Float16 && stride == 1) {
        platform::dsp::convertHalfToFloat(logits.dataPointer<std::uint16_t>() + offset, logitsScratch.data(), n);
    } else if (type == MLMultiArrayDataType::Float16) {
        const std::uint16_t *half = logits.dataPointer<std::uint16_t>() + offset;
        for (std::size_t v = 0; v < n; ++v)
            platform::dsp::convertHalfToFloat(half + static_cast<std::int64_t>(v) * stride, &logitsScratch[v], 1);
    } else {
        const float *single = logits.dataPointer<float>() + offset;
        for (std::size_t v = 0; v < n; ++v)
            logitsScratch[v] = single[static_cast<std::int64_t>(v) * stride];
    }
    return chooseToken(logitsScratch.data(), n);
}

std::int64_t StreamingNemotronMultilingualAsrManager::chooseToken(const float *scores, std::size_t count) {
    if (std::any_of(scores, scores + count, [](float score) { return score != score; }))
        throw ASRError::processingFailed("`logits` holds NaN");
    const auto plain = static_cast<std::int64_t>(platform::dsp::maxIndex(scores, count));
    if (!vocabularyBias)
        return plain;
    const std::int64_t best = vocabularyBias->pick(scores, count, plain);
    if (best != plain)
        traceBiasFlip(plain, best, scores[plain], scores[best]);
    return best;
}

void StreamingNemotronMultilingualAsrManager::traceBiasFlip(std::int64_t plain, std::int64_t picked,
                                                            float plainLogit, float pickedLogit) const {
    if (!nemotronBiasLogEnabled())
        return;
    std::shared_ptr<const NemotronMultilingualTokenizer> pieces;
    std::int64_t blank = 0;
    {
        std::lock_guard lock(stateMutex);
        pieces = tokenizer;
        blank = config_.blankIdx;
    }
    const auto pieceOf = [&](std::int64_t id) -> std::string {
        if (!pieces)
            return "?";
        return pieces->rawToken(id).value_or("?");
    };
    const std::string line = "bias-flip: '" + (plain == blank ? std::string("<blank>") : pieceOf(plain)) +
                             "' (" + StringUtils::formatDecimal(plainLogit) + ") -> '" + pieceOf(picked) +
                             "' (" + StringUtils::formatDecimal(pickedLogit) + ")\n";
    // Straight to standard error, in one write, bypassing the logger.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace DuzezorEduzu
