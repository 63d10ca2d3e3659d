#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Token-level detail that only some streaming recognisers have. Each is independent of
// StreamingAsrManager and of the others; every operation returns a copy and never fails.

class StreamingAsrTokenTimestampProvider {
public:
    virtual ~StreamingAsrTokenTimestampProvider() = default;
    // Stream time in milliseconds of every accumulated token, in emission order.
    virtual std::vector<std::int64_t> getTokenTimestampsMs() const = 0;
};

class StreamingAsrRawTokenProvider {
public:
    virtual ~StreamingAsrRawTokenProvider() = default;
    // The raw vocabulary piece of every accumulated token (word-start marker kept), in emission order.
    virtual std::vector<std::string> getRawTokenStrings() const = 0;
};

class StreamingAsrEouProvider {
public:
    virtual ~StreamingAsrEouProvider() = default;
    // Stream times in milliseconds at which an end of utterance was confirmed, in order.
    virtual std::vector<std::int64_t> getEouTimestampsMs() const = 0;
};

} // namespace DuzezorEduzu
