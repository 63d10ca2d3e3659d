#include "DuzezorEduzu/ASR/Canary/CanaryManager.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"

#include "DuzezorEduzu/ASR/Canary/CanaryConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.h"
#include "DuzezorEduzu/ASR/TokenStreams/MergeTokenStreams.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/Shared/ModelIO/DeclaredInputShape.h"
#include "DuzezorEduzu/Shared/ModelIO/FeatureFrameArrays.h"
#include "DuzezorEduzu/Shared/Text/HorizontalSpace.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
namespace canaryArrays = FeatureFrameArrays;

namespace {

constexpr int64_t canaryWindowStride = CanaryConfig::maxSamples - CanaryConfig::chunkOverlapSamples;
constexpr int64_t canaryMergeWindowTokens = 32;
constexpr int64_t canaryMergeMinMatch = 4;
// Far more tokens than 15 s of speech can hold, and still small arrays; a larger declared decoder
// length would make every window allocate and run that many positions.
constexpr int64_t canaryMaxSequenceLength = 4096;

// Runs `body` with the element reader of the array's data type, chosen once for the whole array: 16-bit
// floats widened exactly, 32-bit floats read as they are, other types read typed at the same offset.
// Element (0, a, b) of a three-axis output is at a * s1 + b * s2 with the array's own strides.
template <class Body> void withCanaryReader(const MLMultiArray &array, Body &&body) {
    const void *data = array.dataPointer();
    switch (array.dataType()) {
    case MLMultiArrayDataType::Float16:
        body([p = static_cast<const uint16_t *>(data)](int64_t offset) {
            return platform::coreml::halfToFloat(p[offset]);
        });
        return;
    case MLMultiArrayDataType::Float32:
        body([p = static_cast<const float *>(data)](int64_t offset) { return p[offset]; });
        return;
    case MLMultiArrayDataType::Float64:
        body([p = static_cast<const double *>(data)](int64_t offset) {
            return static_cast<float>(p[offset]);
        });
        return;
    case MLMultiArrayDataType::Int32:
        break;
    }
    body([p = static_cast<const int32_t *>(data)](int64_t offset) { return static_cast<float>(p[offset]); });
}

const platform::text::UnicodeText::Regex &canarySpecialTokenPattern() {
    static const platform::text::UnicodeText::Regex pattern(icu::UnicodeString(u"<\\|[^|]*\\|>"));
    return pattern;
}

// Element 0 read as an integer; out-of-range values are held at the 32-bit limits the models take.
int64_t canaryLeadingInteger(const MLMultiArray &array) {
    const double value = array.value(0);
    if (std::isnan(value))
        return 0;
    return static_cast<int64_t>(std::clamp(value, static_cast<double>(std::numeric_limits<int32_t>::min()),
                                           static_cast<double>(std::numeric_limits<int32_t>::max())));
}

// The checked reader of a Canary model's outputs; shapes are compared where they are read.
FiniteOutputReader canaryOutputs(const platform::coreml::MLFeatureProvider &output, std::string model) {
    return FiniteOutputReader(output, [model = std::move(model)](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw ASRError::processingFailed("Canary " + model + " produced no `" + refusal.output + "`");
        throw ASRError::processingFailed("Canary " + model + " " + refusal.text);
    });
}

std::shared_ptr<MLMultiArray> canaryZeros(std::vector<int64_t> shape, MLMultiArrayDataType type) {
    return std::make_shared<MLMultiArray>(std::move(shape), type);
}

} // namespace

