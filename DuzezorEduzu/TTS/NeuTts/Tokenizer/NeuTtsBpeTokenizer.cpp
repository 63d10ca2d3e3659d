#include "DuzezorEduzu/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxTokenIds.h"
#include "DuzezorEduzu/TTS/Shared/ByteLevelCharacters.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <unicode/regex.h>
#include <unicode/utypes.h>

namespace DuzezorEduzu {

namespace {

// Not the ordered form: its objects find keys by a linear search, far too slow for a large vocabulary.
using NeuTtsJson = nlohmann::json;

bool neuTtsIsArrayOfObjects(const NeuTtsJson &value) {
    return value.is_array() &&
           std::all_of(value.begin(), value.end(), [](const NeuTtsJson &item) { return item.is_object(); });
}

// The "Regex" of a "Split" pre-tokenizer.
std::optional<std::string> neuTtsPatternOf(const NeuTtsJson &preTokenizer) {
    const auto type = preTokenizer.find("type");
    if (type == preTokenizer.end() || !type->is_string() || type->get_ref<const std::string &>() != "Split")
        return std::nullopt;
    const auto pattern = preTokenizer.find("pattern");
    if (pattern == preTokenizer.end() || !pattern->is_object())
        return std::nullopt;
    const auto regex = pattern->find("Regex");
    if (regex == pattern->end() || !regex->is_string())
        return std::nullopt;
    return regex->get<std::string>();
}

// The pre-tokenizer itself, else the first member of its sequence that gives a pattern.
std::optional<std::string> neuTtsExtractSplitPattern(const NeuTtsJson &root) {
    const auto preTokenizer = root.find("pre_tokenizer");
    if (preTokenizer == root.end() || !preTokenizer->is_object())
        return std::nullopt;
    if (auto pattern = neuTtsPatternOf(*preTokenizer))
        return pattern;
    const auto members = preTokenizer->find("pretokenizers");
    if (members == preTokenizer->end() || !neuTtsIsArrayOfObjects(*members))
        return std::nullopt;
    for (const auto &member : *members)
        if (auto pattern = neuTtsPatternOf(member))
            return pattern;
    return std::nullopt;
}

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
    const NeuTtsJson root = NeuTtsJson::parse(readFileContents(tokenizerJsonURL));
    if (!root.is_object())
        throw TokenizerError::malformedTokenizerJson("root is not an object");

    const auto model = root.find("model");
    const auto vocab = model != root.end() && model->is_object() ? model->find("vocab") : root.end();
    if (model == root.end() || !model->is_object() || vocab == model->end() || !vocab->is_object())
        throw TokenizerError::malformedTokenizerJson("missing model.vocab");
    vocab_.reserve(vocab->size());
    for (const auto &[token, value] : vocab->items())
        if (const auto id = tokenIdOf(value))
            vocab_[token] = *id;

    const auto merges = model->find("merges");
    if (merges == model->end() || !merges->is_array())
        throw TokenizerError::malformedTokenizerJson("missing model.merges");
    mergeRank_.reserve(merges->size());
    int64_t position = 0;
    for (const auto &merge : *merges) {
        // Elements of neither form keep their position, so later ranks stay where the file put them.
        if (merge.is_string())
            mergeRank_[merge.get<std::string>()] = position;
        else if (merge.is_array() && merge.size() == 2 && merge[0].is_string() && merge[1].is_string())
            mergeRank_[merge[0].get<std::string>() + " " + merge[1].get<std::string>()] = position;
        ++position;
    }

    const auto added = root.find("added_tokens");
    if (added != root.end() && neuTtsIsArrayOfObjects(*added))
        for (const auto &token : *added) {
            const auto content = token.find("content");
            const auto id = token.find("id");
            if (content == token.end() || !content->is_string() || id == token.end())
                continue;
            if (const auto value = tokenIdOf(*id))
                addedTokens_[content->get<std::string>()] = *value;
        }

    const auto pattern = neuTtsExtractSplitPattern(root);
    splitPattern_ =
        neuTtsCompiledSplit(pattern ? platform::text::UnicodeText::fromUtf8(*pattern)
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
