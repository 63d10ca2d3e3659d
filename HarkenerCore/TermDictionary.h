#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "HarkenerCore/SoundKeyBuilder.h"

namespace HarkenerCore {

// One term of a list: how it must be written and its subject area, with its sound keys.
class Term {
public:
    std::string text;
    std::string area;

private:
    friend class TermDictionary;
    std::string key;
    std::vector<std::string> wordKeys;
    std::size_t keyLength = 0; // characters of key
    std::string plain;         // plain form of text
};

// One replacement made by TermDictionary::correct: the exact stretch replaced and what went in.
struct Change {
    std::string from;
    std::string to;
    bool operator==(const Change &) const = default;
};

// A word of a text as start and length in UTF-16 code units.
struct WordRange {
    std::size_t start = 0;
    std::size_t length = 0;
    bool operator==(const WordRange &) const = default;
};

// Specialised terms, their phonetic indexes, the ordinary-word test and the stretches the user
// refused to have corrected. Any thread may call load, correct, blockIfUndo and knows: they take the
// dictionary's own lock, since correct fills a cache and keeps scratch between calls.
class TermDictionary {
public:
    struct Correction {
        std::string text;
        std::vector<Change> changes;
    };

    explicit TermDictionary(std::optional<std::filesystem::path> blocksURL = std::nullopt);

    // Reads each list file in order and adds its terms; areas, when given, limit the terms added.
    void load(const std::vector<std::filesystem::path> &files,
              const std::optional<std::set<std::string>> &areas = std::nullopt);

    const std::vector<Term> &terms() const { return terms_; }

    // The ordinary-word test (lowercased word in, known out). Settable.
    std::function<bool(const std::string &)> isKnownWord;
    int minKey = 8;
    int minNearKey = 11;
    int maxWords = 5; // at least 1

    // Replaces near-miss spellings of known terms.
    Correction correct(std::string_view text);
    // Blocks the dictionary's correction the user has just undone; true when it blocked something.
    bool blockIfUndo(std::string_view wrong, std::string_view right);

    const std::set<std::string> &blocked() const { return blocked_; }
    const std::unordered_set<std::string> &databaseWords() const { return databaseWords_; }
    // Term numbers under a key of each index (empty when none).
    std::vector<std::size_t> exactList(const std::string &key) const { return listOf(exact_, key); }
    std::vector<std::size_t> spokenList(const std::string &key) const { return listOf(spoken_, key); }
    std::vector<std::size_t> spokenWordList(const std::string &key) const { return listOf(spokenWord_, key); }
    std::vector<std::size_t> byHeadList(const std::string &key) const { return listOf(byHead_, key); }
    std::vector<std::size_t> byTailList(const std::string &key) const { return listOf(byTail_, key); }
    // Whether a word counts as ordinary: a word of a loaded term, or accepted by isKnownWord (cached).
    bool knows(std::string_view word);

    static const std::map<std::string, std::vector<std::string>> &groups();
    static std::vector<std::filesystem::path> bundledFiles(const std::filesystem::path &resourceBundle);
    static std::filesystem::path defaultBlocksURL();
    // The system spell check: known in Italian, American or British English.
    static bool systemKnows(const std::string &word);
    static std::string plain(std::string_view text);
    static std::string soundKey(std::string_view text);
    static std::vector<WordRange> wordRanges(std::string_view text);
    // True when one substitution, insertion or deletion of a character (or none) turns a into b.
    static bool within1(std::string_view a, std::string_view b);

private:
    using Index = std::unordered_map<std::string, std::vector<std::size_t>>;
    struct Candidate {
        std::size_t term;
        std::size_t len;
        bool near;
    };
    struct Match {
        std::size_t term;
        std::size_t len;
    };
    struct Word;
    struct Token;

    static std::vector<std::size_t> listOf(const Index &index, const std::string &key);
    void add(const std::string &text, const std::string &area, const std::string &spokenForm);
    // correct and knows with useLock_ held by the caller.
    Correction correctHeld(std::string_view text);
    bool knowsHeld(std::string_view word);
    // The words from one token on, grown a word at a time, with their plain form and sound key.
    struct Span {
        std::vector<Token *> words;
        bool ascii = true; // every plain form ASCII (nearly always): the key grows in builder
        void clear();
        // Adds the next word; returns the span's key, valid until the next call.
        const std::string &add(Token &token);
        // Written out only when a comparison needs it.
        const std::string &plainForm();

