#include "DuzezorEduzu/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/NeuTts/Tokenizer/NeuTtsTokenizerFile.h"
#include "DuzezorEduzu/TTS/Shared/ByteLevelCharacters.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <unicode/regex.h>
#include <unicode/utypes.h>

namespace DuzezorEduzu {

namespace {

std::shared_ptr<const icu::RegexPattern> neuTtsCompiledSplit(const icu::UnicodeString &pattern) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError where{};
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(pattern, 0, where, status));
    if (U_FAILURE(status) || !compiled)
        throw std::invalid_argument(std::string("Split pattern does not compile: ") + u_errorName(status) +
                                    " at offset " + std::to_string(where.offset));
    return std::shared_ptr<const icu::RegexPattern>(std::move(compiled));
}

} // namespace

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path &tokenizerJsonURL) {
    NeuTtsTokenizerFile file = NeuTtsTokenizerFile::read(readFileContents(tokenizerJsonURL));
    if (!file.rootIsObject)
        throw TokenizerError::malformedTokenizerJson("root is not an object");
    if (!file.hasVocab)
        throw TokenizerError::malformedTokenizerJson("missing model.vocab");
    if (!file.hasMerges)
        throw TokenizerError::malformedTokenizerJson("missing model.merges");
    vocab_ = std::move(file.vocab);
    mergeRank_ = std::move(file.mergeRank);
    addedTokens_ = std::move(file.addedTokens);
    splitPattern_ = neuTtsCompiledSplit(
        file.splitPattern ? platform::text::UnicodeText::fromUtf8(*file.splitPattern)
                          : icu::UnicodeString(defaultSplitPattern.data(),
                                               static_cast<int32_t>(defaultSplitPattern.size())));
    byteChars_ = ByteLevelCharacters::bytesToUnicode();

    for (const auto *table : {&vocab_, &addedTokens_})
        for (const auto &entry : *table)
            if (entry.second >= idCount_)
                idCount_ = entry.second == INT64_MAX ? INT64_MAX : entry.second + 1;
    merge_ = ByteLevelPairMerge(mergeRank_, vocab_);
}

std::vector<int64_t> NeuTtsBpeTokenizer::encode(std::string_view text) const {
    namespace UnicodeText = platform::text::UnicodeText;
    std::vector<int64_t> ids;
    const icu::UnicodeString wide = UnicodeText::fromUtf8(text);
    std::string piece;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::RegexMatcher> matcher(splitPattern_->matcher(wide, status));
    if (U_SUCCESS(status))
        matcher->setTimeLimit(splitStepLimit, status);
    // The step limit bounds the work, so the backtracking stack need not be bounded as well: under ICU's
    // default a long run of blanks overflows it.
    if (U_SUCCESS(status))
        matcher->setStackLimit(0, status);
    int32_t searchedFrom = 0;
    while (U_SUCCESS(status) && matcher->find(status)) {
        const int32_t start = matcher->start(status), end = matcher->end(status);
        if (U_FAILURE(status))
            break;
        // ICU counts the steps from the last reset, not per match: without one, every long text runs out.
        // An empty match moves the next search on by one character, as find() itself would.
        searchedFrom = end > start || end >= wide.length() ? end : wide.moveIndex32(end, 1);
        if (end == start && end >= wide.length())
            break;
        matcher->reset(searchedFrom, status);
        piece.clear();
        wide.tempSubStringBetween(start, end).toUTF8String(piece);
        // No unknown-token id: a symbol the vocabulary lacks is left out.
        merge_.encodePiece(piece, ids);
    }
    // A match that runs out of steps ends the search: the rest of the text would be lost, so the whole
    // encoding fails, naming the place in the text the pattern could not get past.
    if (U_FAILURE(status))
        throw std::length_error("Text cannot be split into tokens: the split pattern needs more than " +
                                std::to_string(splitStepLimit) +
                                " steps for a piece at or after UTF-16 offset " +
                                std::to_string(searchedFrom) + " (" + u_errorName(status) +
                                "); split the text into shorter pieces");
    return ids;
}

} // namespace DuzezorEduzu
