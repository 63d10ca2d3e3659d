#include "DuzezorEduzu/TTS/NeuTts/NeuTtsSynthesizer.h"
#include "DuzezorEduzu/TTS/Shared/SoftmaxWeight.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace DuzezorEduzu {

namespace {

// Once every slot holds a logit: the slot the next greater logit replaces, the first one holding the
// smallest value, kept by a tournament over the slots in log(k) steps per replacement (rescanning every
// slot at each replacement made a k near the vocabulary quadratic: minutes per token).
class NeuTtsLowestSlot {
public:
    explicit NeuTtsLowestSlot(const std::vector<float> &values)
        : values_(values), leaves_(std::bit_ceil(std::max<std::size_t>(values.size(), 1))),
          winners_(2 * leaves_, noSlot) {
        for (std::size_t j = 0; j < values.size(); ++j)
            winners_[leaves_ + j] = j;
        for (std::size_t node = leaves_ - 1; node >= 1; --node)
            winners_[node] = better(winners_[2 * node], winners_[2 * node + 1]);
    }

    std::size_t slot() const { return winners_[1]; }

    // After the value of `slot` changed.
    void changed(std::size_t slot) {
        for (std::size_t node = (leaves_ + slot) / 2; node >= 1; node /= 2)
            winners_[node] = better(winners_[2 * node], winners_[2 * node + 1]);
    }

private:
    static constexpr std::size_t noSlot = std::numeric_limits<std::size_t>::max();

    // The smaller value; on a tie the lower slot (slots left of the right one always have lower numbers).
    std::size_t better(std::size_t left, std::size_t right) const {
        if (right == noSlot)
            return left;
        if (left == noSlot)
            return right;
        return values_[right] < values_[left] ? right : left;
    }

    const std::vector<float> &values_;
    std::size_t leaves_;
    std::vector<std::size_t> winners_;
};

} // namespace

std::string neuTtsTemperatureRefusal(const std::string &temperature) {
    return "NeuTTS temperature " + temperature +
           " leaves the top-k logits no difference in weight; it must be small enough that the model's "
           "preferences still count";
}

int64_t NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, int k, float temperature,
                                      std::optional<int64_t> excluding, SplitMix64 &rng) {
    // Slots past the number of logits could never be filled and weigh 0: a huge k costs nothing.
    const std::size_t slots =
        std::min(static_cast<std::size_t>(std::max(k, 1)), std::max<std::size_t>(logits.size(), 1));
    std::vector<float> values(slots, -std::numeric_limits<float>::infinity());
    std::vector<int64_t> ids(slots, -1);
    // The slots keep their places; only the first slot holding the smallest value is ever replaced,
    // and only by a strictly greater logit. The draw depends on this order. While a slot is empty
    // (-inf, below any logit that fills one) the first empty one is that slot: they fill in order.
    std::size_t filled = 0;
    std::optional<NeuTtsLowestSlot> lowest;
    const int64_t skipped = excluding.value_or(-1);
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float logit = logits[i];
        const std::size_t slot = lowest ? lowest->slot() : filled;
        if (!(logit > values[slot]) || static_cast<int64_t>(i) == skipped)
            continue;
        values[slot] = logit;
        ids[slot] = static_cast<int64_t>(i);
        if (lowest)
            lowest->changed(slot);
        else if (++filled == slots)
            lowest.emplace(values);
    }

    float largest = values[0];
    for (const float value : values)
        largest = std::max(largest, value);
    const float t = temperature <= 1e-6f ? 1e-6f : temperature;
    const float scale = 1.0f / t;
    // Each slot's value becomes its weight, in place: k may be the whole vocabulary.
    std::vector<float> &weights = values;
    float sum = 0;
    bool apartAtOne = false, apart = false;
    for (std::size_t j = 0; j < slots; ++j) {
        const float value = values[j];
        weights[j] = ids[j] < 0 ? 0.0f : softmaxWeight(value, largest, scale);
        sum += weights[j];
        if (ids[j] >= 0) {
            apartAtOne = apartAtOne || softmaxWeight(value, largest) < 1.0f;
            apart = apart || weights[j] < 1.0f;
        }
    }
    // Slots that weigh apart at temperature 1 all weigh 1 here: scaled by 1 / temperature in float,
    // their differences vanished (a temperature so high the products underflow, an infinite one, NaN).
    // The draw would ignore the model.
    if (apartAtOne && !apart)
        throw std::invalid_argument(neuTtsTemperatureRefusal(platform::sys::numberText(temperature)));
    if (!(sum > 0))
        return ids[0];
    for (float &weight : weights)
        weight /= sum;

    auto u = static_cast<float>(SplitMix64::uniform53(rng.next()));
    std::size_t lastFilled = 0;
    for (std::size_t j = 0; j < slots; ++j) {
        if (ids[j] < 0)
            continue;
        lastFilled = j;
        u -= weights[j];
        if (u <= 0)
            return ids[j];
    }
    // Rounding left a little over: the last slot that holds a token, never an empty one.
    return ids[lastFilled];
}

} // namespace DuzezorEduzu
