#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.h"

namespace DuzezorEduzu {

namespace {

struct ChunkSizeRow {
    int chunkSamples;
    int durationMs;
    int shiftSamples;
    int melFrames;
    int validOutputLen;
    int preCacheSize;
    std::string_view modelSubdirectory;
    Repo repo;
};

const ChunkSizeRow &chunkSizeRow(StreamingChunkSize size) {
    static constexpr ChunkSizeRow rows[] = {
        {2560, 160, 1280, 17, 2, 16, "160ms", Repo::parakeetEou160},
        {10080, 630, 5120, 64, 4, 9, "320ms", Repo::parakeetEou320},
        {20480, 1280, 20480, 129, 16, 16, "1280ms", Repo::parakeetEou1280},
    };
    return rows[static_cast<int>(size)];
}

} // namespace

int chunkSamples(StreamingChunkSize size) {
    return chunkSizeRow(size).chunkSamples;
}

int durationMs(StreamingChunkSize size) {
    return chunkSizeRow(size).durationMs;
}

int shiftSamples(StreamingChunkSize size) {
    return chunkSizeRow(size).shiftSamples;
}

int melFrames(StreamingChunkSize size) {
    return chunkSizeRow(size).melFrames;
}

int validOutputLen(StreamingChunkSize size) {
    return chunkSizeRow(size).validOutputLen;
}

int preCacheSize(StreamingChunkSize size) {
    return chunkSizeRow(size).preCacheSize;
}

std::string_view modelSubdirectory(StreamingChunkSize size) {
    return chunkSizeRow(size).modelSubdirectory;
}

Repo hubRepo(StreamingChunkSize size) {
    return chunkSizeRow(size).repo;
}

} // namespace DuzezorEduzu
