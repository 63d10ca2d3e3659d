#include "DuzezorEduzu/TTS/G2P/G2PVocabulary.h"

#include "platform/text/UnicodeText.h"

#include <limits>

#include <nlohmann/json.hpp>

namespace DuzezorEduzu {

namespace {

bool g2pIsInteger(const nlohmann::json &value) {
    return value.is_number_integer();
}

// A JSON integer that fits 32 bits.
std::optional<int32_t> g2pInt32(const nlohmann::json &value) {
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
            return std::nullopt;
        return static_cast<int32_t>(v);
    }
    if (value.is_number_integer()) {
        const int64_t v = value.get<int64_t>();
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
            return std::nullopt;
        return static_cast<int32_t>(v);
    }
    return std::nullopt;
}

bool g2pObjectOf(const nlohmann::json &root, const char *key, bool (*valueFits)(const nlohmann::json &)) {
    const auto found = root.find(key);
    if (found == root.end() || !found->is_object())
        return false;
    for (const auto &value : *found)
        if (!valueFits(value))
            return false;
    return true;
}

} // namespace

std::optional<int32_t> G2PVocabulary::parseIdKey(std::string_view key) {
    bool negative = false;
    if (!key.empty() && (key.front() == '+' || key.front() == '-')) {
        negative = key.front() == '-';
        key.remove_prefix(1);
    }
    if (key.empty())
        return std::nullopt;
    // Accumulated as a negative number so that the lowest 32-bit value still fits.
    constexpr int64_t lowest = std::numeric_limits<int32_t>::min();
    int64_t value = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 - (c - '0');
        if (value < lowest)
            return std::nullopt;
    }
    if (!negative) {
        if (-value > std::numeric_limits<int32_t>::max())
            return std::nullopt;
        value = -value;
    }
    return static_cast<int32_t>(value);
}

std::optional<G2PVocabulary> G2PVocabulary::parse(std::string_view json) {
    const nlohmann::json root = nlohmann::json::parse(json);
    if (!root.is_object() || !g2pObjectOf(root, "grapheme_to_id", g2pIsInteger) ||
        !g2pObjectOf(root, "id_to_phoneme", [](const nlohmann::json &v) { return v.is_string(); }))
        return std::nullopt;

    G2PVocabulary vocabulary;
    const auto &graphemes = root.at("grapheme_to_id");
    vocabulary.graphemeToId.reserve(graphemes.size());
    for (auto it = graphemes.begin(); it != graphemes.end(); ++it) {
        if (platform::text::UnicodeText::characterCount(it.key()) != 1)
            continue;
        if (const auto id = g2pInt32(it.value()))
            vocabulary.graphemeToId[it.key()] = *id;
    }
    const auto &phonemes = root.at("id_to_phoneme");
    vocabulary.idToPhoneme.reserve(phonemes.size());
    for (auto it = phonemes.begin(); it != phonemes.end(); ++it)
        if (const auto id = parseIdKey(it.key()))
            vocabulary.idToPhoneme[*id] = it.value().get<std::string>();

    auto special = [&root](const char *key) -> std::optional<int32_t> {
        const auto found = root.find(key);
        return found == root.end() ? std::nullopt : g2pInt32(*found);
    };
    vocabulary.bosTokenId = special("bos_token_id");
    vocabulary.eosTokenId = special("eos_token_id");
    vocabulary.unkTokenId = special("unk_token_id");
    return vocabulary;
}

} // namespace DuzezorEduzu
