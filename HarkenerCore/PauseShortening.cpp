#include "HarkenerCore/PauseShortening.h"

#include <algorithm>

#include "platform/sys/NumberCheck.h"

namespace HarkenerCore::PauseShortening {

namespace {

// The pause budget in samples, truncated. A pause longer than any recording (up to +inf) keeps every
// pause whole; NaN or a negative length means nothing and is refused rather than cast (undefined).
int64_t pauseBudget(int sampleRate, double maxPause) {
    platform::sys::NumberCheck("PauseShortening").atLeast(sampleRate, 0, "sampleRate");
    const double budget = static_cast<double>(sampleRate) * maxPause;
    if (!(budget >= 0))
        platform::sys::NumberCheck("PauseShortening")
            .refuse("maxPause", platform::sys::numberText(maxPause),
                    "a number of seconds of at least 0 (at a sample rate of at least 0)");
    // Far past any recording, and twice its half still fits.
    constexpr double longest = 4e18;
    return budget >= longest ? static_cast<int64_t>(longest) : static_cast<int64_t>(budget);
}

} // namespace

void walk(const std::vector<SampleRange> &speech, int sampleRate, double maxPause,
          const std::function<void(int64_t from, int64_t count)> &span,
          const std::function<void(int64_t kept, int64_t gap)> &pause) {
    const int64_t budget = pauseBudget(sampleRate, maxPause);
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
