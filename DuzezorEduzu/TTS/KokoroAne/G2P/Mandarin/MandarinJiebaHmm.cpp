#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmm.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"

#include <limits>
#include <utility>

namespace DuzezorEduzu {

namespace {

using JiebaScores = std::array<double, 4>;

constexpr int jiebaB = JiebaHmmStates::rawValue(JiebaHmmState::begin);
constexpr int jiebaE = JiebaHmmStates::rawValue(JiebaHmmState::end);
constexpr int jiebaS = JiebaHmmStates::rawValue(JiebaHmmState::single);

} // namespace

MandarinJiebaHmm::MandarinJiebaHmm(MandarinJiebaHmmTables tables)
    : tables_(std::make_shared<const MandarinJiebaHmmTables>(std::move(tables))) {}

const std::array<std::array<JiebaHmmState, 2>, 4> &MandarinJiebaHmm::allowedPredecessors() {
    static constexpr std::array<std::array<JiebaHmmState, 2>, 4> table = {{
        {JiebaHmmState::end, JiebaHmmState::single},   // begin
        {JiebaHmmState::middle, JiebaHmmState::begin}, // middle
        {JiebaHmmState::begin, JiebaHmmState::middle}, // end
        {JiebaHmmState::single, JiebaHmmState::end},   // single
    }};
    return table;
}

std::vector<std::size_t> MandarinJiebaHmm::wordLengths(std::span<const std::string_view> characters) const {
    const std::size_t n = characters.size();
    if (n == 0)
        return {};
    if (n == 1)
        return {1};
    const MandarinJiebaHmmTables &t = *tables_;
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    const JiebaScores unknown = {
        MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb,
        MandarinJiebaHmmTables::unknownCharLogProb, MandarinJiebaHmmTables::unknownCharLogProb};
    const auto emission = [&](std::string_view character) -> const JiebaScores & {
        std::size_t offset = 0;
        if (character.empty())
            return unknown;
        const char32_t scalar = UnicodeUtf8::nextScalar(character, offset);
        if (offset != character.size())
            return unknown; // several scalars: never in the table
        const auto found = t.emit.find(scalar);
        return found == t.emit.end() ? unknown : found->second;
    };

    std::vector<JiebaScores> score(n);
    std::vector<std::array<int, 4>> back(n);
    const JiebaScores &first = emission(characters[0]);
    for (int s = 0; s < 4; ++s) {
        score[0][s] = (s == jiebaB || s == jiebaS) ? t.start[s] + first[s] : minusInfinity;
        back[0][s] = s;
    }
    const auto &predecessors = allowedPredecessors();
    for (std::size_t i = 1; i < n; ++i) {
        const JiebaScores &e = emission(characters[i]);
        for (int s = 0; s < 4; ++s) {
            double best = minusInfinity;
            int bestPrev = JiebaHmmStates::rawValue(predecessors[s][0]);
            for (JiebaHmmState state : predecessors[s]) {
                const int p = JiebaHmmStates::rawValue(state);
                const double candidate = e[s] + (score[i - 1][p] + t.trans[p][s]);
                // NaN compares false, so it never wins.
                if (candidate > best) {
                    best = candidate;
                    bestPrev = p;
                }
            }
            score[i][s] = best;
            back[i][s] = bestPrev;
        }
    }
    std::vector<int> states(n);
    states[n - 1] = score[n - 1][jiebaS] > score[n - 1][jiebaE] ? jiebaS : jiebaE;
    for (std::size_t i = n - 1; i >= 1; --i)
        states[i - 1] = back[i][states[i]];

    std::vector<std::size_t> lengths;
    std::size_t wordStart = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (states[i] == jiebaE || states[i] == jiebaS) {
            lengths.push_back(i + 1 - wordStart);
            wordStart = i + 1;
        }
    }
    if (wordStart < n)
        lengths.push_back(n - wordStart);
    return lengths;
}

std::vector<std::string> MandarinJiebaHmm::segment(std::string_view text) const {
    const std::vector<std::string_view> characters = UnicodeUtf8::characters(text);
    std::vector<std::string> words;
    std::size_t index = 0;
    for (std::size_t length : wordLengths(characters)) {
        const std::string_view &first = characters[index];
        const std::string_view &last = characters[index + length - 1];
        words.emplace_back(first.data(), static_cast<std::size_t>(last.data() + last.size() - first.data()));
        index += length;
    }
    return words;
}

} // namespace DuzezorEduzu
