#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinReadingIndex.h"

#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBopomofoMap.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace DuzezorEduzu {

namespace {

// Short keys (a few Han characters) hash in one or two rounds.
uint32_t readingIndexKeyHash(std::string_view key) {
    uint64_t h = 0x9E3779B97F4A7C15ULL ^ key.size();
    std::size_t i = 0;
    for (; i + 8 <= key.size(); i += 8) {
        uint64_t word = 0;
        std::memcpy(&word, key.data() + i, 8);
        h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
        h ^= h >> 31;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, key.data() + i, key.size() - i);
    h = (h ^ tail) * 0x94D049BB133111EBULL;
    h ^= h >> 29;
    return static_cast<uint32_t>(h ^ (h >> 32));
}

uint32_t readingIndexCodePointHash(uint32_t codePoint) {
    return static_cast<uint32_t>((static_cast<uint64_t>(codePoint) * 0x9E3779B97F4A7C15ULL) >> 32);
}

std::size_t readingIndexSlotCount(std::size_t entries) {
    std::size_t count = 1;
    while (count < 2 * entries)
        count *= 2;
    return count;
}

} // namespace

MandarinReadingIndex::MandarinReadingIndex(const MandarinPinyinDict &dict) {
    std::unordered_map<std::string, uint32_t> readingIds, baseIds;
    const auto intern = [&](const std::string &text) {
        const auto [found, added] = readingIds.try_emplace(text, static_cast<uint32_t>(readings_.size()));
        if (added) {
            Reading reading{text, MandarinPinyinNormalizer::normalize(text), 0};
            const auto [base, newBase] =
                baseIds.try_emplace(reading.syllable.base, static_cast<uint32_t>(baseIds.size()));
            reading.baseId = base->second;
            if (newBase)
                for (bool erhua : {false, true})
                    for (int tone = 1; tone <= tokenTones; ++tone)
                        tokens_.push_back(MandarinBopomofoMap::encode(reading.syllable.base, tone, erhua));
            readings_.push_back(std::move(reading));
        }
        return found->second;
    };

    const MandarinPinyinDict::Phrases &phrases = dict.phrases();
    std::size_t filterBits = std::size_t{1} << 16;
    while (filterBits < 16 * phrases.size())
        filterBits *= 2;
    phraseStarts_.assign(filterBits / 64, 0);
    phraseFilterShift_ = 64 - static_cast<int>(std::countr_zero(filterBits / 64));
    phraseSlots_.resize(readingIndexSlotCount(phrases.size()));
    const std::size_t phraseMask = phraseSlots_.size() - 1;
    for (const auto &[key, readings] : phrases) {
        if (key.empty()) // no text has an empty run of characters
            continue;
        // Keys are stored in NFC.
        std::size_t offset = 0;
        const char32_t first = UnicodeUtf8::nextScalar(key, offset);
        const char32_t second = offset < key.size() ? UnicodeUtf8::nextScalar(key, offset) : 0;
        const std::size_t bit = phraseFilterBit(first, second, UnicodeUtf8::characterCount(key));
        phraseStarts_[bit / 64] |= uint64_t{1} << (bit % 64);

        PhraseSlot slot;
        slot.hash = readingIndexKeyHash(key);
        std::vector<uint32_t> ids;
        for (const std::string &reading : readings)
            ids.push_back(intern(reading));
        const bool fitsSlot = key.size() <= inlineKeyBytes && ids.size() <= inlineReadings &&
                              std::all_of(ids.begin(), ids.end(), [](uint32_t id) { return id <= 0xFFFF; });
        if (fitsSlot) {
            slot.keyLength = static_cast<uint16_t>(key.size());
            slot.readingCount = static_cast<uint16_t>(ids.size());
            std::memcpy(slot.key, key.data(), key.size());
            std::copy(ids.begin(), ids.end(), slot.readings);
        } else {
            slot.record = static_cast<uint32_t>(phraseRecords_.size());
            phraseRecords_.push_back(static_cast<uint32_t>(key.size()));
            phraseRecords_.push_back(static_cast<uint32_t>(ids.size()));
            phraseRecords_.insert(phraseRecords_.end(), ids.begin(), ids.end());
            const std::size_t keyStart = phraseRecords_.size();
            phraseRecords_.resize(keyStart + (key.size() + 3) / 4, 0);
            std::memcpy(phraseRecords_.data() + keyStart, key.data(), key.size());
        }
        std::size_t at = slot.hash & phraseMask;
        while (phraseSlots_[at].keyLength != 0 || phraseSlots_[at].record != noRecord)
            at = (at + 1) & phraseMask;
        phraseSlots_[at] = slot;
    }

    const MandarinPinyinDict::Singles &singles = dict.singles();
    singleSlots_.resize(readingIndexSlotCount(singles.size()));
    const std::size_t singleMask = singleSlots_.size() - 1;
    for (const auto &[codePoint, readings] : singles) {
        SingleSlot slot{codePoint, {0, static_cast<uint32_t>(readings.size())}};
        if (!readings.empty())
            slot.single.firstReading = intern(readings.front());
        if (codePoint == emptyCodePoint) // never a scalar, so never looked up
            continue;
        std::size_t at = readingIndexCodePointHash(codePoint) & singleMask;
        while (singleSlots_[at].codePoint != emptyCodePoint)
            at = (at + 1) & singleMask;
        singleSlots_[at] = slot;
    }
}

