#include "DuzezorEduzu/Shared/ModelIO/TokenVocabularyJson.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include <nlohmann/json.hpp>

namespace DuzezorEduzu::TokenVocabularyJson {

std::string readWholeFile(const std::filesystem::path &path) {
    return readFileContents(path);
}

std::optional<std::map<int64_t, std::string>> parse(std::string_view text) {
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    std::map<int64_t, std::string> vocabulary;
    if (document.is_array()) {
        int64_t index = 0;
        for (const auto &element : document) {
            if (!element.is_string())
                return std::nullopt;
            vocabulary.emplace(index++, element.get<std::string>());
        }
        return vocabulary;
    }
    if (document.is_object()) {
        for (const auto &[key, value] : document.items()) {
            if (!value.is_string())
                return std::nullopt;
            if (const auto id = StringUtils::parseSignedDecimal(key))
                vocabulary.emplace(*id, value.get<std::string>());
        }
        return vocabulary;
    }
    return std::nullopt;
}

std::optional<std::map<int64_t, std::string>> readFile(const std::filesystem::path &path) {
    return parse(readWholeFile(path));
}

} // namespace DuzezorEduzu::TokenVocabularyJson
