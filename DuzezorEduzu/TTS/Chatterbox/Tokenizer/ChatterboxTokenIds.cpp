#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxTokenIds.h"

#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxError.h"

#include <limits>
#include <unordered_map>

namespace DuzezorEduzu {

std::optional<int64_t> tokenIdOf(const nlohmann::ordered_json &value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return std::nullopt;
        return static_cast<int64_t>(u);
    }
    if (value.is_number_integer())
        return value.get<int64_t>();
    return std::nullopt;
}

void requireUsableTokenIds(const std::vector<std::pair<std::string, int64_t>> &vocab,
                           const ChatterboxAddedTokens &addedTokens, int64_t rows, std::string_view prefix) {
    const auto outside = [&](const char *kind, int64_t id, const std::string &token) {
        return ChatterboxError::malformedAsset(std::string(prefix) + kind + " id " + std::to_string(id) +
                                               " for '" + token + "' outside 0..<" + std::to_string(rows));
    };
    for (const auto &[token, id] : vocab)
        if (id < 0 || id >= rows)
            throw outside("vocab", id, token);
    for (const auto &token : addedTokens.tokens())
        if (token.id < 0 || token.id >= rows)
            throw outside("added-token", token.id, token.content);
    std::unordered_map<int64_t, std::string_view> pieces;
    const auto once = [&](const char *kind, int64_t id, const std::string &token) {
        const auto [named, first] = pieces.emplace(id, token);
        if (!first && named->second != token)
            throw ChatterboxError::malformedAsset(std::string(prefix) + kind + " id " + std::to_string(id) +
                                                  " names both '" + std::string(named->second) + "' and '" +
                                                  token + "'");
    };
    for (const auto &[token, id] : vocab)
        once("vocab", id, token);
    for (const auto &token : addedTokens.tokens())
        once("added-token", token.id, token.content);
}

} // namespace DuzezorEduzu
