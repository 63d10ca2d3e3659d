#pragma once
#include "DuzezorEduzu/ASR/Cohere/CohereAsrConfig.h"
#include "DuzezorEduzu/ASR/Cohere/CohereMelSpectrogram.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// The Cohere recogniser: a 35 s log-mel encoder pass, then a greedy attention decoder run one token
// per call with its 8 layers' key and value caches passed in and out. The pipeline keeps only its
// front end, so calls may run at the same time on one pipeline and share the models passed in.
// Failures are CohereAsrError; errors of model loading, prediction and file reading pass through.
class CoherePipeline {
public:
    enum class DecoderVariant { v2, v1 };

    struct LoadedModels {
        std::shared_ptr<platform::coreml::MLModel> encoder;
        std::shared_ptr<platform::coreml::MLModel> decoder;
        std::unordered_map<int64_t, std::string> vocabulary;
        DecoderVariant decoderVariant = DecoderVariant::v2;
    };

    struct TranscriptionResult {
        std::string text;
        std::vector<int64_t> tokenIds; // prompt and end token excluded
        double encoderSeconds = 0;
        double decoderSeconds = 0;
        double totalSeconds = 0;
    };

    using MelBands = std::vector<std::vector<float>>;
    using MLMultiArray = platform::coreml::MLMultiArray;
    using MLMultiArrayDataType = platform::coreml::MLMultiArrayDataType;

    // The encoder reads 128 bands: a front end giving any other number is refused with invalidInput.
    explicit CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel);

    const CohereMelSpectrogram &melExtractor() const { return *melExtractor_; }

    static std::string_view compiledFileName(DecoderVariant variant);
    static bool usesStaticSelfMask(DecoderVariant variant);
    static std::string_view name(DecoderVariant variant); // "v2" or "v1"

    // Both models with the same compute units, then "vocab.json". The three folders may be one.
    static LoadedModels loadModels(const std::filesystem::path &encoderDir,
                                   const std::filesystem::path &decoderDir,
                                   const std::filesystem::path &vocabDir, DecoderVariant decoderVariant,
                                   platform::coreml::MLComputeUnits computeUnits);

    // Looks at the first 35 s only: longer audio is featurised whole and then cut (transcribeLong
    // covers any length). Returns at most maxNewTokens + 1 tokens, and never more than 99: the token
    // chosen after the last prompt token counts beside the maxNewTokens that follow it. The library
    // offers no defaults for maxNewTokens (at least 0), repetitionPenalty (finite and above 0; 1 is off)
    // and noRepeatNgram (below 1 is off). Models without an encoder or a decoder are refused with
    // modelNotFound.
    TranscriptionResult transcribe(const std::vector<float> &audio, const LoadedModels &models,
                                   CohereAsrConfig::Language language, int64_t maxNewTokens,
                                   float repetitionPenalty, int64_t noRepeatNgram) const;
    // 35 s chunks every 30 s, each decoded alone, their tokens joined where they overlap.
    TranscriptionResult transcribeLong(const std::vector<float> &audio, const LoadedModels &models,
                                       CohereAsrConfig::Language language, int64_t maxNewTokens,
                                       float repetitionPenalty, int64_t noRepeatNgram) const;

    // ceil(featureLength * encoderFrames / melFrames) in double precision, then within 1...encoderSeqLen.
    static int64_t encoderValidFrames(int64_t featureLength, int64_t encoderSeqLen, int64_t melFrames,
                                      int64_t encoderFrames);

    // [1, 1, 1, T]: 0 below `encoderValid`, -10000 from there on.
    static std::shared_ptr<MLMultiArray> buildCrossAttentionMask(int64_t encoderSeqLen, int64_t encoderValid,
                                                                 MLMultiArrayDataType dtype);
    // Static (v2): [1, 1, 1, 108], 0 up to `step`, -10000 after it. Otherwise (v1): [1, 1, 1, step + 1] of 0.
    static std::shared_ptr<MLMultiArray> buildSelfAttentionMask(int64_t step, bool useStatic,
                                                                MLMultiArrayDataType dtype);
    static void zeroFill(MLMultiArray &array);
    // Every element in logical order as 32-bit floats, through the array's own strides.
    static std::vector<float> copyLogitsFloat32(const MLMultiArray &logits);

    // Each repeated id's logit divided (>= 0) or multiplied (< 0) by `penalty`, held within the float range;
    // a penalty that is not a positive number is refused by name, the logits unchanged.
    static void applyRepetitionPenalty(std::vector<float> &logits, const std::vector<int64_t> &history,
                                       float penalty);
    static void applyNoRepeatNgram(std::vector<float> &logits, const std::vector<int64_t> &history,
                                   int64_t n);
    // The byte of a piece "<0xHH>" (exactly six characters), nothing for any other piece.
    static std::optional<uint8_t> parseByteFallback(std::string_view piece);
    static std::string convertTokensToText(const std::vector<int64_t> &tokens,
                                           const std::unordered_map<int64_t, std::string> &vocabulary);
    static std::vector<int64_t> mergeTokenStreams(const std::vector<int64_t> &prefix,
                                                  const std::vector<int64_t> &suffix, int64_t windowTokens,
                                                  int64_t minMatch);
    // vocabDir/"vocab.json": an object of "id": "piece" members (keys that are not decimal ids skipped).
    // Read and JSON errors pass through; any other shape is CohereAsrError::modelNotFound.
    static std::unordered_map<int64_t, std::string> loadVocabulary(const std::filesystem::path &vocabDir);

private:
    struct EncoderOutput {
        std::shared_ptr<MLMultiArray> hidden;
        int64_t encoderValidFrames = 0;
    };
    struct PassTimes {
        double encoderSeconds = 0;
        double decoderSeconds = 0;
    };

    std::vector<int64_t> transcribeWindow(const std::vector<float> &audio, const LoadedModels &models,
                                          CohereAsrConfig::Language language, int64_t maxNewTokens,
                                          float repetitionPenalty, int64_t noRepeatNgram,
                                          PassTimes &times) const;
    // `hiddenShape`: the shape the decoder takes the encoder's states in (-1 a free dimension).
    EncoderOutput runEncoder(const MelBands &paddedMel, int64_t featureLength,
                             const platform::coreml::MLModel &encoder,
                             std::span<const int64_t> hiddenShape) const;
    std::vector<int64_t> decodeCacheExternal(const std::shared_ptr<MLMultiArray> &encoderHidden,
                                             int64_t encoderValidFrames, CohereAsrConfig::Language language,
                                             int64_t maxNewTokens, float repetitionPenalty,
                                             int64_t noRepeatNgram, const platform::coreml::MLModel &decoder,
                                             bool useStaticSelfMask) const;

    std::shared_ptr<const CohereMelSpectrogram> melExtractor_;
};

std::ostream &operator<<(std::ostream &stream, CoherePipeline::DecoderVariant variant);

} // namespace DuzezorEduzu
