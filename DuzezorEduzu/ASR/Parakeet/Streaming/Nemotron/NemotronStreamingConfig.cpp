#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <string>

namespace DuzezorEduzu {

NemotronStreamingConfig NemotronStreamingConfig::fromFile(const std::filesystem::path &url) {
    const std::string bytes = readFileContents(url);
    const nlohmann::json document = nlohmann::json::parse(bytes);
    if (!document.is_object())
        throw ASRError::processingFailed("Invalid metadata.json format");

    NemotronStreamingConfig config;
    config.sampleRate = nemotron_metadata::integerField(document, "sample_rate", 16000);
    config.melFeatures = nemotron_metadata::integerField(document, "mel_features", 128);
    config.chunkMelFrames = nemotron_metadata::integerField(document, "chunk_mel_frames", 112);
    config.chunkMs = nemotron_metadata::integerField(document, "chunk_ms", 1120);
    config.preEncodeCache = nemotron_metadata::integerField(document, "pre_encode_cache", 9);
    config.totalMelFrames = nemotron_metadata::integerField(document, "total_mel_frames", 121);
    config.vocabSize = nemotron_metadata::integerField(document, "vocab_size", 1024);
    config.blankIdx = nemotron_metadata::integerField(document, "blank_idx", 1024);
    config.encoderDim = nemotron_metadata::integerField(document, "encoder_dim", 1024);
    config.decoderHidden = nemotron_metadata::integerField(document, "decoder_hidden", 640);
    config.decoderLayers = nemotron_metadata::integerField(document, "decoder_layers", 2);
    config.cacheChannelShape = nemotron_metadata::integerArrayField(document, "cache_channel_shape", {1, 24, 70, 1024});
    config.cacheTimeShape = nemotron_metadata::integerArrayField(document, "cache_time_shape", {1, 24, 1024, 8});
    return config;
}

void NemotronStreamingConfig::checkUsable() const {
    const auto refuse = [](const std::string &message) { throw ASRError::processingFailed(message); };
    const auto text = [](std::int64_t value) { return std::to_string(value); };
    constexpr std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
    constexpr std::int64_t int32Min = std::numeric_limits<std::int32_t>::min();
    if (melFeatures < 1 || melFeatures > int32Max)
        refuse("mel_features " + text(melFeatures) + " is not a usable number of mel bins");
    if (chunkMelFrames < 1 || chunkMelFrames > std::numeric_limits<std::int64_t>::max() / 160)
        refuse("chunk_mel_frames " + text(chunkMelFrames) + " is not a usable chunk length");
    if (preEncodeCache < 0)
        refuse("pre_encode_cache " + text(preEncodeCache) + " is negative");
    if (totalMelFrames < preEncodeCache)
        refuse("total_mel_frames " + text(totalMelFrames) + " is smaller than pre_encode_cache " +
               text(preEncodeCache));
    if (totalMelFrames > int32Max)
        refuse("total_mel_frames " + text(totalMelFrames) + " does not fit the 32-bit mel_length");
    if (blankIdx < int32Min || blankIdx > int32Max)
        refuse("blank_idx " + text(blankIdx) + " does not fit a 32-bit token id");
    if (decoderHidden < 0)
        refuse("decoder_hidden " + text(decoderHidden) + " is negative");
    if (decoderLayers < 0)
        refuse("decoder_layers " + text(decoderLayers) + " is negative");
    const auto countable = [](const std::vector<std::int64_t> &shape) {
        std::int64_t count = 1;
        for (const std::int64_t dimension : shape)
            if (dimension < 0 || __builtin_mul_overflow(count, dimension, &count))
                return false;
        return true;
    };
    if (!countable(cacheChannelShape))
        refuse("cache_channel_shape has a negative or overflowing dimension");
    if (!countable(cacheTimeShape))
        refuse("cache_time_shape has a negative or overflowing dimension");
    if (!countable({melFeatures, totalMelFrames}))
        refuse("mel_features x total_mel_frames overflows");
    if (!countable({decoderLayers, decoderHidden}))
        refuse("decoder_layers x decoder_hidden overflows");
}

std::int64_t NemotronStreamingConfig::chunkSamples() const {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(chunkMelFrames) * 160u);
}

} // namespace DuzezorEduzu
