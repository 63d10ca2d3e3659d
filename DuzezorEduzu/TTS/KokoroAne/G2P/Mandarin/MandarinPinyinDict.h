#pragma once
#include "DuzezorEduzu/Shared/Text/CanonicalStringMap.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

// The two pronunciation dictionaries of the Mandarin front end: phrases of Han characters to their
// pinyin syllables, and single characters (by code point) to their readings, the default first.
// Immutable once built; copies share the maps.
class MandarinPinyinDict {
public:
    using Phrases = CanonicalStringMap<std::vector<std::string>>;
    using Singles = std::unordered_map<uint32_t, std::vector<std::string>>;

    class LoadError : public std::runtime_error {
    public:
        enum class Case { truncated };

        // `name` says which part of which file was cut short or ill-formed.
        static LoadError truncated(std::string name);

        Case errorCase() const noexcept { return Case::truncated; }
        const std::string &name() const noexcept { return name_; }

    private:
        explicit LoadError(std::string name);
        std::string name_;
    };

    MandarinPinyinDict();
    MandarinPinyinDict(Phrases phrases, Singles singles);

    // The singles file is read and parsed before the phrases file is opened. Read failures pass
    // through as std::filesystem::filesystem_error; parse failures are LoadError.
    static MandarinPinyinDict load(const std::filesystem::path &singlesURL,
                                   const std::filesystem::path &phrasesURL);
    // All or nothing; a later record replaces an earlier one with the same key.
    static Singles parseSingles(std::span<const uint8_t> data);
    static Phrases parsePhrases(std::span<const uint8_t> data);

    const Phrases &phrases() const { return storage_->phrases; }
    const Singles &singles() const { return storage_->singles; }
    // Characters of the longest phrase key, at least 1.
    std::size_t maxPhraseCharCount() const { return storage_->maxPhraseCharCount; }

private:
    struct Storage {
        Phrases phrases;
        Singles singles;
        std::size_t maxPhraseCharCount = 1;
    };
    std::shared_ptr<const Storage> storage_;
};

} // namespace DuzezorEduzu
