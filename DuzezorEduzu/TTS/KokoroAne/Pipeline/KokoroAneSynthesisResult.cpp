#include "DuzezorEduzu/TTS/KokoroAne/Pipeline/KokoroAneSynthesisResult.h"

#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneConstants.h"
#include "platform/sys/LargeBuffer.h"

namespace DuzezorEduzu {

KokoroAneSynthesisResult::KokoroAneSynthesisResult(
    std::vector<float> samples_, int64_t sampleRate_, int64_t encoderTokens_, int64_t acousticFrames_,
    KokoroAneStageTimings timings_, std::vector<int32_t> inputIds_, std::vector<int32_t> predictedDurations_,
    std::optional<std::string> normalizedText_, std::string phonemes_, bool usedFastVocoder_)
    : samples(std::move(samples_)), sampleRate(sampleRate_), encoderTokens(encoderTokens_),
      acousticFrames(acousticFrames_), inputIds(std::move(inputIds_)),
      predictedDurations(std::move(predictedDurations_)), normalizedText(std::move(normalizedText_)),
      phonemes(std::move(phonemes_)), timings(timings_), usedFastVocoder(usedFastVocoder_) {}

double KokoroAneSynthesisResult::durationSeconds() const {
    return static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
}

KokoroAneSynthesisResult
KokoroAneSynthesisResult::concatenating(const std::vector<KokoroAneSynthesisResult> &parts) {
    std::vector<float> samples;
    std::vector<int32_t> inputIds;
    std::vector<int32_t> durations;
    std::size_t sampleTotal = 0, idTotal = 0, durationTotal = 0;
    for (const KokoroAneSynthesisResult &part : parts) {
        sampleTotal += part.samples.size();
        idTotal += part.inputIds.size();
        durationTotal += part.predictedDurations.size();
    }
    // Seconds of audio: the joined samples fault in huge pages rather than one 4 KiB page at a time.
    samples = platform::sys::largeReservedVector<float>(sampleTotal);
    inputIds.reserve(idTotal);
    durations.reserve(durationTotal);
    int64_t encoderTokens = 0;
    int64_t acousticFrames = 0;
    KokoroAneStageTimings timings;
    bool allFast = !parts.empty();
    for (const KokoroAneSynthesisResult &part : parts) {
        samples.insert(samples.end(), part.samples.begin(), part.samples.end());
        inputIds.insert(inputIds.end(), part.inputIds.begin(), part.inputIds.end());
        durations.insert(durations.end(), part.predictedDurations.begin(), part.predictedDurations.end());
        encoderTokens += part.encoderTokens;
        acousticFrames += part.acousticFrames;
        timings += part.timings;
        allFast = allFast && part.usedFastVocoder;
    }
    const int64_t rate = parts.empty() ? KokoroAneConstants::sampleRate : parts.front().sampleRate;
    return KokoroAneSynthesisResult(std::move(samples), rate, encoderTokens, acousticFrames, timings,
                                    std::move(inputIds), std::move(durations), std::nullopt, std::string(),
                                    allFast);
}

} // namespace DuzezorEduzu
