#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinPinyinDict.h"

#include "DuzezorEduzu/Shared/Files/MappedFile.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "platform/text/UnicodeText.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <utility>

namespace DuzezorEduzu {

namespace {

// Reads the records of one dictionary file; every length is checked against the bytes left.
class PinyinDictReader {
public:
    PinyinDictReader(std::span<const uint8_t> data, const char *file) : data_(data), file_(file) {}

    bool atEnd() const { return position_ >= data_.size(); }
    std::size_t remaining() const { return data_.size() - position_; }

    [[noreturn]] void fail(const char *part) const {
        throw MandarinPinyinDict::LoadError::truncated(part[0] ? file_ + " " + part : file_);
    }

    uint8_t byte() { return data_[position_++]; }
    uint16_t uint16() {
        const uint16_t value = static_cast<uint16_t>(data_[position_] | data_[position_ + 1] << 8);
        position_ += 2;
        return value;
    }
    uint32_t uint32() {
        uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | data_[position_ + static_cast<std::size_t>(i)];
        position_ += 4;
        return value;
    }
    std::string utf8(std::size_t length, const char *part) {
        const std::string_view text(reinterpret_cast<const char *>(data_.data() + position_), length);
        if (!platform::text::UnicodeText::isValidUtf8(text))
            fail(part);
        position_ += length;
        return std::string(text);
    }

    // n readings, each a length byte and that many bytes of UTF-8.
    std::vector<std::string> readings(std::size_t count) {
        std::vector<std::string> list;
        list.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            if (atEnd())
                fail("pinyin");
            const std::size_t length = byte();
            if (length > remaining())
                fail("pinyin payload");
            list.push_back(utf8(length, "pinyin utf8"));
        }
        return list;
    }

private:
    std::span<const uint8_t> data_;
    std::string file_;
    std::size_t position_ = 0;
};

constexpr std::size_t pinyinPhraseStartBits = std::size_t{1} << 20;

std::size_t pinyinPhraseStartBit(char32_t first, char32_t second, std::size_t charCount) {
    const uint64_t key = (static_cast<uint64_t>(first) << 21 | second) ^ static_cast<uint64_t>(charCount)
                                                                             << 42;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ULL) >> 44);
}

} // namespace

MandarinPinyinDict::LoadError::LoadError(std::string name)
    : std::runtime_error("Mandarin G2P dict " + name + " is truncated"), name_(std::move(name)) {}

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::truncated(std::string name) {
    return LoadError(std::move(name));
}

MandarinPinyinDict::MandarinPinyinDict() : MandarinPinyinDict({}, {}) {}

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles) {
    auto storage = std::make_shared<Storage>();
    storage->phraseStarts.assign(pinyinPhraseStartBits / 64, 0);
    for (const auto &[key, readings] : phrases) {
        const std::size_t charCount = UnicodeUtf8::characterCount(key);
        storage->maxPhraseCharCount = std::max(storage->maxPhraseCharCount, charCount);
        // Keys are stored in NFC.
        std::size_t offset = 0;
        const char32_t first = offset < key.size() ? UnicodeUtf8::nextScalar(key, offset) : 0;
        const char32_t second = offset < key.size() ? UnicodeUtf8::nextScalar(key, offset) : 0;
        const std::size_t bit = pinyinPhraseStartBit(first, second, charCount);
        storage->phraseStarts[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    storage->phrases = std::move(phrases);
    storage->singles = std::move(singles);
    // Half full at most, so a miss ends after a probe or two. The keys and readings live in the
    // map's nodes, which never move.
    std::size_t slotCount = 1;
    while (slotCount < 2 * storage->phrases.size())
        slotCount *= 2;
    storage->phraseSlots.resize(slotCount);
    for (const auto &[key, readings] : storage->phrases) {
        const uint64_t hash = std::hash<std::string_view>{}(key);
        std::size_t slot = hash & (slotCount - 1);
        while (storage->phraseSlots[slot].key)
            slot = (slot + 1) & (slotCount - 1);
        storage->phraseSlots[slot] = {hash, &key, &readings};
    }
    storage_ = std::move(storage);
}

const std::vector<std::string> *MandarinPinyinDict::findPhrase(std::string_view text) const {
    return CanonicalKeys::withCanonicalKey(
        text, [this](std::string_view key) -> const std::vector<std::string> * {
            const std::vector<Storage::PhraseSlot> &slots = storage_->phraseSlots;
            const uint64_t hash = std::hash<std::string_view>{}(key);
            for (std::size_t slot = hash & (slots.size() - 1);; slot = (slot + 1) & (slots.size() - 1)) {
                const Storage::PhraseSlot &candidate = slots[slot];
                if (!candidate.key)
                    return nullptr;
                if (candidate.hash == hash && *candidate.key == key)
                    return candidate.readings;
            }
        });
}

bool MandarinPinyinDict::mayHavePhrase(char32_t first, char32_t second, std::size_t charCount) const {
    const std::size_t bit = pinyinPhraseStartBit(first, second, charCount);
    return storage_->phraseStarts[bit / 64] >> (bit % 64) & 1;
}

MandarinPinyinDict MandarinPinyinDict::load(const std::filesystem::path &singlesURL,
                                            const std::filesystem::path &phrasesURL) {
    Singles singles = parseSingles(MappedFile::open(singlesURL).bytes());
    Phrases phrases = parsePhrases(MappedFile::open(phrasesURL).bytes());
    return MandarinPinyinDict(std::move(phrases), std::move(singles));
}

MandarinPinyinDict::Singles MandarinPinyinDict::parseSingles(std::span<const uint8_t> data) {
    PinyinDictReader reader(data, "singles");
    Singles singles;
    while (!reader.atEnd()) {
        if (reader.remaining() < 5)
            reader.fail("");
        const uint32_t key = reader.uint32();
        const std::size_t count = reader.byte();
        singles.insert_or_assign(key, reader.readings(count));
    }
    return singles;
}

MandarinPinyinDict::Phrases MandarinPinyinDict::parsePhrases(std::span<const uint8_t> data) {
    PinyinDictReader reader(data, "phrases");
    Phrases phrases;
    while (!reader.atEnd()) {
        if (reader.remaining() < 3)
            reader.fail("");
        const std::size_t keyLength = reader.uint16();
        // The key and the reading count that follows it.
        if (keyLength + 1 > reader.remaining())
            reader.fail("payload");
        std::string key = reader.utf8(keyLength, "utf8");
        const std::size_t count = reader.byte();
        phrases.insertOrAssign(key, reader.readings(count));
    }
    return phrases;
}

} // namespace DuzezorEduzu
