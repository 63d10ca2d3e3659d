#pragma once
#include "DuzezorEduzu/Shared/Files/MappedFile.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace DuzezorEduzu {

// A compiled MeCab dictionary (binary format 102) read in place from its four files: "sys.dic",
// "unk.dic", "char.bin" and "matrix.bin". Each file is validated whole at load; lookups never throw
// and every index taken from a file is checked against its section, since the files are downloaded.
class JapaneseMecabDictionary {
public:
    struct Entry {
        int64_t byteLength = 0; // of the matched key
        uint32_t leftID = 0;
        uint32_t rightID = 0;
        int32_t cost = 0;
        uint32_t featureOffset = 0;
    };

    // The first three fields of a feature string; "*" and missing fields are empty.
    struct Feature {
        std::string first;
        std::string second;
        std::string third;
    };

    // One key of a prefix search: its encoded records and its length in bytes.
    struct PrefixMatch {
        uint32_t value = 0;
        std::size_t length = 0;
    };

    // The character-information word of "char.bin".
    struct CharInfo {
        uint32_t word = 0;

        uint32_t categorySet() const { return word & 0x3FFFF; }
        uint32_t defaultCategory() const { return (word >> 18) & 0xFF; }
        uint32_t length() const { return (word >> 26) & 0xF; }
        bool group() const { return (word >> 30) & 1; }
        bool invoke() const { return (word >> 31) & 1; }
    };

    class Lexicon {
    public:
        // Maps and validates the file under its file name. Throws the file-reading error or
        // KokoroAneError::modelNotLoaded.
        explicit Lexicon(const std::filesystem::path &url);
        Lexicon(MappedFile data, const std::string &name);

        std::vector<PrefixMatch> commonPrefixSearch(std::string_view bytes, std::size_t from) const;
        std::vector<Entry> entries(std::string_view bytes, std::size_t from) const;
        std::vector<Entry> entries(std::span<const PrefixMatch> matches) const;
        // The same, appended to a caller's vectors: a lattice looks up every start of a text and
        // reuses them.
        void appendPrefixMatches(std::string_view bytes, std::size_t from, std::vector<PrefixMatch> &out) const;
        void appendEntries(std::span<const PrefixMatch> matches, std::vector<Entry> &out) const;
        std::vector<Entry> entriesForExactKey(std::string_view key) const;
        Feature feature(int64_t offset) const;

        uint32_t leftSize() const { return leftSize_; }
        uint32_t rightSize() const { return rightSize_; }
        uint64_t tokenCount() const { return tokenCount_; }

    private:
        int32_t unitBase(uint64_t index) const;
        uint32_t unitCheck(uint64_t index) const;

        MappedFile data_;
        uint64_t dartsOffset_ = 72;
        uint64_t dartsUnits_ = 0;
        uint64_t tokensOffset_ = 0;
        uint64_t tokenCount_ = 0;
        uint64_t featuresOffset_ = 0;
        uint64_t featuresLength_ = 0;
        uint32_t leftSize_ = 0;
        uint32_t rightSize_ = 0;
    };

    explicit JapaneseMecabDictionary(const std::filesystem::path &directory);
    // The four files already read or mapped, in the order of the load (sys, unk, char, matrix).
    JapaneseMecabDictionary(Lexicon system, Lexicon unknown, MappedFile charData, MappedFile matrix);

    const Lexicon &system() const { return system_; }
    const Lexicon &unknown() const { return unknown_; }
    const std::vector<std::string> &categoryNames() const { return categoryNames_; }
    uint32_t leftSize() const { return leftSize_; }
    uint32_t rightSize() const { return rightSize_; }

    // Code points from U+FFFF up have no entry of their own and read that of U+0000.
    CharInfo charInfo(char32_t scalar) const;
    // The matrix value for right id a followed by left id b; call only with a < leftSize, b < rightSize.
    int32_t matrixCost(uint32_t a, uint32_t b) const;

    // Validates a cached asset by its name: the two lexicons, "char.bin" and "matrix.bin" by their
    // formats, any other file only for being non-empty. Throws the read error or modelNotLoaded.
    static void validateAsset(const std::string &name, const std::filesystem::path &at);

    static void validateLexicon(std::span<const uint8_t> bytes, const std::string &name);
    static void validateCharCategories(std::span<const uint8_t> bytes);
    static void validateConnectionMatrix(std::span<const uint8_t> bytes);

private:
    struct Files {
        Lexicon system;
        Lexicon unknown;
        MappedFile charData;
        MappedFile matrix;
    };
    static Files loadFiles(const std::filesystem::path &directory);
    explicit JapaneseMecabDictionary(Files files);

    Lexicon system_;
    Lexicon unknown_;
    MappedFile charData_;
    std::vector<std::string> categoryNames_;
    uint64_t charMapOffset_ = 0;
    MappedFile matrix_;
    uint32_t leftSize_ = 0;
    uint32_t rightSize_ = 0;
};

} // namespace DuzezorEduzu
