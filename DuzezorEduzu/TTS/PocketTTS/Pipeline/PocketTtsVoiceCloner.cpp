#include "DuzezorEduzu/TTS/PocketTTS/Pipeline/PocketTtsVoiceCloner.h"

#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTTSError.h"
#include "platform/coreml/Float16.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/dsp/Gemm.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

namespace DuzezorEduzu::PocketTtsVoiceCloner {

// Voice files hold the floats as they lie in memory.
static_assert(std::endian::native == std::endian::little);

namespace {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr int clonerEmbeddingDim = 1024;
constexpr int clonerLatentDim = 32;
constexpr std::size_t clonerMatrixCount = 1024 * 32;

const AppLogger &clonerLogger() {
    static const AppLogger logger("PocketTtsVoiceCloner");
    return logger;
}

std::string clonerSeconds(double seconds, int decimals = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, seconds);
    return text;
}

// A length below `minimum` with as many decimals as it takes to read below it: 0.96 s rounded to
// one decimal would read as the minimum it falls short of.
std::string clonerSecondsBelow(double seconds, double minimum) {
    for (int decimals = 1; decimals < 9; ++decimals)
        if (const std::string text = clonerSeconds(seconds, decimals);
            std::strtod(text.c_str(), nullptr) < minimum)
            return text;
    return clonerSeconds(seconds, 9);
}

// The two products alone; each caller tells a result that is not finite in its own terms.
std::vector<float> projectedConditioning(std::vector<float> conditioning, int frames,
                                         const SpeakerProjection &projection) {
    if (frames < 0 || conditioning.size() != static_cast<std::size_t>(frames) * clonerEmbeddingDim)
        throw PocketTTSError::processingFailed(
            "Speaker projection needs " + std::to_string(clonerEmbeddingDim) + " values per frame, got " +
            std::to_string(conditioning.size()) + " values for " + std::to_string(frames) + " frames");
    if (projection.encoderRecoverPinv.size() != clonerMatrixCount ||
        projection.targetProj.size() != clonerMatrixCount)
        throw PocketTTSError::processingFailed("Speaker projection matrices must hold 32768 values each");
    if (frames == 0)
        return {};
    std::vector<float> latent(static_cast<std::size_t>(frames) * clonerLatentDim);
    platform::dsp::gemm(false, false, frames, clonerLatentDim, clonerEmbeddingDim, 1.0f, conditioning.data(),
                        clonerEmbeddingDim, projection.encoderRecoverPinv.data(), clonerLatentDim, 0.0f,
                        latent.data(), clonerLatentDim);
    // The result has the conditioning's size and the product reads only the latent: it takes the
    // conditioning's place (beta 0 never reads what was there).
    platform::dsp::gemm(false, true, frames, clonerEmbeddingDim, clonerLatentDim, 1.0f, latent.data(),
                        clonerLatentDim, projection.targetProj.data(), clonerLatentDim, 0.0f,
                        conditioning.data(), clonerEmbeddingDim);
    return conditioning;
}

} // namespace

std::vector<float> loadAudio(const std::filesystem::path &url) {
    platform::audio::AudioFormat format;
    format.sampleRate = sampleRate;
    format.channelCount = 1;
    format.commonFormat = platform::audio::SampleFormat::float32;
    format.interleaved = false;
    if (!format.isValid())
        throw PocketTTSError::processingFailed("Failed to create target audio format");
    try {
        const AudioConverter converter(format, false);
        auto samples = converter.resampleAudioFile(url);
        if (samples.empty())
            throw PocketTTSError::processingFailed("Audio file contains no samples");
        return samples;
    } catch (const std::exception &error) {
        throw PocketTTSError::processingFailed(std::string("Failed to load audio file: ") + error.what());
    }
}

PocketTtsVoiceData cloneVoice(const std::filesystem::path &audioFile,
                              const platform::coreml::MLModel &encoder,
                              const std::optional<SpeakerProjection> &projection) {
    return cloneVoice(loadAudio(audioFile), encoder, projection);
}

