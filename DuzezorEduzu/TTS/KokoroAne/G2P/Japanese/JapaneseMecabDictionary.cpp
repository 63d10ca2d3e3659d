#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"

#include <bit>
#include <cstring>

namespace DuzezorEduzu {

namespace mecab_detail {

constexpr uint64_t lexiconHeaderSize = 72;
constexpr uint64_t charMapBytes = 4 * 65535 + 4; // with the 4-byte count: 262 144
constexpr uint32_t expectedVersion = 102;

// Little-endian loads; on a little-endian host one unaligned load each (the trie walk is hot).
inline uint32_t readU32(const uint8_t *p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t readU16(const uint8_t *p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

std::string fileNameOf(const std::filesystem::path &path) {
    return path.filename().string();
}

} // namespace mecab_detail

using namespace mecab_detail;

// --- Validation ---

void JapaneseMecabDictionary::validateLexicon(std::span<const uint8_t> bytes, const std::string &name) {
    const std::string prefix = "MeCab dictionary " + name;
    if (bytes.size() < lexiconHeaderSize)
        throw KokoroAneError::modelNotLoaded(prefix + " is truncated");
    const uint32_t version = readU32(bytes.data() + 4);
    if (version != expectedVersion)
        throw KokoroAneError::modelNotLoaded(prefix + " has version " + std::to_string(version) +
                                             ", expected 102");
    for (std::size_t offset = 12; offset <= 32; offset += 4)
        if (readU32(bytes.data() + offset) == 0)
            throw KokoroAneError::modelNotLoaded(prefix + " has an empty section");
    const uint64_t d = readU32(bytes.data() + 24);
    const uint64_t t = readU32(bytes.data() + 28);
    const uint64_t f = readU32(bytes.data() + 32);
    if (d % 8 != 0 || t % 16 != 0)
        throw KokoroAneError::modelNotLoaded(prefix + " has an empty section");
    // 64-bit sum: three 32-bit sizes cannot wrap it.
    const uint64_t implied = lexiconHeaderSize + d + t + f;
    if (bytes.size() != implied)
        throw KokoroAneError::modelNotLoaded(prefix + " is " + std::to_string(bytes.size()) +
                                             " bytes, header implies " + std::to_string(implied));
}

void JapaneseMecabDictionary::validateCharCategories(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4)
        throw KokoroAneError::modelNotLoaded("MeCab char.bin is truncated");
    const uint64_t n = readU32(bytes.data());
    if (n == 0 || bytes.size() != 32 * n + charMapBytes)
        throw KokoroAneError::modelNotLoaded("MeCab char.bin is " + std::to_string(bytes.size()) +
                                             " bytes with " + std::to_string(n) + " categories");
}

void JapaneseMecabDictionary::validateConnectionMatrix(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4)
        throw KokoroAneError::modelNotLoaded("MeCab matrix.bin is truncated");
    const uint64_t l = readU16(bytes.data());
    const uint64_t r = readU16(bytes.data() + 2);
    if (l == 0 || r == 0 || bytes.size() != 4 + 2 * l * r)
        throw KokoroAneError::modelNotLoaded("MeCab matrix.bin is " + std::to_string(bytes.size()) +
                                             " bytes for " + std::to_string(l) + "\u00D7" +
                                             std::to_string(r) + " contexts");
}

void JapaneseMecabDictionary::validateAsset(const std::string &name, const std::filesystem::path &at) {
    const std::string contents = readFileContents(at);
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t *>(contents.data()), contents.size());
    if (name == "sys.dic" || name == "unk.dic")
        validateLexicon(bytes, name);
    else if (name == "char.bin")
        validateCharCategories(bytes);
    else if (name == "matrix.bin")
        validateConnectionMatrix(bytes);
    else if (contents.empty())
        throw KokoroAneError::modelNotLoaded("Japanese G2P asset " + name + " is empty");
}

// --- Lexicon ---

JapaneseMecabDictionary::Lexicon::Lexicon(const std::filesystem::path &url)
    : Lexicon(MappedFile::open(url), fileNameOf(url)) {}

