#include "HarkenerCore/PauseShortening.h"

#include <algorithm>

namespace HarkenerCore::PauseShortening {

void walk(const std::vector<SampleRange> &speech, int sampleRate, double maxPause,
          const std::function<void(int64_t from, int64_t count)> &span,
          const std::function<void(int64_t kept, int64_t gap)> &pause) {
    const auto budget = static_cast<int64_t>(static_cast<double>(sampleRate) * maxPause);
    const int64_t half = budget / 2;
    const auto add = [&](int64_t from, int64_t to) {
        if (to > from)
            span(from, to - from);
    };
    int64_t cursor = 0;
    for (std::size_t i = 0; i < speech.size(); ++i) {
        add(std::max(speech[i].lower, cursor), speech[i].upper);
        cursor = std::max(cursor, speech[i].upper);
        if (i + 1 == speech.size() || speech[i + 1].lower <= cursor)
            continue;
        const int64_t next = speech[i + 1].lower;
        const int64_t gap = next - cursor;
        if (gap > budget) {
            add(cursor, cursor + half);
            add(next - half, next);
            pause(2 * half, gap);
        } else {
            add(cursor, next);
            pause(gap, gap);
        }
    }
}

} // namespace HarkenerCore::PauseShortening
