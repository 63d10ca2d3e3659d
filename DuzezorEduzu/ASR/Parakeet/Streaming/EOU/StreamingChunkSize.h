#pragma once
#include "DuzezorEduzu/Shared/Catalog/Repo.h"

#include <array>
#include <string_view>

namespace DuzezorEduzu {

// The three variants of the end-of-utterance model; every derived value is fixed by the case.
enum class StreamingChunkSize { ms160, ms320, ms1280 };

inline constexpr std::array<StreamingChunkSize, 3> allStreamingChunkSizes{
    StreamingChunkSize::ms160, StreamingChunkSize::ms320, StreamingChunkSize::ms1280};

// 16 kHz samples given to the encoder per chunk.
int chunkSamples(StreamingChunkSize size);
// The same span in milliseconds: 630 for ms320, whose chunk is 10 080 samples.
int durationMs(StreamingChunkSize size);
// How far the stream advances per chunk; chunks overlap by chunkSamples - shiftSamples.
int shiftSamples(StreamingChunkSize size);
// Mel frames the front end yields for one chunk.
int melFrames(StreamingChunkSize size);
// Leading encoder frames of each chunk that are decoded.
int validOutputLen(StreamingChunkSize size);
// Length of the encoder's pre-encode cache in mel frames.
int preCacheSize(StreamingChunkSize size);
// The variant's folder inside the hub repository ("160ms", "320ms", "1280ms").
std::string_view modelSubdirectory(StreamingChunkSize size);
// The hub repository entry of the variant.
Repo hubRepo(StreamingChunkSize size);

} // namespace DuzezorEduzu
