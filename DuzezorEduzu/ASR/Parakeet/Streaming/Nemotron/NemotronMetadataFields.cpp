#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"

#include <cmath>
#include <limits>

namespace DuzezorEduzu::nemotron_metadata {

std::optional<std::int64_t> exactInteger(const nlohmann::json &value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // [-2^63, 2^63): every double in it converts exactly.
        if (std::isfinite(number) && number == std::floor(number) && number >= -0x1p63 && number < 0x1p63)
            return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::int64_t integerField(const nlohmann::json &object, const char *key, std::int64_t fallback) {
    const auto member = object.find(key);
    if (member == object.end())
        return fallback;
    return exactInteger(*member).value_or(fallback);
}

std::vector<std::int64_t> integerArrayField(const nlohmann::json &object, const char *key,
                                            std::vector<std::int64_t> fallback) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_array())
        return fallback;
    std::vector<std::int64_t> values;
    for (const auto &element : *member) {
        const auto value = exactInteger(element);
        if (!value)
            return fallback;
        values.push_back(*value);
    }
    return values;
}

std::map<std::string, std::int64_t> integerMapField(const nlohmann::json &object, const char *key,
                                                    std::map<std::string, std::int64_t> fallback) {
    const auto member = object.find(key);
    if (member == object.end() || !member->is_object())
        return fallback;
    std::map<std::string, std::int64_t> values;
    for (const auto &[name, element] : member->items()) {
        const auto value = exactInteger(element);
        if (!value)
            return fallback;
        values.emplace(name, *value);
    }
    return values;
}

std::int32_t requireInt32(std::int64_t value, const std::string &key) {
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw ASRError::processingFailed("metadata.json: " + key + " " + std::to_string(value) +
                                         " does not fit a 32-bit integer");
    return static_cast<std::int32_t>(value);
}

std::optional<std::string> unusableGeometry(const Geometry &g) {
    const auto text = [](std::int64_t value) { return std::to_string(value); };
    constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
    if (g.melFeatures < 1 || g.melFeatures > int32Max)
        return "mel_features " + text(g.melFeatures) + " is not a usable number of mel bins";
    if (g.chunkMelFrames < 1 || g.chunkMelFrames > std::numeric_limits<std::int64_t>::max() / 160)
        return "chunk_mel_frames " + text(g.chunkMelFrames) + " is not a usable chunk length";
    if (g.preEncodeCache < 0)
        return "pre_encode_cache " + text(g.preEncodeCache) + " is negative";
    if (g.totalMelFrames < g.preEncodeCache)
        return "total_mel_frames " + text(g.totalMelFrames) + " is smaller than pre_encode_cache " +
               text(g.preEncodeCache);
    if (g.totalMelFrames > int32Max)
        return "total_mel_frames " + text(g.totalMelFrames) + " does not fit the 32-bit mel_length";
    // The encoder's window holds the carried frames and then the chunk's: the frames of a longer chunk
    // past the window would never reach it, in every chunk.
    if (g.chunkMelFrames > g.totalMelFrames - g.preEncodeCache)
        return "chunk_mel_frames " + text(g.chunkMelFrames) + " does not fit total_mel_frames " +
               text(g.totalMelFrames) + " less pre_encode_cache " + text(g.preEncodeCache);
    // A negative blank matches no logit: every frame would emit tokens.
    if (g.blankIdx < 0)
        return "blank_idx " + text(g.blankIdx) + " is not a token id";
    if (g.blankIdx > int32Max)
        return "blank_idx " + text(g.blankIdx) + " does not fit a 32-bit token id";
    if (g.decoderHidden < 0)
        return "decoder_hidden " + text(g.decoderHidden) + " is negative";
    if (g.decoderLayers < 0)
        return "decoder_layers " + text(g.decoderLayers) + " is negative";
    const auto countable = [](const std::vector<std::int64_t> &shape) {
        std::int64_t count = 1;
        for (const std::int64_t dimension : shape)
            if (dimension < 0 || __builtin_mul_overflow(count, dimension, &count))
                return false;
        return true;
    };
    if (!countable(g.cacheChannelShape))
        return std::string("cache_channel_shape has a negative or overflowing dimension");
    if (!countable(g.cacheTimeShape))
        return std::string("cache_time_shape has a negative or overflowing dimension");
    if (!countable({g.melFeatures, g.totalMelFrames}))
        return std::string("mel_features x total_mel_frames overflows");
    if (!countable({g.decoderLayers, g.decoderHidden}))
        return std::string("decoder_layers x decoder_hidden overflows");
    return std::nullopt;
}

} // namespace DuzezorEduzu::nemotron_metadata
