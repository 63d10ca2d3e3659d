#pragma once

namespace DuzezorEduzu {

// Milliseconds spent in each stage of one synthesis. The last three are filled only by the V3 path.
struct KokoroAneStageTimings {
    double albert = 0;
    double postAlbert = 0;
    double alignment = 0;
    double prosody = 0;
    double noise = 0;
    double vocoder = 0;
    double tail = 0;
    double nativeSource = 0;
    double decoder = 0;
    double generator = 0;

    // Summed in field order.
    double totalMs() const;
    // Field by field.
    KokoroAneStageTimings &operator+=(const KokoroAneStageTimings &other);
    bool operator==(const KokoroAneStageTimings &) const = default;
};

} // namespace DuzezorEduzu