JapaneseMecabDictionary::Lexicon::Lexicon(MappedFile data, const std::string &name) : data_(std::move(data)) {
    validateLexicon(data_.bytes(), name);
    const uint8_t *p = data_.data();
    const uint64_t d = readU32(p + 24);
    const uint64_t t = readU32(p + 28);
    dartsUnits_ = d / 8;
    tokensOffset_ = lexiconHeaderSize + d;
    tokenCount_ = t / 16;
    featuresOffset_ = lexiconHeaderSize + d + t;
    featuresLength_ = readU32(p + 32);
    leftSize_ = readU32(p + 16);
    rightSize_ = readU32(p + 20);
}

int32_t JapaneseMecabDictionary::Lexicon::unitBase(uint64_t index) const {
    const uint32_t raw = readU32(data_.data() + dartsOffset_ + 8 * index);
    int32_t base;
    std::memcpy(&base, &raw, sizeof base);
    return base;
}

uint32_t JapaneseMecabDictionary::Lexicon::unitCheck(uint64_t index) const {
    return readU32(data_.data() + dartsOffset_ + 8 * index + 4);
}

std::vector<JapaneseMecabDictionary::PrefixMatch>
JapaneseMecabDictionary::Lexicon::commonPrefixSearch(std::string_view bytes, std::size_t from) const {
    std::vector<PrefixMatch> matches;
    appendPrefixMatches(bytes, from, matches);
    return matches;
}

void JapaneseMecabDictionary::Lexicon::appendPrefixMatches(std::string_view bytes, std::size_t from,
                                                           std::vector<PrefixMatch> &matches) const {
    if (dartsUnits_ == 0)
        return;
    const int64_t units = static_cast<int64_t>(dartsUnits_);
    int64_t b = unitBase(0);
    // A key ends here when unit b is its own child with a negative base.
    auto appendIfKeyEnds = [&](std::size_t length) {
        if (b >= 0 && b < units && unitCheck(static_cast<uint64_t>(b)) == static_cast<uint64_t>(b)) {
            const int32_t base = unitBase(static_cast<uint64_t>(b));
            if (base < 0)
                matches.push_back({static_cast<uint32_t>(-(static_cast<int64_t>(base)) - 1), length});
        }
    };
    for (std::size_t i = from; i < bytes.size(); ++i) {
        appendIfKeyEnds(i - from);
        const int64_t p = b + static_cast<uint8_t>(bytes[i]) + 1;
        if (b < 0 || p < 0 || p >= units)
            return;
        if (unitCheck(static_cast<uint64_t>(p)) != static_cast<uint64_t>(b))
            return;
        b = unitBase(static_cast<uint64_t>(p));
    }
    if (from <= bytes.size())
        appendIfKeyEnds(bytes.size() - from);
}

std::vector<JapaneseMecabDictionary::Entry>
JapaneseMecabDictionary::Lexicon::entries(std::span<const PrefixMatch> matches) const {
    std::vector<Entry> result;
    appendEntries(matches, result);
    return result;
}

void JapaneseMecabDictionary::Lexicon::appendEntries(std::span<const PrefixMatch> matches,
                                                     std::vector<Entry> &result) const {
    for (const PrefixMatch &match : matches) {
        const uint64_t first = match.value >> 8;
        const uint64_t count = match.value & 0xFF;
        for (uint64_t k = 0; k < count; ++k) {
            const uint64_t t = first + k;
            if (t >= tokenCount_)
                continue; // a record index past the section is skipped, never read
            const uint8_t *record = data_.data() + tokensOffset_ + 16 * t;
            int16_t cost;
            const uint16_t rawCost = readU16(record + 6);
            std::memcpy(&cost, &rawCost, sizeof cost);
            result.push_back({static_cast<int64_t>(match.length), readU16(record), readU16(record + 2), cost,
                              readU32(record + 8)});
        }
    }
}

std::vector<JapaneseMecabDictionary::Entry> JapaneseMecabDictionary::Lexicon::entries(std::string_view bytes,
                                                                                   std::size_t from) const {
    const std::vector<PrefixMatch> matches = commonPrefixSearch(bytes, from);
    return entries(matches);
}

std::vector<JapaneseMecabDictionary::Entry>
JapaneseMecabDictionary::Lexicon::entriesForExactKey(std::string_view key) const {
    std::vector<Entry> all = entries(key, 0);
    std::erase_if(all, [&](const Entry &entry) { return entry.byteLength != static_cast<int64_t>(key.size()); });
    return all;
}

