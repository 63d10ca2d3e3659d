#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualTokenizer.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"

#include <string>
#include <utility>
#include <vector>

namespace DuzezorEduzu {

NemotronMultilingualTokenizer::NemotronMultilingualTokenizer(const std::filesystem::path &vocabPath,
                                                             std::set<std::int64_t> langTagTokenIds)
    : base_(vocabPath), langTagTokenIds_(std::move(langTagTokenIds)) {
    // A tag the tokenizer writes as the start of a word would take a word out of every transcript.
    for (const std::int64_t id : langTagTokenIds_)
        if (const auto piece = base_.piece(id); piece && piece->rfind("\xE2\x96\x81", 0) == 0)
            throw ASRError::processingFailed("metadata.json: lang_tag_token_ids holds " + std::to_string(id) +
                                             ", the word piece \"" + *piece + "\" of the tokenizer");
}

template <typename Id>
NemotronMultilingualDecoded NemotronMultilingualTokenizer::decodeIds(std::span<const Id> ids) const {
    std::vector<std::int64_t> kept;
    kept.reserve(ids.size());
    std::optional<std::string> language;
    for (const Id id : ids) {
        if (!langTagTokenIds_.contains(id)) {
            kept.push_back(id);
            continue;
        }
        // A tag without a piece detects nothing, so a later tag still may.
        if (!language)
            if (const auto piece = base_.piece(id))
                language = stripAngleBrackets(*piece);
    }
    const std::string joined = base_.decode(std::span<const std::int64_t>(kept));
    std::string text;
    text.reserve(joined.size());
    for (const char c : joined)
        if (c != ' ' || text.empty() || text.back() != ' ')
            text.push_back(c);
    return {std::move(text), std::move(language)};
}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(std::span<const int> ids) const {
    return decodeIds(ids);
}

NemotronMultilingualDecoded NemotronMultilingualTokenizer::decode(std::span<const std::int64_t> ids) const {
    return decodeIds(ids);
}

std::optional<std::int64_t> NemotronMultilingualTokenizer::langTagTokenId(const std::string &language) const {
    const std::string tag = "<" + language + ">";
    for (const std::int64_t id : langTagTokenIds_)
        if (base_.piece(id) == tag)
            return id;
    return std::nullopt;
}

std::string NemotronMultilingualTokenizer::stripAngleBrackets(const std::string &text) {
    if (text.size() > 1 && text.front() == '<' && text.back() == '>')
        return text.substr(1, text.size() - 2);
    return text;
}

} // namespace DuzezorEduzu