CanaryManager::CanaryManager(CanaryModels models, std::vector<int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {
    if (prompt_.empty())
        throw ASRError::processingFailed("Canary prompt must hold at least one token");
    // A set a caller assembled by hand may lack a part; every window runs all four models.
    const std::pair<bool, const char *> parts[] = {{models_.preprocessor != nullptr, "preprocessor"},
                                                   {models_.encoder != nullptr, "encoder"},
                                                   {models_.decoder != nullptr, "decoder"},
                                                   {models_.projection != nullptr, "projection"},
                                                   {models_.tokenizer != nullptr, "tokenizer"}};
    for (const auto &[present, part] : parts)
        if (!present)
            throw ASRError::processingFailed(std::string("Canary model set has no ") + part);
    // The declared length sizes the decoder's input arrays and bounds the decoding loop.
    const int64_t sequence = sequenceLength();
    // A negative length sizes no array: it would decode nothing and call that a transcript.
    if (sequence < 0)
        throw ASRError::processingFailed("Canary decoder " + models_.decoder->url().string() +
                                         " declares an `input_ids` length of " + std::to_string(sequence) +
                                         "; it must be at least 0");
    // Positions the prompt fills leave none for the transcript: every call would return nothing.
    if (sequence <= static_cast<int64_t>(prompt_.size()))
        throw ASRError::processingFailed("Canary decoder " + models_.decoder->url().string() +
                                         " declares an `input_ids` length of " + std::to_string(sequence) +
                                         "; the prompt alone takes " + std::to_string(prompt_.size()));
    if (sequence > canaryMaxSequenceLength)
        throw ASRError::processingFailed("Canary decoder " + models_.decoder->url().string() +
                                         " declares an `input_ids` length of " + std::to_string(sequence) +
                                         "; at most " + std::to_string(canaryMaxSequenceLength) +
                                         " positions are supported");
}

std::unique_ptr<CanaryManager> CanaryManager::load(CanaryPrecision precision,
                                                   DownloadProgressHandler progressHandler,
                                                   const ModelHub::CallOptions &options) {
    // A damaged cached copy is fetched again, as the models' own load does.
    return std::make_unique<CanaryManager>(CanaryModels::downloadAndLoad(precision, std::move(progressHandler), options),
                                           std::vector<int32_t>(CanaryConfig::promptEnTranscribePnc.begin(),
                                                                CanaryConfig::promptEnTranscribePnc.end()));
}

std::string CanaryManager::transcribe(const std::filesystem::path &audioURL) {
    const AudioConverter converter;
    const std::vector<float> samples = converter.resampleAudioFile(audioURL);
    return transcribe(std::span<const float>(samples));
}

std::string CanaryManager::transcribe(std::span<const float> audio) {
    // One NaN or infinite sample poisons its whole window's features: refuse rather than invent text.
    if (!allSamplesFinite(audio))
        throw ASRError::processingFailed("Audio samples must be finite numbers");
    std::lock_guard lock(operationLock_);
    const auto n = static_cast<int64_t>(audio.size());
    if (n <= CanaryConfig::maxSamples)
        return detokenize(transcribeWindow(audio));
    std::vector<int64_t> stream;
    for (int64_t start = 0;; start += canaryWindowStride) {
        const int64_t end = std::min(n, start + CanaryConfig::maxSamples);
        const auto tokens = transcribeWindow(
            audio.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
        stream = mergeTokenStreams(stream, tokens, canaryMergeWindowTokens, canaryMergeMinMatch);
        if (start + CanaryConfig::maxSamples >= n)
            break;
    }
    return detokenize(stream);
}

std::vector<int64_t> CanaryManager::mergeTokenStreams(const std::vector<int64_t> &prefix,
                                                      const std::vector<int64_t> &suffix,
                                                      int64_t windowTokens, int64_t minMatch) {
    return DuzezorEduzu::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

std::vector<int64_t> CanaryManager::transcribeWindow(std::span<const float> audio) const {
    const auto preprocessed = runPreprocessor(audio);
    const auto encoded = runEncoder(preprocessed.processed, *preprocessed.processedLength);
    return greedyDecode(makeDecoderContext(*encoded.encoder, encoded.encoderLength));
}

CanaryManager::Preprocessed CanaryManager::runPreprocessor(std::span<const float> audio) const {
    const std::size_t count = std::min<std::size_t>(audio.size(), CanaryConfig::maxSamples);
    auto signal = canaryZeros({1, CanaryConfig::maxSamples}, MLMultiArrayDataType::Float32);
    if (count > 0)
        std::memcpy(signal->dataPointer<float>(), audio.data(), count * sizeof(float));
    const MLDictionaryFeatureProvider input(std::map<std::string, ArrayPtr>{
        {"audio_signal", signal}, {"audio_length", canaryArrays::int32Scalar(static_cast<int32_t>(count))}});
    const auto output = models_.preprocessor->prediction(input);
    // The mel goes to the encoder whole: the shape its input takes, or the encoder would refuse it under
    // its own input's name. Its length's first value is read.
    const FiniteOutputReader outputs = canaryOutputs(*output, "preprocessor");
    const std::vector<int64_t> melShape = declaredInputShape(*models_.encoder, "features")
                                              .value_or(std::vector<int64_t>{1, CanaryConfig::melDim,
                                                                             CanaryConfig::melFrames});
    return Preprocessed{outputs.shaped("processed", melShape), outputs.array("processed_length")};
}

CanaryManager::Encoded CanaryManager::runEncoder(const ArrayPtr &mel, const MLMultiArray &melLength) const {
    const MLDictionaryFeatureProvider input(std::map<std::string, ArrayPtr>{
        {"features", mel},
        {"features_length",
         canaryArrays::int32Scalar(static_cast<int32_t>(canaryLeadingInteger(melLength)))}});
    const auto output = models_.encoder->prediction(input);
    // Its frames are read at (0, channel, frame); an encoder may leave its length out.
    const FiniteOutputReader outputs = canaryOutputs(*output, "encoder");
    const int64_t encoderShape[] = {1, CanaryConfig::encoderHidden, CanaryConfig::encoderFrames};
    Encoded result{outputs.shaped("encoder", encoderShape), CanaryConfig::encoderFrames};
    if (outputs.has("encoder_length"))
        result.encoderLength = canaryLeadingInteger(*outputs.array("encoder_length"));
    return result;
}

CanaryManager::DecoderContext CanaryManager::makeDecoderContext(const MLMultiArray &encoder,
                                                                int64_t encoderLength) {
    constexpr int64_t frames = CanaryConfig::encoderFrames;
    constexpr int64_t channels = CanaryConfig::encoderHidden;
    auto embeddings = canaryZeros({1, frames, channels}, MLMultiArrayDataType::Float32);
    const int64_t s1 = encoder.strides()[1];
    const int64_t s2 = encoder.strides()[2];
    float *into = embeddings->dataPointer<float>();
    withCanaryReader(encoder, [&](auto read) {
        for (int64_t t = 0; t < frames; ++t)
            for (int64_t d = 0; d < channels; ++d)
                into[t * channels + d] = read(d * s1 + t * s2);
    });

    auto mask = canaryZeros({1, frames}, MLMultiArrayDataType::Float32);
    const int64_t valid = std::clamp<int64_t>(encoderLength, 1, frames);
    std::fill_n(mask->dataPointer<float>(), valid, 1.0f);
    return {embeddings, mask};
}

int64_t CanaryManager::sequenceLength() const {
    const auto &inputs = models_.decoder->modelDescription().inputDescriptionsByName;
    const auto found = inputs.find("input_ids");
    if (found == inputs.end() || !found->second.multiArrayConstraint ||
        found->second.multiArrayConstraint->shape.empty())
        return CanaryConfig::maxDecoderSteps;
    return found->second.multiArrayConstraint->shape.back();
}

std::vector<int64_t> CanaryManager::greedyDecode(const DecoderContext &context) const {
    const int64_t sequence = sequenceLength();
    const auto promptLength = static_cast<int64_t>(prompt_.size());
    if (promptLength >= sequence)
        return {};
    auto inputIds = canaryZeros({1, sequence}, MLMultiArrayDataType::Int32);
    auto decoderMask = canaryZeros({1, sequence}, MLMultiArrayDataType::Float32);
    auto hidden = canaryZeros({1, CanaryConfig::encoderHidden}, MLMultiArrayDataType::Float32);
    int32_t *ids = inputIds->dataPointer<int32_t>();
    float *filled = decoderMask->dataPointer<float>();
    std::copy(prompt_.begin(), prompt_.end(), ids);
    std::fill_n(filled, promptLength, 1.0f);

    const MLDictionaryFeatureProvider decoderInput(
        std::map<std::string, ArrayPtr>{{"input_ids", inputIds},
                                        {"decoder_mask", decoderMask},
                                        {"encoder_embeddings", context.embeddings},
                                        {"encoder_mask", context.encoderMask}});
    const MLDictionaryFeatureProvider projectionInput(std::map<std::string, ArrayPtr>{{"hidden", hidden}});
    // The decoder's states are read at (0, position, channel).
    const int64_t statesShape[] = {1, sequence, CanaryConfig::encoderHidden};
    std::vector<int64_t> tokens;
    for (int64_t p = promptLength; p < sequence; ++p) {
        const auto decoded = models_.decoder->prediction(decoderInput);
        const auto states = canaryOutputs(*decoded, "decoder").shaped("decoder", statesShape);
        const int64_t s1 = states->strides()[1];
        const int64_t s2 = states->strides()[2];
        float *into = hidden->dataPointer<float>();
        withCanaryReader(*states, [&](auto read) {
            for (int64_t i = 0; i < CanaryConfig::encoderHidden; ++i)
                into[i] = read((p - 1) * s1 + i * s2);
        });

        const auto projected = models_.projection->prediction(projectionInput);
        // Logits may hold minus infinity (a token the model never chooses).
        const auto logits =
            canaryOutputs(*projected, "projection").array("logits", 1, OutputValues::finiteOrMinusInfinity);
        const int64_t token = argmax(*logits);
        if (token == CanaryConfig::eosId)
            break;
        tokens.push_back(token);
        ids[p] = static_cast<int32_t>(token);
        filled[p] = 1.0f;
    }
    return tokens;
}

int64_t CanaryManager::argmax(const MLMultiArray &logits) {
    int64_t index = 0;
    const int64_t count = logits.count();
    withCanaryReader(logits, [&](auto read) {
        float best = -3.4028235e38f;
        for (int64_t i = 0; i < count; ++i) {
            const float value = read(i);
            if (value > best) {
                best = value;
                index = i;
            }
        }
    });
    return index;
}

std::string CanaryManager::detokenize(const std::vector<int64_t> &tokens) const {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(models_.tokenizer->decode(std::span(tokens)));
    canarySpecialTokenPattern().replaceAll(text, icu::UnicodeString());
    std::string out;
    text.toUTF8String(out);
    return std::string(trimmingHorizontalSpace(out));
}

} // namespace DuzezorEduzu
