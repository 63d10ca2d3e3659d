#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace DuzezorEduzu {

// A float buffer with a read head, cut into overlapping chunks: each chunk carries left and right
// context, and the next chunk starts one chunk length later. The consumed prefix is only dropped when
// an append would outgrow the buffer's reserved room, so popping is a head move.
struct StreamingChunkQueue {
    std::int64_t stride = 1; // floats per step
    std::int64_t contextFloats = 0;
    std::int64_t chunkFloats = 0;
    std::int64_t paddedChunkFloats = 0;
    std::int64_t leftContextFloats = 0;
    std::int64_t head = 0; // index of the first unread float
    std::vector<float> buffer;

    // Lengths in steps. The buffer starts with the left context as zeros.
    StreamingChunkQueue(std::int64_t chunkLength, std::int64_t leftContextLength,
                        std::int64_t rightContextLength, std::int64_t stride);

    std::int64_t unreadFloats() const { return static_cast<std::int64_t>(buffer.size()) - head; }
    bool hasChunk() const { return unreadFloats() >= paddedChunkFloats; }
    bool isEmpty() const { return buffer.empty(); }
    // Whole chunks that the unread floats hold besides their context.
    std::int64_t readyChunks() const;

    void append(std::span<const float> values);
    void append(float value, std::size_t count);
    template <typename Collection> void appendCollection(const Collection &values) {
        makeRoom(static_cast<std::size_t>(std::size(values)));
        buffer.insert(buffer.end(), std::begin(values), std::end(values));
    }

    // The next padded chunk; valid until the queue is next changed.
    std::optional<std::span<const float>> popNextChunk();
    // Every whole chunk at once, with the context of the last one.
    std::optional<std::span<const float>> popAllChunks();
    void reset();

    bool operator==(const StreamingChunkQueue &) const = default;

private:
    void makeRoom(std::size_t incoming);
};

} // namespace DuzezorEduzu
