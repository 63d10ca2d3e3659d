#include "DuzezorEduzu/Shared/ModelIO/TokenVocabularyJson.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>

namespace DuzezorEduzu::TokenVocabularyJson {

namespace {

std::optional<int64_t> tokenVocabularyKey(std::string_view key) {
    std::string_view digits = key;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    if (key.front() == '+')
        key.remove_prefix(1);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), value);
    if (error != std::errc() || end != key.data() + key.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string readWholeFile(const std::filesystem::path &path) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot open " + path.string());
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    if (stream.bad())
        throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
    return std::move(bytes).str();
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
            if (const auto id = tokenVocabularyKey(key))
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
