#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualDecoded.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace DuzezorEduzu {

// The streaming tokenizer plus the language-tag tokens of the multilingual model. Immutable once
// built, so one instance serves several managers.
class NemotronMultilingualTokenizer {
public:
    // Errors of the vocabulary reader pass through unchanged.
    NemotronMultilingualTokenizer(const std::filesystem::path &vocabPath, std::set<std::int64_t> langTagTokenIds);

    // Tag ids leave the text; the first one with a piece names the language. Runs of spaces collapse.
    NemotronMultilingualDecoded decode(std::span<const int> ids) const;
    NemotronMultilingualDecoded decode(std::span<const std::int64_t> ids) const;

    // The piece as stored, tags included; nothing for an unknown id.
    std::optional<std::string> rawToken(std::int64_t id) const { return base_.piece(id); }

    // The first tag id (in id order) whose piece is exactly "<code>".
    std::optional<std::int64_t> langTagTokenId(const std::string &language) const;

    // "<en>" to "en"; anything not enclosed in one pair of brackets stays as it is.
    static std::string stripAngleBrackets(const std::string &text);

    const Tokenizer &base() const { return base_; }
    const std::set<std::int64_t> &langTagTokenIds() const { return langTagTokenIds_; }

private:
    template <typename Id> NemotronMultilingualDecoded decodeIds(std::span<const Id> ids) const;

    Tokenizer base_;
    std::set<std::int64_t> langTagTokenIds_;
};

} // namespace DuzezorEduzu
