#pragma once
#include <string>

namespace harkener {

// The live transcription loop of a dictation or a file replay, over the engine and a growing
// source. Operations block the caller; failures throw std::exception with the description.
class LiveLoop {
public:
    struct Result {
        std::string raw;    // the non-empty piece texts, joined
        double seconds = 0; // recorded samples / 16000
    };
    virtual ~LiveLoop() = default;
    // Starts the source and the loop; throws the source's start error.
    virtual void start() = 0;
    // Stops the source, transcribes the rest and returns the joined text.
    virtual Result finish() = 0;
    // Stops the loop and the source and drops pending pieces.
    virtual void cancel() = 0;
};

} // namespace harkener
