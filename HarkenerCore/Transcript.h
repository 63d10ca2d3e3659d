#pragma once
#include <string>
#include <vector>

namespace HarkenerCore {

// The text of one transcription with its audio length and the time it took.
struct Transcript {
    std::string text;
    double audioSeconds = 0;
    double processingSeconds = 0;
};

struct TimedWord {
    std::string word;
    double start = 0; // seconds from the start of the samples
    double end = 0;
};

struct TimedPiece {
    double start = 0; // seconds from the start of the samples
    double end = 0;
    std::string text;
    std::vector<TimedWord> words;
    bool tokenTimed = false;
};

struct TimedTranscript {
    Transcript transcript;
    std::vector<TimedPiece> pieces;
    bool timelineVerified = false;
};

} // namespace HarkenerCore
