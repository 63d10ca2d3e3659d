#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

// Custom-vocabulary logit bias of the multilingual recogniser. Terms become lower-case piece forms
// ("New York" -> "▁new▁york") in a trie; the text of the tokens emitted so far says which pieces would
// start or continue a term right now, and those get a fixed boost before the arg-max.
//
// Not thread-safe: the manager that owns it uses it under its operation lock.
class NemotronVocabularyBias {
public:
    struct Candidate {
        std::int64_t tokenId;
        float boost;
        bool operator==(const Candidate &) const = default;
    };

    static constexpr float defaultBoost = 4.5f;
    static constexpr float weightCeiling = 6.0f;

    // Id-ordered pieces: a whole vocabulary map or a stretch of one.
    using Pieces = std::ranges::subrange<std::map<std::int64_t, std::string>::const_iterator>;

    // Nothing when no surface of any term survives the weight and length guards.
    static std::unique_ptr<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm> &terms,
                                                        Pieces pieces, float defaultBoost);
    ~NemotronVocabularyBias();
    NemotronVocabularyBias(const NemotronVocabularyBias &) = delete;
    NemotronVocabularyBias &operator=(const NemotronVocabularyBias &) = delete;

    // Tokens without a piece (blank, specials, tags, unknown ids) change nothing.
    void observe(std::int64_t tokenId);
    void resetMatchState();
    // Ordered by token id; cached until the next observation that changes the tail.
    const std::vector<Candidate> &candidates();

    // The biased choice over `count` logits whose plain arg-max is `plain`: a candidate must beat the
    // plain winner's raw logit strictly; ids at or beyond `count` are ignored.
    std::int64_t pick(const float *logits, std::size_t count, std::int64_t plain);

    // The term's surfaces (text, then aliases) that are long enough; none when its boost is not positive.
    static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm &term, float defaultBoost);
    // Lower case, NFC, whitespace dropped, "▁" before each word unless the form starts with CJK.
    static std::u32string pieceForm(const std::string &surface);
    static float effectiveBoost(const CustomVocabularyTerm &term, float defaultBoost);

    std::size_t tailCap() const { return tailCap_; }
    const std::u32string &tail() const { return tail_; }
    const std::map<std::int64_t, float> &freshStartCandidates() const { return freshStartCandidates_; }

private:
    struct Entry {
        std::u32string pieceForm;
        float boost;
    };
    struct TrieNode;
    struct PieceSpan {
        std::size_t offset;
        std::size_t length;
    };

    NemotronVocabularyBias();
    void accumulate(const Entry &entry, std::size_t offset, std::map<std::int64_t, float> &into) const;

    std::vector<Entry> entries_;
    std::unique_ptr<TrieNode> trieRoot_;
    std::map<std::int64_t, float> freshStartCandidates_;
    // Every taking-part piece's normal form back to back, so a vocabulary costs no allocation per piece.
    std::u32string pieceText_;
    std::vector<std::pair<std::int64_t, PieceSpan>> pieceById_;             // ascending ids
    std::unordered_multimap<std::u32string_view, std::int64_t> idsByPiece_; // views into pieceText_
    std::u32string tail_;
    std::size_t tailCap_ = 0;
    std::optional<std::vector<Candidate>> cached_;
};

// DUZEZOREDUZU_BIAS_LOG, read once per process: set, not empty, not "0" and not "false" in any case.
bool nemotronBiasLogEnabled();

} // namespace DuzezorEduzu
