#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace DuzezorEduzu {

// Phoneme strings to the text encoder's ids, from the model folder's tokens.txt ("token<TAB>id" per
// line). Every Unicode scalar of a phoneme string is one token.
class LuxTtsTokenizer {
public:
    // Throws LuxTtsError::tokenizerFailed for an unreadable file, a malformed or duplicate line, or a
    // table without the pad token "_".
    explicit LuxTtsTokenizer(const std::filesystem::path &tokensFileURL);

    // Out-of-vocabulary scalars are skipped and named in one warning per call.
    std::vector<int> tokenIds(std::string_view phonemes) const;
    // Whole texts looked up; unknown ones are dropped silently.
    std::vector<int> tokenIds(const std::vector<std::string> &tokens) const;

    int padId() const { return padId_; }
    int vocabSize() const { return static_cast<int>(tokenToId_.size()); }
    const std::unordered_map<std::string, int> &tokenToId() const { return tokenToId_; }

private:
    std::unordered_map<std::string, int> tokenToId_;
    int padId_ = 0;
};

} // namespace DuzezorEduzu
