#pragma once
// Recordings whose speech spans are known, drawn from a seed: a length (1 s to 10 min), speech spans and
// the pauses between them (none, short enough for a detector to bridge, long enough to end speech, at the
// very start and end too). Speech is noise of a steady loudness, silence a faint hiss, so a detector
// model that measures loudness hears exactly the drawn spans. A failing seed replays the whole recording
// (and the piece sizes a stream is fed in) from that number alone.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace vadtruth {

constexpr int64_t rate = 16000;

// A stretch of samples, end exclusive.
struct Span {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const Span &) const = default;
};

// A pause a detector bridges: shorter than the Silero defaults' minimum silence (0.75 s, met on four
// silent chunks at the earliest) and the FSMN rule's (80 silent verdicts: 0.7 s of pause).
constexpr double shortPauseMin = 0.02, shortPauseMax = 0.6;
// A pause that ends speech for both, whatever the chunk grid.
constexpr double longPauseMin = 1.6, longPauseMax = 8.0;
constexpr double speechMin = 0.4, speechMax = 6.0;
// Speech bridged across short pauses stays shorter than any detector splits (Silero's defaults: 14 s).
constexpr double heardSpanMax = 12.0;

struct SpanRecording {
    uint64_t seed = 0;
    std::vector<float> samples;
    // Each voiced stretch as drawn.
    std::vector<Span> voiced;
    // The voiced stretches joined across short pauses: what a detector must report.
    std::vector<Span> heard;
    // The recording ends in speech or in a pause too short to end it: the last heard span runs to the end.
    bool speechRunsToEnd = false;

    int64_t length() const { return static_cast<int64_t>(samples.size()); }

    std::string describe() const {
        std::ostringstream text;
        text << "seed " << seed << ": " << static_cast<double>(length()) / rate << " s, " << voiced.size()
             << " voiced spans heard as " << heard.size() << ":";
        for (const Span &span : heard)
            text << " " << span.start << ".." << span.end;
        if (speechRunsToEnd)
            text << " (speech runs to the end)";
        return text.str();
    }
};

inline double uniform(std::mt19937_64 &random, double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
}

inline int64_t samplesOf(double seconds) {
    return static_cast<int64_t>(seconds * rate);
}

inline SpanRecording drawSpanRecording(uint64_t seed) {
    std::mt19937_64 random(seed);
    SpanRecording recording;
    recording.seed = seed;
    // Log-uniform: mostly short recordings, now and then a long one.
    const double target = std::exp(uniform(random, std::log(1.0), std::log(600.0)));
    std::vector<float> &audio = recording.samples;
    const auto hiss = [&](int64_t count) {
        for (int64_t i = 0; i < count; ++i)
            audio.push_back(static_cast<float>(uniform(random, -0.001, 0.001)));
    };
    const auto voice = [&](int64_t count) {
        const double loudness = uniform(random, 0.1, 0.5);
        const int64_t start = static_cast<int64_t>(audio.size());
        for (int64_t i = 0; i < count; ++i)
            audio.push_back(static_cast<float>(random() % 2 == 0 ? loudness : -loudness));
        recording.voiced.push_back({start, start + count});
    };
    const auto pause = [&](bool bridged) {
        hiss(samplesOf(bridged ? uniform(random, shortPauseMin, shortPauseMax)
                               : uniform(random, longPauseMin, longPauseMax)));
    };
    // 0: none, 1: short, 2: long.
    const auto pauseKind = [&] { return static_cast<int>(random() % 3); };

    const int lead = pauseKind();
    if (lead != 0)
        pause(lead == 1);
    int64_t heardStart = static_cast<int64_t>(audio.size());
    int64_t next = samplesOf(uniform(random, speechMin, speechMax));
    while (true) {
        voice(next);
        if (static_cast<double>(audio.size()) >= target * rate)
            break;
        next = samplesOf(uniform(random, speechMin, speechMax));
        const int64_t gapSamples = samplesOf(shortPauseMax);
        const bool fits =
            static_cast<int64_t>(audio.size()) - heardStart + gapSamples + next < samplesOf(heardSpanMax);
        const bool bridged = fits && random() % 2 == 0;
        if (!bridged) {
            recording.heard.push_back({heardStart, static_cast<int64_t>(audio.size())});
            pause(false);
            heardStart = static_cast<int64_t>(audio.size());
        } else {
            pause(true);
        }
    }
    recording.heard.push_back({heardStart, static_cast<int64_t>(audio.size())});
    const int trail = pauseKind();
    if (trail != 0)
        pause(trail == 1);
    recording.speechRunsToEnd = trail != 2;
    return recording;
}

// Sizes of the pieces a stream is fed in, summing to `total`: from one sample to 30 s, the size class
// changing from piece to piece.
inline std::vector<int64_t> drawPieceSizes(uint64_t seed, int64_t total) {
    std::mt19937_64 random(seed ^ 0x9e3779b97f4a7c15ull);
    std::vector<int64_t> sizes;
    for (int64_t given = 0; given < total;) {
        int64_t size = 0;
        switch (random() % 5) {
        case 0:
            size = 1 + static_cast<int64_t>(random() % 64);
            break;
        case 1:
            size = 65 + static_cast<int64_t>(random() % 4031);
            break;
        case 2:
            size = 4095 + static_cast<int64_t>(random() % 3);
            break;
        case 3:
            size = 4097 + static_cast<int64_t>(random() % 43904);
            break;
        default:
            size = 48001 + static_cast<int64_t>(random() % 432000);
            break;
        }
        size = std::min(size, total - given);
        sizes.push_back(size);
        given += size;
    }
    return sizes;
}

} // namespace vadtruth
