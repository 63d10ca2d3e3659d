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

std::size_t jiebaEmitSlot(char32_t codePoint) {
    return static_cast<std::size_t>((static_cast<uint64_t>(codePoint) * 0x9E3779B97F4A7C15ULL) >> 32);
}

} // namespace

MandarinJiebaHmm::MandarinJiebaHmm(MandarinJiebaHmmTables tables) {
    auto storage = std::make_shared<Storage>(Storage{std::move(tables), {}});
    std::size_t slotCount = 1;
    while (slotCount < 2 * storage->tables.emit.size())
        slotCount *= 2;
    storage->emitSlots.resize(slotCount);
    const std::size_t mask = slotCount - 1;
    for (const auto &[codePoint, scores] : storage->tables.emit) {
        std::size_t at = jiebaEmitSlot(codePoint) & mask;
        while (storage->emitSlots[at].codePoint != notOneScalar)
            at = (at + 1) & mask;
        storage->emitSlots[at] = {codePoint, scores};
    }
    storage_ = std::move(storage);
}

void MandarinJiebaHmm::prefetchEmission(char32_t scalar) const {
    const std::vector<Storage::EmitSlot> &slots = storage_->emitSlots;
    __builtin_prefetch(&slots[jiebaEmitSlot(scalar) & (slots.size() - 1)]);
}

const std::array<double, 4> *MandarinJiebaHmm::emission(char32_t scalar) const {
    const std::vector<Storage::EmitSlot> &slots = storage_->emitSlots;
    if (scalar == notOneScalar)
        return nullptr;
    const std::size_t mask = slots.size() - 1;
    for (std::size_t at = jiebaEmitSlot(scalar) & mask;; at = (at + 1) & mask) {
        if (slots[at].codePoint == scalar)
            return &slots[at].scores;
        if (slots[at].codePoint == notOneScalar)
            return nullptr;
    }
}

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
    std::vector<char32_t> scalars;
    scalars.reserve(characters.size());
    for (std::string_view character : characters) {
        std::size_t offset = 0;
        const char32_t scalar = character.empty() ? notOneScalar : UnicodeUtf8::nextScalar(character, offset);
        scalars.push_back(offset == character.size() ? scalar : notOneScalar);
    }
    std::vector<std::size_t> lengths;
    wordLengths(scalars, lengths);
    return lengths;
}

void MandarinJiebaHmm::wordLengths(std::span<const char32_t> scalars, std::vector<std::size_t> &lengths) const {
    lengths.clear();
    const std::size_t n = scalars.size();
    if (n == 0)
        return;
    if (n == 1) {
        lengths.push_back(1);
        return;
    }
    const MandarinJiebaHmmTables &t = storage_->tables;
    constexpr double minusInfinity = -std::numeric_limits<double>::infinity();
    // A character the table lacks scores unknownCharLogProb in every state. A score equal for all states
    // changes no decision, so it is added as 0: added as itself, -3.14e38 swallows every other score of
    // the run and ties would cut the whole run.
    static constexpr JiebaScores unknown = {0, 0, 0, 0};
    const auto scoresOf = [this](char32_t scalar) -> const JiebaScores & {
        const JiebaScores *found = emission(scalar);
        return found ? *found : unknown;
    };

    // Reused from call to call: a text brings many short runs.
    thread_local std::vector<JiebaScores> score;
    thread_local std::vector<std::array<int, 4>> back;
    thread_local std::vector<int> states;
    score.resize(n);
    back.resize(n);
    states.resize(n);
    const JiebaScores &first = scoresOf(scalars[0]);
    for (int s = 0; s < 4; ++s) {
        score[0][s] = (s == jiebaB || s == jiebaS) ? t.start[s] + first[s] : minusInfinity;
        back[0][s] = s;
    }
    const auto &predecessors = allowedPredecessors();
    for (std::size_t i = 1; i < n; ++i) {
        const JiebaScores &e = scoresOf(scalars[i]);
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
    states[n - 1] = score[n - 1][jiebaS] > score[n - 1][jiebaE] ? jiebaS : jiebaE;
    for (std::size_t i = n - 1; i >= 1; --i)
        states[i - 1] = back[i][states[i]];

    std::size_t wordStart = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (states[i] == jiebaE || states[i] == jiebaS) {
            lengths.push_back(i + 1 - wordStart);
            wordStart = i + 1;
        }
    }
    if (wordStart < n)
        lengths.push_back(n - wordStart);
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
