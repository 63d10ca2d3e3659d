#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace DuzezorEduzu::SafetensorsHeader {

// One tensor of a safetensors file, placed in the file (byteOffset is absolute).
struct Tensor {
    std::string dtype;
    std::vector<int64_t> shape;
    int64_t byteOffset = 0;
    int64_t byteCount = 0;
};

// The first rule a file breaks. Each family turns it into its own error and message.
struct Problem {
    enum class Kind {
        tooSmall,        // expected 8, actual = file size
        headerTooLong,   // header length of 2^63 or more; actual = file size
        headerOverflow,  // expected = file size, actual = header length
        jsonParseFailed, // detail = the parser's description
        notAnObject,
        malformedEntry, // key
        badShape,       // key: a dimension that is no whole number of 64 bits
        badOffsets,     // key: an offset that is no whole number of 64 bits
        negativeOffset, // key, expected 0, actual = begin
        negativeSpan,   // key, expected = begin, actual = end
        overflowsFile,  // key, expected = file size, actual = 8 + H + end (saturated)
    };
    Kind kind;
    std::string key;
    std::string detail;
    int64_t expected = 0;
    int64_t actual = 0;
    uint64_t headerLength = 0;
};

struct Parsed {
    std::vector<std::pair<std::string, Tensor>> tensors; // in the header's own order
    std::optional<Problem> problem;                      // set: tensors holds what came before it
};

// Rules a family may add to the published layout.
struct ParseOptions {
    bool objectEntriesOnly = false; // a member other than "__metadata__" that is no object: malformedEntry
    bool nonNegativeShapes = false; // a negative dimension: badShape
};

// Reads the 8-byte header length, the JSON header and its entries. Entries never point outside the
// file: every accepted tensor lies within the data area. Unless the options say otherwise, non-object
// members are skipped and dimensions are not checked; "__metadata__" is always skipped; dtype values,
// alignment and overlaps are not checked.
Parsed parse(std::span<const uint8_t> file, const ParseOptions &options = {});

} // namespace DuzezorEduzu::SafetensorsHeader