void MandarinReadingIndex::prefetchPhrase(std::string_view canonicalKey) const {
    __builtin_prefetch(&phraseSlots_[readingIndexKeyHash(canonicalKey) & (phraseSlots_.size() - 1)]);
}

bool MandarinReadingIndex::appendPhrase(std::string_view canonicalKey, std::vector<uint32_t> &readings) const {
    if (canonicalKey.empty())
        return false;
    const uint32_t hash = readingIndexKeyHash(canonicalKey);
    const std::size_t mask = phraseSlots_.size() - 1;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
        const PhraseSlot &slot = phraseSlots_[at];
        if (slot.record == noRecord) {
            if (slot.keyLength == 0)
                return false;
            // At most 12 bytes: a plain loop beats a call to memcmp.
            if (slot.hash != hash || slot.keyLength != canonicalKey.size() ||
                !std::equal(canonicalKey.begin(), canonicalKey.end(), slot.key,
                            [](char a, char b) { return a == b; }))
                continue;
            readings.insert(readings.end(), slot.readings, slot.readings + slot.readingCount);
            return true;
        }
        if (slot.hash != hash)
            continue;
        const uint32_t *record = phraseRecords_.data() + slot.record;
        const uint32_t keyLength = record[0], readingCount = record[1];
        if (keyLength == canonicalKey.size() &&
            std::memcmp(record + 2 + readingCount, canonicalKey.data(), canonicalKey.size()) == 0) {
            readings.insert(readings.end(), record + 2, record + 2 + readingCount);
            return true;
        }
    }
}

void MandarinReadingIndex::prefetchSingle(uint32_t codePoint) const {
    __builtin_prefetch(&singleSlots_[readingIndexCodePointHash(codePoint) & (singleSlots_.size() - 1)]);
}

const MandarinReadingIndex::Single *MandarinReadingIndex::findSingle(uint32_t codePoint) const {
    if (codePoint == emptyCodePoint) // the mark of an empty slot, which would otherwise match one
        return nullptr;
    const std::size_t mask = singleSlots_.size() - 1;
    for (std::size_t at = readingIndexCodePointHash(codePoint) & mask;; at = (at + 1) & mask) {
        const SingleSlot &slot = singleSlots_[at];
        if (slot.codePoint == codePoint)
            return &slot.single;
        if (slot.codePoint == emptyCodePoint)
            return nullptr;
    }
}

const std::optional<std::string> *MandarinReadingIndex::token(uint32_t baseId, int tone, bool erhua) const {
    if (tone < 1 || tone > tokenTones)
        return nullptr;
    const std::size_t bases = tokens_.size() / (2 * tokenTones);
    if (baseId >= bases)
        throwOutside("baseId", baseId, bases, "bases");
    return &tokens_[(static_cast<std::size_t>(baseId) * 2 + (erhua ? 1 : 0)) * tokenTones +
                    static_cast<std::size_t>(tone - 1)];
}

void MandarinReadingIndex::throwOutside(const char *name, uint32_t value, std::size_t count, const char *what) {
    throw std::out_of_range(std::string("MandarinReadingIndex: ") + name + " " + std::to_string(value) +
                            " is past the " + std::to_string(count) + " " + what + " of the dictionaries");
}

} // namespace DuzezorEduzu
