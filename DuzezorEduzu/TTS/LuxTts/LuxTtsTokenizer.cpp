#include "DuzezorEduzu/TTS/LuxTts/LuxTtsTokenizer.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "DuzezorEduzu/Shared/Text/UnicodeUtf8.h"
#include "DuzezorEduzu/TTS/LuxTts/LuxTtsError.h"

#include <cstdint>
#include <limits>
#include <set>

namespace DuzezorEduzu {

namespace {

const AppLogger &luxTtsTokenizerLogger() {
    static const AppLogger logger("LuxTtsTokenizer");
    return logger;
}

} // namespace

LuxTtsTokenizer::LuxTtsTokenizer(const std::filesystem::path &tokensFileURL) {
    std::string text;
    try {
        text = readUtf8FileContents(tokensFileURL);
    } catch (const std::filesystem::filesystem_error &error) {
        throw LuxTtsError::tokenizerFailed("cannot read " + tokensFileURL.string() + ": " +
                                           error.code().message());
    }
    std::size_t begin = 0;
    while (begin <= text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + begin, end - begin);
        begin = end + 1;
        if (line.empty())
            continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos)
            throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        const auto id = StringUtils::parseSignedDecimal(line.substr(tab + 1));
        // The ids go into 32-bit model inputs; a wider one cannot be a real id.
        if (!id || *id < std::numeric_limits<std::int32_t>::min() || *id > std::numeric_limits<std::int32_t>::max())
            throw LuxTtsError::tokenizerFailed("malformed tokens.txt line: " + std::string(line));
        std::string token(line.substr(0, tab));
        if (tokenToId_.contains(token))
            throw LuxTtsError::tokenizerFailed("duplicate token: " + token);
        tokenToId_.emplace(std::move(token), static_cast<int>(*id));
    }
    const auto pad = tokenToId_.find("_");
    if (pad == tokenToId_.end())
        throw LuxTtsError::tokenizerFailed("tokens.txt has no pad token '_'");
    padId_ = pad->second;
}

std::vector<int> LuxTtsTokenizer::tokenIds(std::string_view phonemes) const {
    std::vector<int> ids;
    std::set<std::string> unknown;
    std::string scalar;
    UnicodeUtf8::forEachScalar(phonemes, [&](char32_t c) {
        scalar.clear();
        UnicodeUtf8::appendScalar(scalar, c);
        if (const auto found = tokenToId_.find(scalar); found != tokenToId_.end())
            ids.push_back(found->second);
        else
            unknown.insert(scalar);
    });
    if (!unknown.empty()) {
        std::string list;
        for (const auto &token : unknown) {
            if (!list.empty())
                list += ' ';
            list += token;
        }
        luxTtsTokenizerLogger().warning("Skipped OOV phoneme tokens: " + list);
    }
    return ids;
}

std::vector<int> LuxTtsTokenizer::tokenIds(const std::vector<std::string> &tokens) const {
    std::vector<int> ids;
    ids.reserve(tokens.size());
    for (const auto &token : tokens)
        if (const auto found = tokenToId_.find(token); found != tokenToId_.end())
            ids.push_back(found->second);
    return ids;
}

} // namespace DuzezorEduzu
