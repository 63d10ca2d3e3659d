#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.h"

#include "DuzezorEduzu/Shared/ModelIO/TokenVocabularyJson.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxPunctuation.h"
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxTokenIds.h"

#include <nlohmann/json.hpp>

namespace DuzezorEduzu {

namespace {

using NanoTokenizerJson = nlohmann::ordered_json;

} // namespace

// A token file: a JSON object of token text to integer id, in file order (equal-length added tokens
// keep that order).
std::vector<std::pair<std::string, int64_t>> ChatterboxNanoTokenizer::readTokenFile(const std::filesystem::path &url) {
    const std::string name = url.filename().string();
    const auto document = NanoTokenizerJson::parse(TokenVocabularyJson::readWholeFile(url));
    if (!document.is_object())
        throw ChatterboxError::malformedAsset(name + ": not an object");
    std::vector<std::pair<std::string, int64_t>> entries;
    for (const auto &[token, value] : document.items()) {
        const auto id = tokenIdOf(value);
        if (!id)
            throw ChatterboxError::malformedAsset(name + ": non-integer id for '" + token + "'");
        entries.emplace_back(token, *id);
    }
    return entries;
}

std::unordered_map<std::string, int64_t> ChatterboxNanoTokenizer::readMerges(const std::filesystem::path &url) {
    const std::string merges = TokenVocabularyJson::readWholeFile(url);
    std::unordered_map<std::string, int64_t> ranks;
    int64_t rank = 0;
    for (std::size_t start = 0; start <= merges.size();) {
        std::size_t end = merges.find('\n', start);
        if (end == std::string::npos)
            end = merges.size();
        const std::string_view line(merges.data() + start, end - start);
        if (!line.empty() && line.front() != '#')
            ranks[std::string(line)] = rank++;
        start = end + 1;
    }
    return ranks;
}

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path &vocabURL,
                                                 const std::filesystem::path &mergesURL,
                                                 const std::filesystem::path &addedTokensURL) {
    vocabInFileOrder_ = readTokenFile(vocabURL);
    for (const auto &[token, id] : vocabInFileOrder_)
        vocab_[token] = id;
    mergeRank_ = readMerges(mergesURL);
    merge_ = ByteLevelPairMerge(mergeRank_, vocab_);
    addedTokens_ = ChatterboxAddedTokens(readTokenFile(addedTokensURL));
}

std::vector<int64_t> ChatterboxNanoTokenizer::encode(std::string_view text) const {
    namespace UnicodeText = platform::text::UnicodeText;
    std::vector<int64_t> ids;
    for (const Segment &segment : splitAddedTokens(text)) {
        if (segment.isAdded) {
            ids.push_back(segment.id);
            continue;
        }
        const icu::UnicodeString wide = UnicodeText::fromUtf8(segment.text);
        for (const auto &[start, end] : preTokenizer_.pieces(wide)) {
            merge_.encodePiece(UnicodeText::toUtf8(wide.tempSubStringBetween(start, end)), ids);
        }
    }
    return ids;
}

void ChatterboxNanoTokenizer::validate(int64_t embeddingRows) const {
    requireUsableTokenIds(vocabInFileOrder_, addedTokens_, embeddingRows, "");
}

std::vector<ChatterboxNanoTokenizer::Segment>
ChatterboxNanoTokenizer::splitAddedTokens(std::string_view text) const {
    return addedTokens_.split(text);
}

std::string ChatterboxNanoTokenizer::puncNorm(std::string_view text) {
    using namespace ChatterboxPunctuation;
    if (text.empty())
        return std::string(emptyTextPrompt);
    std::string result = cleanedUp(text, {{"\u2026", ", "},
                                          {":", ","},
                                          {"\u2014", "-"},
                                          {"\u2013", "-"},
                                          {" ,", ","},
                                          {"\u201C", "\""},
                                          {"\u201D", "\""},
                                          {"\u2018", "'"},
                                          {"\u2019", "'"}});
    if (!result.empty() && !endsWithOneOf(result, {".", "!", "?", "-", ","}))
        result += ".";
    return result;
}

} // namespace DuzezorEduzu
