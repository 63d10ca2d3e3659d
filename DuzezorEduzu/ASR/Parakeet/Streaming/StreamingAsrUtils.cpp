#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrUtils.h"

#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

void StreamingAsrUtils::appendAudio(const platform::audio::PCMBuffer &buffer, const AudioConverter &converter,
                                    std::vector<float> &audioBuffer) {
    const std::vector<float> samples = converter.resampleBuffer(buffer);
    audioBuffer.insert(audioBuffer.end(), samples.begin(), samples.end());
}

void StreamingAsrUtils::resetSharedState(std::vector<float> &audioBuffer,
                                         std::vector<int> &accumulatedTokenIds, int &processedChunks) {
    audioBuffer.clear();
    accumulatedTokenIds.clear();
    processedChunks = 0;
}

bool StreamingAsrUtils::processRemainingAudio(std::vector<float> &audioBuffer, int chunkSamples,
                                              const std::function<void(std::vector<float>)> &processChunk) {
    // An empty chunk would be handed over as if it were the tail, and the tail then thrown away.
    static const platform::sys::NumberCheck check("StreamingAsrUtils.processRemainingAudio");
    // The tail is padded to a whole chunk: past 2^28 samples (4.6 hours) the padding alone takes a gigabyte.
    const auto chunkLength = static_cast<std::size_t>(check.inRange(chunkSamples, 1, 1 << 28, "chunkSamples"));
    if (audioBuffer.empty())
        return false;
    if (audioBuffer.size() < chunkLength)
        audioBuffer.resize(chunkLength, 0.0f);
    processChunk(std::vector<float>(audioBuffer.begin(),
                                    audioBuffer.begin() + static_cast<std::ptrdiff_t>(chunkLength)));
    audioBuffer.clear();
    return true;
}

std::string StreamingAsrUtils::decodeTokens(const std::vector<int> &ids, const Tokenizer &tokenizer) {
    return tokenizer.decode(ids);
}

} // namespace DuzezorEduzu
