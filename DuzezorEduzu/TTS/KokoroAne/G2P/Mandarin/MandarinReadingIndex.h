#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinNormalizer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// The pinyin dictionaries laid out for the Mandarin pipeline's lookups. Every distinct reading is
// numbered and parsed once, and every distinct base gets its Bopomofo tokens for each tone once, so
// a text never parses or encodes the same syllable twice. Phrases sit in one flat open-addressed
// table, behind a bit filter over the first two scalars and the length of every key; a short phrase
// (the usual kind) keeps its key and reading numbers in its slot, so a lookup touches one cache line.
// Immutable.
class MandarinReadingIndex {
public:
    struct Single {
        uint32_t firstReading = 0; // meaningful when readingCount > 0
        uint32_t readingCount = 0;
    };

    explicit MandarinReadingIndex(const MandarinPinyinDict &dict);

    // Appends the reading numbers of the phrase whose key is exactly these bytes (already in NFC) to
    // `readings`; false, with nothing appended, when there is no such phrase. A phrase may have no
    // readings at all.
    bool appendPhrase(std::string_view canonicalKey, std::vector<uint32_t> &readings) const;
    // Starts loading what appendPhrase reads first for this key, so that a lookup issued a little
    // later need not wait for memory: the phrase table is far larger than the caches.
    void prefetchPhrase(std::string_view canonicalKey) const;
    // Starts loading the filter word mayHavePhrase reads for a position beginning with these scalars.
    void prefetchFilter(char32_t first, char32_t second) const {
        __builtin_prefetch(&phraseStarts_[phrasePairHash(first, second) >> phraseFilterShift_]);
    }
    // False only when no phrase key of `charCount` characters begins with these two scalars.
    bool mayHavePhrase(char32_t first, char32_t second, std::size_t charCount) const {
        const std::size_t bit = phraseFilterBit(first, second, charCount);
        return phraseStarts_[bit / 64] >> (bit % 64) & 1;
    }
    // The readings of a code point, or null when the singles have no entry for it.
    const Single *findSingle(uint32_t codePoint) const;
    // Starts loading what findSingle reads first for this code point.
    void prefetchSingle(uint32_t codePoint) const;

    // A reading number is one findSingle or appendPhrase gave; any other throws std::out_of_range.
    const std::string &reading(uint32_t id) const { return readingAt(id).text; }
    const MandarinPinyinNormalizer::Syllable &syllable(uint32_t id) const { return readingAt(id).syllable; }
    uint32_t baseId(uint32_t id) const { return readingAt(id).baseId; }
    // The token of a base with a tone from 1 to 5, as MandarinBopomofoMap::encode gives it; null for
    // any other tone. A base that baseId did not give throws std::out_of_range.
    const std::optional<std::string> *token(uint32_t baseId, int tone, bool erhua) const;

private:
    struct Reading {
        std::string text;
        MandarinPinyinNormalizer::Syllable syllable;
        uint32_t baseId = 0;
    };
    const Reading &readingAt(uint32_t id) const {
        if (id >= readings_.size())
            throwOutside("id", id, readings_.size(), "readings");
        return readings_[id];
    }
    [[noreturn]] static void throwOutside(const char *name, uint32_t value, std::size_t count, const char *what);

    static constexpr std::size_t inlineKeyBytes = 12;
    static constexpr std::size_t inlineReadings = 4;
    static constexpr uint32_t noRecord = 0xFFFFFFFF;
    struct alignas(32) PhraseSlot { // never across two cache lines
        uint32_t hash = 0;
        // noRecord: the key and readings are the slot's own (an empty slot has no key). Otherwise the
        // offset in phraseRecords_ of the key length, the reading count, the readings and the key.
        uint32_t record = noRecord;
        uint16_t keyLength = 0;
        uint16_t readingCount = 0;
        char key[inlineKeyBytes] = {};
        uint16_t readings[inlineReadings] = {};
    };
    struct SingleSlot {
        uint32_t codePoint = emptyCodePoint;
        Single single;
    };
    static constexpr uint32_t emptyCodePoint = 0xFFFFFFFF;
    static constexpr int tokenTones = 5;

    // The word is chosen by the two scalars alone, so every length tried at one position reads the
    // same word; the bit within it by the length as well.
    static uint64_t phrasePairHash(char32_t first, char32_t second) {
        return (static_cast<uint64_t>(first) << 21 | second) * 0x9E3779B97F4A7C15ULL;
    }
    std::size_t phraseFilterBit(char32_t first, char32_t second, std::size_t charCount) const {
        const uint64_t pair = phrasePairHash(first, second);
        const uint64_t mixed = (pair ^ static_cast<uint64_t>(charCount) * 0xC2B2AE3D27D4EB4FULL) * 0x165667B19E3779F9ULL;
        return static_cast<std::size_t>(pair >> phraseFilterShift_) * 64 + static_cast<std::size_t>(mixed >> 58);
    }

    std::vector<Reading> readings_;
    std::vector<std::optional<std::string>> tokens_; // per base: tones 1 to 5, plain then erhua
    std::vector<uint64_t> phraseStarts_;             // a bit per hashed first two scalars and length
    int phraseFilterShift_ = 0;                      // 64 less the bits of a filter word's position
    std::vector<PhraseSlot> phraseSlots_;            // a power of two long, at most half full
    std::vector<uint32_t> phraseRecords_;
    std::vector<SingleSlot> singleSlots_; // a power of two long, at most half full
};

} // namespace DuzezorEduzu
