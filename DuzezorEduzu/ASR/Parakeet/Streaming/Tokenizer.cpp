#include "DuzezorEduzu/ASR/Parakeet/Streaming/Tokenizer.h"

#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "DuzezorEduzu/Shared/Text/HorizontalSpace.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"

#include <nlohmann/json.hpp>

namespace DuzezorEduzu {

namespace {

constexpr std::string_view tokenizerWordMarker = "\xE2\x96\x81"; // U+2581

} // namespace

Tokenizer::Tokenizer(const std::filesystem::path &vocabPath) {
    // ordered_json keeps the file's member order, so "the first name read" is the first in the file.
    const auto document = nlohmann::ordered_json::parse(readFileContents(vocabPath));
    if (!document.is_object())
        throw TokenizerError("Vocabulary file " + vocabPath.string() +
                             " is not a JSON object of id: piece members");
    for (const auto &[name, value] : document.items()) {
        if (!value.is_string())
            throw TokenizerError("Vocabulary file " + vocabPath.string() + " has a member \"" + name +
                                 "\" whose value is not a string");
    }
    for (const auto &[name, value] : document.items()) {
        if (const auto id = StringUtils::parseSignedDecimal(name))
            idToToken_.emplace(*id, value.get<std::string>());
    }
}

std::shared_ptr<const Tokenizer> Tokenizer::load(const std::filesystem::path &vocabPath) {
    return std::make_shared<const Tokenizer>(vocabPath);
}

template <typename Id> std::string Tokenizer::decodeIds(std::span<const Id> ids) const {
    std::string joined;
    for (const Id id : ids) {
        if (const auto found = idToToken_.find(static_cast<std::int64_t>(id)); found != idToToken_.end())
            joined += found->second;
    }
    std::string spaced;
    spaced.reserve(joined.size());
    for (std::size_t at = 0; at < joined.size();) {
        if (joined.compare(at, tokenizerWordMarker.size(), tokenizerWordMarker) == 0) {
            spaced += ' ';
            at += tokenizerWordMarker.size();
        } else {
            spaced += joined[at++];
        }
    }
    return std::string(trimmingHorizontalSpace(spaced));
}

std::string Tokenizer::decode(std::span<const int> ids) const {
    return decodeIds(ids);
}

std::string Tokenizer::decode(std::span<const std::int64_t> ids) const {
    return decodeIds(ids);
}

std::optional<std::string> Tokenizer::piece(std::int64_t id) const {
    if (const auto found = idToToken_.find(id); found != idToToken_.end())
        return found->second;
    return std::nullopt;
}

} // namespace DuzezorEduzu
