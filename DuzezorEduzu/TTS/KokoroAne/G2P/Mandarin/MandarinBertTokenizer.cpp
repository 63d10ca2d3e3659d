#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinBertTokenizer.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace DuzezorEduzu {

MandarinBertTokenizer::LoadError::LoadError(std::string token)
    : std::runtime_error("BERT vocab is missing required special token '" + token + "'"),
      token_(std::move(token)) {}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::missingSpecialToken(std::string token) {
    return LoadError(std::move(token));
}

MandarinBertTokenizer::MandarinBertTokenizer(std::unordered_map<std::string, int32_t> vocabulary)
    : vocab(std::move(vocabulary)) {
    const std::pair<const char *, int32_t *> specials[] = {
        {"[CLS]", &clsId}, {"[SEP]", &sepId}, {"[PAD]", &padId}, {"[UNK]", &unkId}};
    for (const auto &[token, id] : specials) {
        const auto found = vocab.find(token);
        if (found == vocab.end())
            throw LoadError::missingSpecialToken(token);
        *id = found->second;
    }
}

std::unordered_map<std::string, int32_t> MandarinBertTokenizer::parseVocabulary(std::string_view text) {
    std::unordered_map<std::string, int32_t> vocabulary;
    std::size_t start = 0;
    int64_t line = 0;
    // The empty text after a final line feed is no entry.
    while (start < text.size() && line <= std::numeric_limits<int32_t>::max()) {
        std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view token = text.substr(start, end - start);
        if (!token.empty() && token.back() == '\r')
            token.remove_suffix(1);
        vocabulary.insert_or_assign(std::string(token), static_cast<int32_t>(line));
        ++line;
        start = next;
    }
    return vocabulary;
}

MandarinBertTokenizer MandarinBertTokenizer::load(const std::filesystem::path &vocabURL) {
    return MandarinBertTokenizer(parseVocabulary(readUtf8FileContents(vocabURL)));
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(std::span<const std::string_view> chars,
                                                             std::size_t maxLength) const {
    // The ids are padded to maxLength: near SIZE_MAX that would reserve past what a vector holds.
    platform::sys::NumberCheck("MandarinBertTokenizer.encode").atMost(maxLength, std::size_t{1} << 16, "maxLength");
    Encoded encoded;
    const std::size_t length = std::max<std::size_t>(maxLength, 2);
    const std::size_t kept = std::min(chars.size(), length - 2);
    encoded.inputIds.reserve(length);
    encoded.tokenPositionForChar.reserve(kept);
    encoded.inputIds.push_back(clsId);
    for (std::size_t i = 0; i < kept; ++i) {
        encoded.tokenPositionForChar.push_back(encoded.inputIds.size());
        const auto found = vocab.find(std::string(chars[i]));
        encoded.inputIds.push_back(found == vocab.end() ? unkId : found->second);
    }
    encoded.inputIds.push_back(sepId);
    encoded.attentionMask.assign(encoded.inputIds.size(), 1);
    encoded.inputIds.resize(length, padId);
    encoded.attentionMask.resize(length, 0);
    encoded.tokenTypeIds.assign(length, 0);
    return encoded;
}

} // namespace DuzezorEduzu