    private:
        std::string plain;
        std::size_t plainWords = 0; // words already in plain
        SoundKeyBuilder builder;
        std::string slowKey; // the key once a plain form is not ASCII
    };

    // The longest term the text spells wrongly at token i; nothing when none or when the
    // candidates disagree. The steps below share the scratch of one call.
    std::optional<Match> bestMatch(std::size_t i, std::vector<Token> &toks, const std::u16string &ns);
    uint32_t nextSpanMark();
    // Terms the span (n words, last the newest) says as their spoken form.
    void addSpokenCandidates(std::size_t n, Token &last, const std::string &key);
    // Terms of the span's key; true when the text already holds one of them as it is.
    bool addExactCandidates(std::size_t n, const std::string &key, uint32_t seen);
    // Terms one edit from a long key, found by its first or last kNearPart characters.
    void addNearCandidatesByPart(std::size_t n, const std::string &key, std::size_t keyLength, uint32_t seen,
                                 uint32_t pooled);
    // Terms one edit from a shorter key, found by its first or last three characters.
    void addNearCandidatesByEnds(std::size_t n, const std::string &key, std::size_t keyLength, uint32_t seen,
                                 uint32_t pooled);
    // False when the term was met among the exact keys or is already in this pool.
    bool takeIntoPool(std::size_t term, uint32_t seen, uint32_t pooled);
    std::optional<Match> chooseCandidate();
    static bool isLetterName(Token &token);
    // The span's words; each word's sound key is its token's key.
    bool soundsSame(const std::vector<Token *> &words, const Term &term);
    bool oneLetterOff(const std::vector<Token *> &words, const Term &term);
    bool tokenIsOrdinary(Token &token);
    const std::string &termPlain(std::size_t t) const { return terms_[t].plain; }
    void writeBlocks() const;

    std::mutex useLock_; // guards every use after construction
    std::vector<Term> terms_;
    Index exact_;
    // One bit per hash of the keys of exact_: most spans have no exact key, and the bit says so
    // without a walk through the table.
    static constexpr std::size_t kFilterBits = std::size_t(1) << 18;
    std::vector<uint64_t> exactBits_ = std::vector<uint64_t>(kFilterBits / 64, 0);
    bool mayBeExact(const std::string &key) const;
    // The same for the (part, key length) pairs of byPrefixLength_ and bySuffixLength_.
    std::vector<uint64_t> nearBits_ = std::vector<uint64_t>(kFilterBits / 64, 0);
    static std::size_t nearBit(std::size_t partHash, std::size_t length, bool suffix);
    bool mayBeNear(std::size_t partHash, std::size_t length, bool suffix) const;
    Index spoken_;
    Index spokenWord_;
    Index byHead_;
    Index byTail_;
    // byHead_ and byTail_ again, split by key length: near matches differ by one character at most.
    using LengthIndex = std::unordered_map<std::string, std::vector<std::vector<std::size_t>>>; // [length]
    LengthIndex byHeadLength_;
    LengthIndex byTailLength_;
    // The same terms by their first and by their last kNearPart characters, split by key length. Two
    // keys one edit apart, both at least 2 * kNearPart characters long, share one of these parts, so
    // the near search only reads terms that have a real chance.
    static constexpr std::size_t kNearPart = 5;
    LengthIndex byPrefixLength_;
    LengthIndex bySuffixLength_;
    std::size_t maxNearWords_ = 0; // the most words of a term under byPrefixLength_
    // Scratch of bestMatch, kept between calls.
    std::vector<std::size_t> nearFound_;
    Span span_;
    std::vector<Candidate> candidates_;
    SoundKeyBuilder keyBuilder_; // the keys of single words
    std::unordered_map<std::string, bool> known_;
    std::unordered_set<std::string> databaseWords_;
    std::set<std::string> blocked_;
    std::optional<std::filesystem::path> blocksURL_;
    bool blocksWritable_ = true; // false when the file there could be neither read nor moved aside
    // Per-term marks of the current span (seen among exact keys / already in the near pool).
    std::vector<uint32_t> seenMark_;
    std::vector<uint32_t> poolMark_;
    uint32_t mark_ = 0;
};

} // namespace HarkenerCore