PocketTtsVoiceData cloneVoice(const std::vector<float> &samples, const platform::coreml::MLModel &encoder,
                              const std::optional<SpeakerProjection> &projection) {
    const double duration = static_cast<double>(samples.size()) / sampleRate;
    if (duration < minDurationSeconds)
        throw PocketTTSError::processingFailed(
            "Audio too short for voice cloning: " + clonerSecondsBelow(duration, minDurationSeconds) +
            "s (minimum 1.0s required)");
    const auto used = std::min<std::size_t>(samples.size(), encoderInputSamples);
    // One NaN or infinity spreads through the encoder into every conditioning frame: a voice that
    // speaks silence or noise.
    if (!allSamplesFinite(std::span<const float>(samples.data(), used)))
        throw PocketTTSError::processingFailed(
            "Audio for voice cloning holds samples that are not finite numbers");
    clonerLogger().info("Encoding " + std::to_string(used) + " samples (" + clonerSeconds(duration) +
                        "s) padded/truncated to " + std::to_string(encoderInputSamples));

    auto input = std::make_shared<MLMultiArray>(std::vector<int64_t>{1, 1, encoderInputSamples},
                                                MLMultiArrayDataType::Float32);
    std::memcpy(input->dataPointer(), samples.data(), used * sizeof(float)); // the rest stays zero
    const platform::coreml::MLDictionaryFeatureProvider provider(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{{"audio", input}});
    const auto output = encoder.prediction(provider);

    // A NaN frame would become a voice that speaks noise, stored and reused as a good one.
    const auto conditioningArray =
        FiniteOutputReader(*output, [](const OutputRefusal &refusal) {
            if (refusal.kind == OutputRefusal::Kind::notFinite)
                throw PocketTTSError::processingFailed("PocketTTS voice encoder: " + refusal.text);
            throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
        }).array("conditioning", 0);
    if (conditioningArray->shape().size() < 3)
        throw PocketTTSError::processingFailed("Failed to get conditioning output from encoder");
    const auto t = conditioningArray->shape()[1];
    const auto d = conditioningArray->shape()[2];
    const auto covered = static_cast<int64_t>((used + frameSize - 1) / frameSize);
    const int frames = static_cast<int>(std::min(covered, t));
    clonerLogger().info("Encoded to " + std::to_string(t) + " frames, using " + std::to_string(frames));

    auto conditioning = extractConditioning(*conditioningArray, frames, static_cast<int>(d));
    const auto expected = static_cast<std::size_t>(frames) * static_cast<std::size_t>(d);
    if (conditioning.size() != expected)
        throw PocketTTSError::processingFailed("Conditioning extraction mismatch: got " +
                                               std::to_string(conditioning.size()) + ", expected " +
                                               std::to_string(expected));
    if (projection) {
        conditioning = projectedConditioning(std::move(conditioning), frames, *projection);
        // The two products sum a thousand terms each: audio near full scale of a float overflows there,
        // and the voice would be stored holding infinities.
        if (!allSamplesFinite(conditioning))
            throw PocketTTSError::processingFailed(
                "Audio for voice cloning is too loud for the speaker projection: the projected voice is not "
                "finite");
    }

    PocketTtsVoiceData voice;
    voice.audioPrompt = std::move(conditioning);
    voice.promptLength = frames;
    return voice;
}

std::vector<float> extractConditioning(const MLMultiArray &array, int frames, int embDim) {
    if (frames <= 0 || embDim <= 0)
        return {};
    const auto &shape = array.shape();
    const auto &strides = array.strides();
    int64_t frameStride = embDim;
    int64_t dimStride = 1;
    int64_t available = 0; // whole frames of embDim values the array holds
    if (strides.size() >= 3) {
        frameStride = strides[1];
        dimStride = strides[2];
        // A zero anywhere in the shape (an empty batch too) leaves no frame to read.
        available = shape[2] >= embDim && array.count() > 0 ? shape[1] : 0;
    } else if (array.isContiguous()) {
        available = array.count() / embDim;
    }
    const auto rows = static_cast<std::size_t>(std::min<int64_t>(frames, available));
    const auto width = static_cast<std::size_t>(embDim);
    const std::size_t count = rows * width;
    const bool contiguous = dimStride == 1 && frameStride == embDim;
    // Contiguous arrays fill the result as they are read; the others are written into a sized one.
    std::vector<float> out;
    if (!contiguous || (array.dataType() != MLMultiArrayDataType::Float16 &&
                        array.dataType() != MLMultiArrayDataType::Float32))
        out.resize(count);

    switch (array.dataType()) {
    case MLMultiArrayDataType::Float16: {
        const uint16_t *data = array.dataPointer<uint16_t>();
        if (contiguous) {
            out.reserve(count);
            float piece[1024];
            for (std::size_t at = 0; at < count; at += std::size(piece)) {
                const std::size_t m = std::min(std::size(piece), count - at);
                platform::coreml::halfToFloat(data + at, piece, m);
                out.insert(out.end(), piece, piece + m);
            }
        } else {
            for (std::size_t f = 0; f < rows; ++f)
                for (std::size_t dd = 0; dd < width; ++dd)
                    out[f * width + dd] = platform::coreml::halfToFloat(
                        data[static_cast<int64_t>(f) * frameStride + static_cast<int64_t>(dd) * dimStride]);
        }
        break;
    }
    case MLMultiArrayDataType::Float32: {
        const float *data = array.dataPointer<float>();
        if (contiguous) {
            out.assign(data, data + count);
        } else {
            for (std::size_t f = 0; f < rows; ++f)
                for (std::size_t dd = 0; dd < width; ++dd)
                    out[f * width + dd] =
                        data[static_cast<int64_t>(f) * frameStride + static_cast<int64_t>(dd) * dimStride];
        }
        break;
    }
    default:
        // Not produced by the encoders; read through the array's own indexing.
        for (std::size_t f = 0; f < rows; ++f)
            for (std::size_t dd = 0; dd < width; ++dd)
                out[f * width + dd] = static_cast<float>(
                    strides.size() >= 3 ? array.value(std::vector<int64_t>(
                                              {0, static_cast<int64_t>(f), static_cast<int64_t>(dd)}))
                                        : array.value(static_cast<int64_t>(f * width + dd)));
        break;
    }
    return out;
}