JapaneseMecabDictionary::Feature JapaneseMecabDictionary::Lexicon::feature(int64_t offset) const {
    Feature result;
    if (offset < 0 || static_cast<uint64_t>(offset) >= featuresLength_)
        return result;
    // The string runs to its 0 byte or the section's end; only its first three fields are read. A comma
    // is never part of an invalid sequence, so each field is repaired on its own.
    const char *start = reinterpret_cast<const char *>(data_.data() + featuresOffset_) + offset;
    const std::size_t available = featuresLength_ - static_cast<uint64_t>(offset);
    std::string *fields[] = {&result.first, &result.second, &result.third};
    std::size_t at = 0;
    for (std::string *field : fields) {
        const std::size_t fieldStart = at;
        while (at < available && start[at] != ',' && start[at] != '\0')
            ++at;
        const std::string_view value(start + fieldStart, at - fieldStart);
        if (value != "*")
            *field = UnicodeUtf8::replacingInvalidUtf8(value);
        if (at == available || start[at] == '\0')
            break; // missing fields stay empty
        ++at;
    }
    return result;
}

// --- Dictionary ---

JapaneseMecabDictionary::JapaneseMecabDictionary(const std::filesystem::path &directory)
    : JapaneseMecabDictionary(loadFiles(directory)) {}

JapaneseMecabDictionary::JapaneseMecabDictionary(Files files)
    : JapaneseMecabDictionary(std::move(files.system), std::move(files.unknown), std::move(files.charData),
                              std::move(files.matrix)) {}

// Each file is read and checked before the next is opened, so the first fault in load order is the one
// reported (a broken char.bin is named even when matrix.bin is missing).
JapaneseMecabDictionary::Files JapaneseMecabDictionary::loadFiles(const std::filesystem::path &directory) {
    Lexicon system(directory / "sys.dic");
    Lexicon unknown(directory / "unk.dic");
    MappedFile charData = MappedFile::open(directory / "char.bin");
    validateCharCategories(charData.bytes());
    MappedFile matrix = MappedFile::open(directory / "matrix.bin");
    return {std::move(system), std::move(unknown), std::move(charData), std::move(matrix)};
}

JapaneseMecabDictionary::JapaneseMecabDictionary(Lexicon system, Lexicon unknown, MappedFile charData,
                                                 MappedFile matrix)
    : system_(std::move(system)), unknown_(std::move(unknown)), charData_(std::move(charData)),
      matrix_(std::move(matrix)) {
    validateCharCategories(charData_.bytes());
    const uint32_t n = readU32(charData_.data());
    categoryNames_.reserve(n);
    for (uint32_t k = 0; k < n; ++k) {
        const char *field = reinterpret_cast<const char *>(charData_.data() + 4 + 32 * uint64_t(k));
        const void *terminator = std::memchr(field, 0, 32);
        const std::size_t length =
            terminator ? static_cast<std::size_t>(static_cast<const char *>(terminator) - field) : 32;
        categoryNames_.push_back(UnicodeUtf8::replacingInvalidUtf8(std::string_view(field, length)));
    }
    charMapOffset_ = 4 + 32 * uint64_t(n);

    validateConnectionMatrix(matrix_.bytes());
    leftSize_ = readU16(matrix_.data());
    rightSize_ = readU16(matrix_.data() + 2);

    for (const Lexicon *lexicon : {&system_, &unknown_})
        if (lexicon->leftSize() != leftSize_ || lexicon->rightSize() != rightSize_)
            throw KokoroAneError::modelNotLoaded(
                "MeCab dictionary contexts " + std::to_string(lexicon->leftSize()) + "\u00D7" +
                std::to_string(lexicon->rightSize()) + " do not match matrix.bin " + std::to_string(leftSize_) +
                "\u00D7" + std::to_string(rightSize_));
}

JapaneseMecabDictionary::CharInfo JapaneseMecabDictionary::charInfo(char32_t scalar) const {
    const uint64_t c = scalar < 0xFFFF ? scalar : 0;
    return {readU32(charData_.data() + charMapOffset_ + 4 * c)};
}

int32_t JapaneseMecabDictionary::matrixCost(uint32_t a, uint32_t b) const {
    const uint16_t raw = readU16(matrix_.data() + 4 + 2 * (uint64_t(a) + uint64_t(leftSize_) * b));
    int16_t cost;
    std::memcpy(&cost, &raw, sizeof cost);
    return cost;
}

} // namespace DuzezorEduzu
