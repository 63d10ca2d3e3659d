#pragma once
#include "DuzezorEduzu/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h"
#include "DuzezorEduzu/TTS/Shared/ByteLevelCharacters.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace DuzezorEduzu::neutts_test {

inline void writeText(const std::filesystem::path &path, const std::string &text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The what() of the error of type E the body throws; "no error" when it returns.
template <typename E> std::string failureText(const std::function<void()> &body) {
    try {
        body();
    } catch (const E &error) {
        return error.what();
    }
    return "no error";
}

inline std::shared_ptr<const NeuTtsBpeTokenizer> tokenizerFrom(const std::filesystem::path &folder,
                                                               const nlohmann::json &document) {
    const auto path = folder / "tokenizer.json";
    writeText(path, document.dump());
    return std::make_shared<const NeuTtsBpeTokenizer>(path);
}

// "Ġ": the byte character of the space.
inline const std::string spaceMark = "\xC4\xA0";

} // namespace DuzezorEduzu::neutts_test

namespace DuzezorEduzu::neutts_test {

// A vocabulary in which every byte character is its byte's id, so text encodes to its UTF-8 bytes.
inline nlohmann::json byteVocab() {
    nlohmann::json vocab = nlohmann::json::object();
    const auto &characters = DuzezorEduzu::ByteLevelCharacters::bytesToUnicode();
    for (int b = 0; b < 256; ++b)
        vocab[characters[static_cast<std::size_t>(b)]] = b;
    return vocab;
}

inline std::vector<int64_t> bytesOf(const std::string &text) {
    std::vector<int64_t> ids;
    for (const char c : text)
        ids.push_back(static_cast<unsigned char>(c));
    return ids;
}

inline nlohmann::json addedToken(const std::string &content, int64_t id) {
    return {{"content", content}, {"id", id}};
}

} // namespace DuzezorEduzu::neutts_test
