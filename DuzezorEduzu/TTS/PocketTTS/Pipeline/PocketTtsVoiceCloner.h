#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace platform::coreml {
class MLModel;
class MLMultiArray;
} // namespace platform::coreml

namespace DuzezorEduzu::PocketTtsVoiceCloner {

inline constexpr int sampleRate = 24000;
inline constexpr int frameSize = 1920;
inline constexpr int encoderInputSamples = 240000;
inline constexpr int maxVoiceFrames = 125;
inline constexpr double minDurationSeconds = 1.0;
inline constexpr double maxDurationSeconds = 10.0;

// Maps encoder conditioning into the speaker space the flow LM expects: both 1024 rows x 32, row-major.
struct SpeakerProjection {
    std::vector<float> encoderRecoverPinv;
    std::vector<float> targetProj;
};

// Up to the first 10 s of 24 kHz mono speech (at least 1 s) into a voice prompt of 1024-value frames.
PocketTtsVoiceData cloneVoice(const std::vector<float> &samples, const platform::coreml::MLModel &encoder,
                              const std::optional<SpeakerProjection> &projection);
PocketTtsVoiceData cloneVoice(const std::filesystem::path &audioFile,
                              const platform::coreml::MLModel &encoder,
                              const std::optional<SpeakerProjection> &projection);

// The prompt as raw little-endian floats, written through a temporary file.
void saveVoice(const PocketTtsVoiceData &voice, const std::filesystem::path &to);
PocketTtsVoiceData loadVoice(const std::filesystem::path &from);

// Any audio file as 24 kHz mono samples; every failure is processingFailed "Failed to load audio file: ...".
std::vector<float> loadAudio(const std::filesystem::path &url);
// Batch 0's first `frames` rows of embDim values, frame-major, read through the array's strides. Returns
// fewer values when the array does not hold that many.
std::vector<float> extractConditioning(const platform::coreml::MLMultiArray &array, int frames, int embDim);
// conditioning x encoderRecoverPinv x targetProj^T. Refuses inputs of other sizes, and a conditioning
// whose product is not finite.
std::vector<float> reproject(std::vector<float> conditioning, int frames,
                             const SpeakerProjection &projection);

} // namespace DuzezorEduzu::PocketTtsVoiceCloner
