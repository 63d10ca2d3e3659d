#pragma once
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace DuzezorEduzu {

class ARPAError : public std::runtime_error {
public:
    enum class Case { cannotOpen };

    static ARPAError cannotOpen(const std::filesystem::path &path);

    Case errorCase() const { return case_; }
    const std::filesystem::path &path() const { return path_; }

private:
    ARPAError(Case errorCase, std::filesystem::path path, const std::string &description);

    Case case_;
    std::filesystem::path path_;
};

// A word bigram model read from an ARPA back-off file; values kept as natural logarithms.
struct ARPALanguageModel {
    struct Entry {
        float logProb = 0;
        float backoff = 0;
    };

    std::unordered_map<std::string, Entry> unigrams;
    std::unordered_map<std::string, std::unordered_map<std::string, Entry>> bigrams;

    // ln 10: every value of the file is a base-10 logarithm.
    static const float log10ToNat;
    // A word without a unigram.
    static constexpr float unkLogProb = -23.026f;

    // Reads the "\1-grams:" and "\2-grams:" sections, chunk by chunk, up to "\end\" or the end of the file.
    // Malformed lines (a first field that is not a number, bytes that are not UTF-8) are logged and
    // skipped. Throws ARPAError::cannotOpen when the file cannot be opened for reading.
    static ARPALanguageModel load(const std::filesystem::path &from);

    // The bigram's value when known, else the history's back-off plus the word's unigram.
    float score(const std::string &word, const std::optional<std::string> &prev) const;
};

} // namespace DuzezorEduzu
