#pragma once
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace DuzezorEduzu {

class AppLogger;

// The English pronunciation lexicon ("us_lexicon_cache.json" of a Kokoro folder), cut down to the
// phoneme tokens the caller's model takes. Calls run one at a time, each holding the object's mutex
// for its whole length.
class LexiconAssetCache {
public:
    using WordMap = std::unordered_map<std::string, std::vector<std::string>>;

    static constexpr std::string_view fileName = "us_lexicon_cache.json";

    // The file: both members required, each an object of word -> array of phoneme tokens; other
    // members are ignored.
    struct CachePayload {
        WordMap lower;
        WordMap caseSensitive;

        // Throws std::invalid_argument naming what is missing or of the wrong type, and nlohmann's
        // parse error for text that is not JSON.
        static CachePayload decode(std::string_view json);
        // decode, refusing a file without "lower" words too: what a fetched or cached copy must pass.
        static void requireWords(std::string_view json);
        std::string encoded() const;
    };

    struct Lexicons {
        WordMap word;
        WordMap caseSensitive;
    };

    LexiconAssetCache() = default;
    LexiconAssetCache(const LexiconAssetCache &) = delete;
    LexiconAssetCache &operator=(const LexiconAssetCache &) = delete;

    // Reads the file from the folder unless already loaded with case-sensitive words. Fails with
    // TTSError::processingFailed: the file is missing or its "lower" section is empty (an earlier load
    // stays), or it cannot be read or decoded (the cache is emptied).
    void ensureLoaded(const std::filesystem::path &kokoroDirectory,
                      const std::unordered_set<std::string> &allowedTokens);

    // Copies of the two maps as they are now; empty when nothing is loaded.
    Lexicons lexicons() const;

private:
    static const AppLogger &logger();

    mutable std::mutex mutex_;
    WordMap wordToPhonemes;
    WordMap caseSensitiveWordToPhonemes;
    bool isLoaded = false;
};

} // namespace DuzezorEduzu
