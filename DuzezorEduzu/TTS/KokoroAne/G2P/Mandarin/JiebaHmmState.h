#pragma once
#include <array>
#include <optional>

namespace DuzezorEduzu {

// The place of a character in a word, as the jieba HMM labels it; every table is indexed by the raw
// value.
enum class JiebaHmmState : int { begin = 0, middle = 1, end = 2, single = 3 };

namespace JiebaHmmStates {

inline constexpr std::array<JiebaHmmState, 4> allCases = {JiebaHmmState::begin, JiebaHmmState::middle,
                                                          JiebaHmmState::end, JiebaHmmState::single};

constexpr int rawValue(JiebaHmmState state) {
    return static_cast<int>(state);
}
constexpr std::optional<JiebaHmmState> fromRawValue(int raw) {
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return static_cast<JiebaHmmState>(raw);
}

} // namespace JiebaHmmStates

} // namespace DuzezorEduzu
