#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronStreamingConfig.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"

#include <nlohmann/json.hpp>

#include <cstdint>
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
    config.cacheChannelShape =
        nemotron_metadata::integerArrayField(document, "cache_channel_shape", {1, 24, 70, 1024});
    config.cacheTimeShape =
        nemotron_metadata::integerArrayField(document, "cache_time_shape", {1, 24, 1024, 8});
    return config;
}

nemotron_metadata::Geometry NemotronStreamingConfig::geometry() const {
    return {melFeatures,   chunkMelFrames, preEncodeCache,    totalMelFrames, blankIdx,
            decoderHidden, decoderLayers,  cacheChannelShape, cacheTimeShape};
}

void NemotronStreamingConfig::checkUsable() const {
    if (const auto problem = nemotron_metadata::unusableGeometry(geometry()))
        throw ASRError::processingFailed(*problem);
    // The intake hands every stream over at 16 kHz and a chunk is counted in 10 ms hops of it.
    if (sampleRate != 16000)
        throw ASRError::processingFailed("sample_rate is " + std::to_string(sampleRate) +
                                         "; the stream takes 16000 Hz audio");
    // A chunk is counted, padded and cut as a 32-bit number of samples.
    if (chunkMelFrames > std::numeric_limits<std::int32_t>::max() / 160)
        throw ASRError::processingFailed("chunk_mel_frames " + std::to_string(chunkMelFrames) +
                                         " makes chunks of more samples than a 32-bit count holds");
}

std::int64_t NemotronStreamingConfig::chunkSamples() const {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(chunkMelFrames) * 160u);
}

} // namespace DuzezorEduzu
