#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrUtils.h"

#include <algorithm>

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
    if (audioBuffer.empty())
        return false;
    const auto chunkLength = static_cast<std::size_t>(std::max(chunkSamples, 0));
    if (audioBuffer.size() < chunkLength)
        audioBuffer.resize(chunkLength, 0.0f);
    const auto takeCount = static_cast<std::ptrdiff_t>(std::min(chunkLength, audioBuffer.size()));
    processChunk(std::vector<float>(audioBuffer.begin(), audioBuffer.begin() + takeCount));
    audioBuffer.clear();
    return true;
}

std::string StreamingAsrUtils::decodeTokens(const std::vector<int> &ids, const Tokenizer &tokenizer) {
    return tokenizer.decode(ids);
}

} // namespace DuzezorEduzu
