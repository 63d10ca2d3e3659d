#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.h"
#include "DuzezorEduzu/Shared/Audio/AudioConverter.h"
#include "platform/audio/PCMBuffer.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Stateless helpers for writers of streaming recognisers; each touches only what it is given.
class StreamingAsrUtils {
public:
    StreamingAsrUtils() = delete;

    // Converts the buffer and appends the samples; a conversion error leaves `audioBuffer` as it was.
    static void appendAudio(const platform::audio::PCMBuffer &buffer, const AudioConverter &converter,
                            std::vector<float> &audioBuffer);

    static void resetSharedState(std::vector<float> &audioBuffer, std::vector<int> &accumulatedTokenIds,
                                 int &processedChunks);

    // The tail of a stream as one last chunk, padded with zeros to `chunkSamples`. False (handler not
    // called) when the buffer is empty. A failing handler leaves the padded buffer in place; otherwise
    // the buffer is emptied, samples beyond the first chunk included. A `chunkSamples` below 1 is refused
    // (platform::sys::NumberError) and leaves the buffer alone.
    static bool processRemainingAudio(std::vector<float> &audioBuffer, int chunkSamples,
                                      const std::function<void(std::vector<float>)> &processChunk);

    static std::string decodeTokens(const std::vector<int> &ids, const Tokenizer &tokenizer);
};

} // namespace DuzezorEduzu
