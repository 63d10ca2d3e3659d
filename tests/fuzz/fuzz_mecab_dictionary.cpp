// The input supplies the sections of a MeCab lexicon (double array, token records, features) under a
// consistent header, so the lookups and the tokenizer walk hostile tries, record values and feature
// offsets; AddressSanitizer checks that nothing is read outside the file's bytes. The raw input also
// goes through every validator.
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseMecabDictionary.h"
#include "DuzezorEduzu/TTS/KokoroAne/G2P/Japanese/JapaneseTokenizer.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "tests/fuzz/FuzzScratchFolder.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

using DuzezorEduzu::JapaneseMecabDictionary;
using DuzezorEduzu::JapaneseTokenizer;
using DuzezorEduzu::KokoroAneError;
using DuzezorEduzu::MappedFile;

namespace {

void putLittleEndian32(std::string &out, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Categories with group, length and invoke flags varying by code point, default categories beyond
// the name list included.
const std::string &fuzzCharBin() {
    static const std::string bytes = [] {
        const char *names[] = {"DEFAULT", "SPACE", "ALPHA", "SYMBOL", "NUMERIC", "KANJI", "HIRAGANA", "KATAKANA"};
        std::string out(4 + 32 * 8 + 4 * 65535, '\0');
        putLittleEndian32(out, 0, 8);
        for (int k = 0; k < 8; ++k)
            std::memcpy(out.data() + 4 + 32 * k, names[k], std::strlen(names[k]));
        for (uint32_t c = 0; c < 65535; ++c) {
            const uint32_t category = (c * 2654435761u >> 7) % 24; // some past the 8 names and the 18 bits
            const uint32_t info = (0x3FFFFu & (c * 40503u)) | category << 18 | (c % 5) << 26 | (c % 3 == 0) << 30 |
                                  uint32_t(c % 4 == 0) << 31;
            putLittleEndian32(out, 4 + 32 * 8 + 4 * c, info);
        }
        return out;
    }();
    return bytes;
}

std::string fuzzMatrix(uint16_t size) {
    std::string out(4 + 2 * std::size_t(size) * size, '\0');
    out[0] = static_cast<char>(size);
    out[2] = static_cast<char>(size);
    for (std::size_t i = 4; i < out.size(); ++i)
        out[i] = static_cast<char>(i * 37);
    return out;
}

// A lexicon whose header matches the sections taken from the input.
std::string fuzzLexicon(const uint8_t *data, std::size_t size, uint16_t contexts) {
    if (size < 4)
        return {};
    const std::size_t body = size - 4;
    const std::size_t units = std::min<std::size_t>(data[0] | data[1] << 8, body / 8) | 1;
    const std::size_t d = units * 8;
    const std::size_t records = std::min<std::size_t>(data[2], body > d ? (body - d) / 16 : 0) | 1;
    const std::size_t t = records * 16;
    std::string sections(reinterpret_cast<const char *>(data + 4), body);
    sections.resize(std::max(sections.size(), d + t + 1), '\x7f');
    const std::size_t f = sections.size() - d - t;
    std::string out(72, '\0');
    putLittleEndian32(out, 4, 102);
    putLittleEndian32(out, 12, static_cast<uint32_t>(records));
    putLittleEndian32(out, 16, contexts);
    putLittleEndian32(out, 20, contexts);
    putLittleEndian32(out, 24, static_cast<uint32_t>(d));
    putLittleEndian32(out, 28, static_cast<uint32_t>(t));
    putLittleEndian32(out, 32, static_cast<uint32_t>(f));
    return out + sections;
}

void validateRaw(const uint8_t *data, std::size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    try {
        JapaneseMecabDictionary::validateLexicon(bytes, "sys.dic");
    } catch (const KokoroAneError &) {
    }
    try {
        JapaneseMecabDictionary::validateCharCategories(bytes);
    } catch (const KokoroAneError &) {
    }
    try {
        JapaneseMecabDictionary::validateConnectionMatrix(bytes);
    } catch (const KokoroAneError &) {
    }
    static const harkener_fuzz::ScratchFolder scratch("fuzz-mecab");
    const std::filesystem::path path =
        scratch.write("input.bin", std::string_view(reinterpret_cast<const char *>(data), size));
    // One asset name per input keeps the file round trip to one read.
    const char *names[] = {"sys.dic", "unk.dic", "char.bin", "matrix.bin", "ja_words.txt"};
    try {
        JapaneseMecabDictionary::validateAsset(names[size % 5], path);
    } catch (const KokoroAneError &) {
    }
    scratch.remove("input.bin");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
    validateRaw(data, size);
    if (size < 4)
        return 0;
    const uint16_t contexts = static_cast<uint16_t>(data[3] % 4 + 1);
    const std::string lexicon = fuzzLexicon(data, size, contexts);
    try {
        auto dictionary = std::make_shared<const JapaneseMecabDictionary>(
            JapaneseMecabDictionary::Lexicon(MappedFile::fromBytes(lexicon), "sys.dic"),
            JapaneseMecabDictionary::Lexicon(MappedFile::fromBytes(lexicon), "unk.dic"),
            MappedFile::fromBytes(fuzzCharBin()), MappedFile::fromBytes(fuzzMatrix(contexts)));
        // The input read as text, for prefix searches from every start and for the tokenizer.
        const std::string_view text(reinterpret_cast<const char *>(data), std::min<std::size_t>(size, 256));
        const auto &system = dictionary->system();
        for (std::size_t from = 0; from <= text.size(); ++from)
            for (const auto &entry : system.entries(text, from))
                (void)system.feature(entry.featureOffset);
        for (const std::string &name : dictionary->categoryNames())
            (void)dictionary->unknown().entriesForExactKey(name);
        for (std::size_t i = 0; i + 4 <= std::min<std::size_t>(size, 64); i += 4) {
            int32_t offset;
            std::memcpy(&offset, data + i, 4);
            (void)system.feature(offset);
        }
        volatile std::size_t sink = 0;
        for (const auto &word : JapaneseTokenizer(dictionary).tokenize(text))
            sink = sink + word.surface.size() + word.pron.size() + word.kana.size();
    } catch (const KokoroAneError &) {
    }
    return 0;
}
