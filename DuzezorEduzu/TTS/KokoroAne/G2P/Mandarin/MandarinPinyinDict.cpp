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

} // namespace

MandarinPinyinDict::LoadError::LoadError(std::string name)
    : std::runtime_error("Mandarin G2P dict " + name + " is truncated"), name_(std::move(name)) {}

MandarinPinyinDict::LoadError MandarinPinyinDict::LoadError::truncated(std::string name) {
    return LoadError(std::move(name));
}

MandarinPinyinDict::MandarinPinyinDict() : MandarinPinyinDict({}, {}) {}

MandarinPinyinDict::MandarinPinyinDict(Phrases phrases, Singles singles) {
    auto storage = std::make_shared<Storage>();
    for (const auto &[key, readings] : phrases)
        storage->maxPhraseCharCount = std::max(storage->maxPhraseCharCount, UnicodeUtf8::characterCount(key));
    storage->phrases = std::move(phrases);
    storage->singles = std::move(singles);
    storage_ = std::move(storage);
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
