#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.h"

#include "DuzezorEduzu/Shared/ModelIO/TokenVocabularyJson.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxPunctuation.h"
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxTokenIds.h"
#include "DuzezorEduzu/TTS/Shared/RankedPairMerge.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace DuzezorEduzu {

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path &tokenizerJsonURL) {
    const auto document = nlohmann::ordered_json::parse(TokenVocabularyJson::readWholeFile(tokenizerJsonURL));
    const nlohmann::ordered_json *model = nullptr;
    if (document.is_object()) {
        const auto found = document.find("model");
        if (found != document.end() && found->is_object())
            model = &*found;
    }
    const auto vocabEntry = model ? model->find("vocab") : document.end();
    if (!model || vocabEntry == model->end() || !vocabEntry->is_object())
        throw ChatterboxError::malformedAsset("tokenizer json missing model.vocab");
    for (const auto &[token, value] : vocabEntry->items()) {
        const auto id = tokenIdOf(value);
        if (!id)
            throw ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" + token +
                                                  "'");
        vocab_[token] = *id;
        vocabInFileOrder_.emplace_back(token, *id);
    }

    const auto added = document.find("added_tokens");
    if (added != document.end() && added->is_array() &&
        std::all_of(added->begin(), added->end(), [](const auto &element) { return element.is_object(); })) {
        std::vector<std::pair<std::string, int64_t>> tokens;
        for (const auto &element : *added) {
            const auto content = element.find("content");
            const auto idValue = element.find("id");
            // A plain id and a flag: g++ reads a checked optional here as maybe-uninitialised.
            int64_t id = 0;
            bool hasId = false;
            if (idValue != element.end())
                if (const std::optional<int64_t> parsed = tokenIdOf(*idValue)) {
                    id = *parsed;
                    hasId = true;
                }
            if (content == element.end() || !content->is_string() || !hasId)
                throw ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry");
            tokens.emplace_back(content->get<std::string>(), id);
        }
        addedTokens_ = ChatterboxAddedTokens(std::move(tokens));
    }

    const auto merges = model->find("merges");
    if (merges != model->end() && merges->is_array()) {
        int64_t position = 0;
        for (const auto &element : *merges) {
            if (element.is_string())
                mergeRank_[element.get<std::string>()] = position;
            else if (element.is_array() && element.size() == 2 && element[0].is_string() &&
                     element[1].is_string())
                mergeRank_[element[0].get<std::string>() + " " + element[1].get<std::string>()] = position;
            ++position;
        }
    }

    const auto unknown = vocab_.find("[UNK]");
    unkId_ = unknown == vocab_.end() ? 1 : unknown->second;
    splitRegex_ = platform::text::UnicodeText::Regex(u"[\\w]+|[^\\w\\s]+");
}

void ChatterboxTokenizer::validate(int64_t embeddingRows) const {
    requireUsableTokenIds(vocabInFileOrder_, addedTokens_, embeddingRows, "tokenizer ");
    if (unkId_ < 0 || unkId_ >= embeddingRows)
        throw ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(unkId_) +
                                              " out of range");
}

std::vector<int64_t> ChatterboxTokenizer::encode(std::string_view text, std::string_view languageId) const {
    const std::string normalized = UnicodeUtf8::nfkd(UnicodeUtf8::lowercased(text));
    std::vector<int64_t> ids;
    for (const Segment &segment : splitAddedTokens(markedParts(normalized, languageId))) {
        if (segment.isAdded) {
            ids.push_back(segment.id);
            continue;
        }
        for (const std::string &piece : preTokenize(segment.text)) {
            const auto pieceIds = bpe(piece);
            ids.insert(ids.end(), pieceIds.begin(), pieceIds.end());
        }
    }
    return ids;
}

std::vector<ChatterboxTokenizer::Part> ChatterboxTokenizer::markedParts(std::string_view normalized,
                                                                        std::string_view languageId) {
    std::vector<Part> parts;
    parts.push_back("[" + UnicodeUtf8::lowercased(languageId) + "]");
    // Each space becomes the marker; the user's text between spaces stays a part of its own.
    std::size_t start = 0;
    for (std::size_t space = normalized.find(' '); space != std::string_view::npos;
         space = normalized.find(' ', start)) {
        if (space > start)
            parts.emplace_back(normalized.substr(start, space - start));
        parts.emplace_back(spaceMarker);
        start = space + 1;
    }
    if (start < normalized.size())
        parts.emplace_back(normalized.substr(start));
    return parts;
}

std::vector<ChatterboxTokenizer::Segment> ChatterboxTokenizer::splitAddedTokens(const std::vector<Part> &parts) const {
    // Added tokens are cut out only where a "[" starts them. An inserted marker is cut where it was
    // inserted: a combining mark after it would otherwise join its "]" into one character that no
    // token matches, and the marker would be spelled out as unknown symbols.
    std::vector<Segment> segments;
    for (const Part &part : parts)
        addedTokens_.appendSplit(segments, part, "[");
    return segments;
}

std::vector<std::string> ChatterboxTokenizer::preTokenize(std::string_view text) const {
    namespace UnicodeText = platform::text::UnicodeText;
    const icu::UnicodeString wide = UnicodeText::fromUtf8(text);
    std::vector<std::string> pieces;
    for (const auto &[start, end] : splitRegex_.matches(wide))
        pieces.push_back(UnicodeText::toUtf8(wide.tempSubStringBetween(start, end)));
    return pieces;
}

std::vector<int64_t> ChatterboxTokenizer::bpe(std::string_view piece) const {
    std::vector<std::string> symbols;
    UnicodeUtf8::forEachScalar(piece, [&](char32_t scalar) {
        std::string symbol;
        UnicodeUtf8::appendScalar(symbol, scalar);
        symbols.push_back(std::move(symbol));
    });
    std::vector<int64_t> ids;
    for (const std::string &symbol : mergeByRank(std::move(symbols), mergeRank_)) {
        const auto found = vocab_.find(symbol);
        ids.push_back(found == vocab_.end() ? unkId_ : found->second);
    }
    return ids;
}

std::string ChatterboxTokenizer::puncNorm(std::string_view text) {
    using namespace ChatterboxPunctuation;
    if (text.empty())
        return std::string(emptyTextPrompt);
    std::string result = cleanedUp(text, {{"...", ", "},
                                          {"\u2026", ", "},
                                          {":", ","},
                                          {" - ", ", "},
                                          {";", ", "},
                                          {"\u2014", "-"},
                                          {"\u2013", "-"},
                                          {" ,", ","},
                                          {"\u201C", "\""},
                                          {"\u201D", "\""},
                                          {"\u2018", "'"},
                                          {"\u2019", "'"}});
    if (result.empty())
        return ".";
    if (!endsWithOneOf(result, {".", "!", "?", "-", ",", "\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"}))
        result += ".";
    return result;
}

} // namespace DuzezorEduzu
