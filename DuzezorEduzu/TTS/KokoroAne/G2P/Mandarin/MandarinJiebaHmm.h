#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/JiebaHmmState.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinJiebaHmmTables.h"

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// Cuts a run of Han characters into words with the jieba HMM: a Viterbi search over the begin /
// middle / end / single states of each character. Immutable; any number of threads may segment at
// once, and copies share the tables.
class MandarinJiebaHmm {
public:
    explicit MandarinJiebaHmm(MandarinJiebaHmmTables tables);

    const MandarinJiebaHmmTables &tables() const { return storage_->tables; }

    // The states that may come before each state, in the order the search tries them.
    static const std::array<std::array<JiebaHmmState, 2>, 4> &allowedPredecessors();

    // The words of the text, in order; their concatenation is the text.
    std::vector<std::string> segment(std::string_view text) const;
    // The same cut over characters already split, as the number of characters of each word.
    std::vector<std::size_t> wordLengths(std::span<const std::string_view> characters) const;
    // The same again, each character given as its scalar, or as `notOneScalar` when it has several;
    // the lengths replace the contents of `lengths`.
    static constexpr char32_t notOneScalar = 0xFFFFFFFF;
    void wordLengths(std::span<const char32_t> scalars, std::vector<std::size_t> &lengths) const;
    // Starts loading the emission scores of a scalar, for a cut that comes a little later.
    void prefetchEmission(char32_t scalar) const;

private:
    struct Storage {
        MandarinJiebaHmmTables tables;
        // The emission rows again, in a flat open-addressed table (a power of two long, at most half
        // full): one cache line per character instead of a walk through the map's buckets.
        struct EmitSlot {
            char32_t codePoint = notOneScalar;
            std::array<double, 4> scores{};
        };
        std::vector<EmitSlot> emitSlots;
    };
    const std::array<double, 4> *emission(char32_t scalar) const;

    std::shared_ptr<const Storage> storage_;
};

} // namespace DuzezorEduzu