std::vector<float> reproject(std::vector<float> conditioning, int frames,
                             const SpeakerProjection &projection) {
    conditioning = projectedConditioning(std::move(conditioning), frames, projection);
    // A thousand products summed: values far beyond speech overflow there, and an infinity would be
    // handed on as a voice.
    if (!allSamplesFinite(conditioning))
        throw PocketTTSError::processingFailed(
            "Speaker projection of the conditioning is not finite: its values are too large to project");
    return conditioning;
}

void saveVoice(const PocketTtsVoiceData &voice, const std::filesystem::path &to) {
    // Refused before the file is touched: what loadVoice would refuse, or read as other frames, is no
    // saved voice, and the file there stays as it was.
    const std::size_t count = voice.audioPrompt.size();
    if (count == 0)
        throw PocketTTSError::processingFailed(
            "Cannot save voice: it has no audio prompt (a predefined voice lives in its language pack)");
    if (voice.promptLength < 1 || count != static_cast<std::size_t>(voice.promptLength) * clonerEmbeddingDim)
        throw PocketTTSError::processingFailed(
            "Cannot save voice: its audio prompt holds " + std::to_string(count) + " values for " +
            std::to_string(voice.promptLength) + " frames, not 1024 per frame");
    if (voice.promptLength > maxVoiceFrames)
        throw PocketTTSError::processingFailed("Cannot save voice: " + std::to_string(voice.promptLength) +
                                               " frames (max 125)");
    const auto bytes = count * sizeof(float);
    writeFileReplacing(to, std::string_view(reinterpret_cast<const char *>(voice.audioPrompt.data()), bytes));
    clonerLogger().info("Saved voice to " + to.filename().string() + " (" + std::to_string(bytes / 1024) +
                        " KB)");
}

PocketTtsVoiceData loadVoice(const std::filesystem::path &from) {
    const std::string bytes = readFileContents(from);
    const std::size_t count = bytes.size() / 4;
    if (bytes.size() < 4 || count % clonerEmbeddingDim != 0)
        throw PocketTTSError::processingFailed("Invalid voice file size: " + std::to_string(bytes.size()) +
                                               " bytes (not divisible by embedding dim 1024)");
    const std::size_t frames = count / clonerEmbeddingDim;
    if (count > static_cast<std::size_t>(maxVoiceFrames) * clonerEmbeddingDim)
        throw PocketTTSError::processingFailed("Voice file too large: " + std::to_string(frames) +
                                               " frames (max 125)");
    PocketTtsVoiceData voice;
    voice.audioPrompt.resize(count);
    std::memcpy(voice.audioPrompt.data(), bytes.data(), count * sizeof(float));
    voice.promptLength = static_cast<int>(frames);
    clonerLogger().info("Loaded voice from " + from.filename().string() + ": " + std::to_string(frames) +
                        " frames (" + std::to_string(bytes.size() / 1024) + " KB)");
    return voice;
}

} // namespace DuzezorEduzu::PocketTtsVoiceCloner
