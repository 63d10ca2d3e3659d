#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMultilingualStreamingConfig.h"

#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/ASRError.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronMetadataFields.h"
#include "DuzezorEduzu/Shared/Files/FileContents.h"
#include "platform/text/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace DuzezorEduzu {

NemotronMultilingualStreamingConfig
NemotronMultilingualStreamingConfig::fromFile(const std::filesystem::path &url) {
    const std::string bytes = readFileContents(url);
    const nlohmann::json document = nlohmann::json::parse(bytes);
    if (!document.is_object())
        throw ASRError::processingFailed("Invalid multilingual metadata.json format");

    namespace field = nemotron_metadata;
    NemotronMultilingualStreamingConfig config;
    config.chunkMelFrames = field::integerField(document, "chunk_mel_frames", 112);
    config.sampleRate = field::integerField(document, "sample_rate", 16000);
    config.melFeatures = field::integerField(document, "mel_features", 128);
    config.chunkMs = field::integerField(
        document, "chunk_ms",
        static_cast<std::int64_t>(static_cast<std::uint64_t>(config.chunkMelFrames) * 10u));
    config.preEncodeCache = field::integerField(document, "pre_encode_cache", 9);
    // The fallback adds the usual 9 frames of carried context, not pre_encode_cache.
    config.totalMelFrames = field::integerField(
        document, "total_mel_frames",
        static_cast<std::int64_t>(static_cast<std::uint64_t>(config.chunkMelFrames) + 9u));
    config.vocabSize = field::integerField(document, "vocab_size", 13087);
    config.blankIdx =
        field::integerField(document, "blank_idx", field::integerField(document, "vocab_size", 13087));
    config.encoderDim = field::integerField(document, "encoder_dim", 1024);
    config.decoderHidden = field::integerField(document, "decoder_hidden", 640);
    config.decoderLayers = field::integerField(document, "decoder_layers", 2);
    config.cacheChannelShape = field::integerArrayField(document, "cache_channel_shape", {1, 24, 56, 1024});
    config.cacheTimeShape = field::integerArrayField(document, "cache_time_shape", {1, 24, 1024, 8});
    config.numPrompts = field::integerField(document, "num_prompts", 128);
    config.defaultPromptId = field::integerField(document, "default_prompt_id", 101);
    config.promptDictionary = field::integerMapField(document, "prompt_dictionary", {{"auto", 101}});
    const auto tagIds = field::integerArrayField(document, "lang_tag_token_ids", {});
    config.langTagTokenIds = std::set<std::int64_t>(tagIds.begin(), tagIds.end());
    // A tag is a token the joint can emit, other than the blank, declared once (a blank that is no token
    // id is refused by its own name).
    for (const std::int64_t id : tagIds)
        if (id < 0 || (config.blankIdx >= 0 && id >= config.blankIdx))
            throw ASRError::processingFailed("metadata.json: lang_tag_token_ids holds " + std::to_string(id) +
                                             ", no token below blank_idx " + std::to_string(config.blankIdx));
    if (config.langTagTokenIds.size() != tagIds.size())
        throw ASRError::processingFailed("metadata.json: lang_tag_token_ids declares a token twice");
    return config;
}

nemotron_metadata::Geometry NemotronMultilingualStreamingConfig::geometry() const {
    return {melFeatures,   chunkMelFrames, preEncodeCache,    totalMelFrames, blankIdx,
            decoderHidden, decoderLayers,  cacheChannelShape, cacheTimeShape};
}

void NemotronMultilingualStreamingConfig::checkUsable() const {
    if (const auto problem = nemotron_metadata::unusableGeometry(geometry()))
        throw ASRError::processingFailed("metadata.json: " + *problem);
    // The intake hands every stream over at 16 kHz and a chunk is counted in 10 ms hops of it.
    if (sampleRate != 16000)
        throw ASRError::processingFailed("metadata.json: sample_rate is " + std::to_string(sampleRate) +
                                         "; the stream takes 16000 Hz audio");
}

std::int64_t NemotronMultilingualStreamingConfig::chunkSamples() const {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(chunkMelFrames) * 160u);
}

std::int64_t NemotronMultilingualStreamingConfig::promptId(const std::optional<std::string> &language) const {
    if (!language || language->empty())
        return defaultPromptId;
    const auto lookUp = [this](const std::string &code) -> std::optional<std::int64_t> {
        const auto entry = promptDictionary.find(code);
        if (entry == promptDictionary.end())
            return std::nullopt;
        return entry->second;
    };
    if (const auto exact = lookUp(*language))
        return *exact;
    std::string dashed = *language;
    std::replace(dashed.begin(), dashed.end(), '_', '-');
    if (const auto found = lookUp(dashed))
        return *found;

    // One split at the first "-" that ends a non-empty piece; empty pieces are dropped.
    std::vector<std::string> pieces;
    const auto start = dashed.find_first_not_of('-');
    if (start != std::string::npos) {
        const auto cut = dashed.find('-', start);
        pieces.push_back(dashed.substr(start, cut == std::string::npos ? std::string::npos : cut - start));
        if (cut != std::string::npos && cut + 1 < dashed.size())
            pieces.push_back(dashed.substr(cut + 1));
    }
    namespace unicode = platform::text::UnicodeText;
    if (pieces.size() == 2)
        if (const auto found = lookUp(unicode::lowercased(pieces[0]) + "-" + unicode::uppercased(pieces[1])))
            return *found;
    if (!pieces.empty())
        if (const auto found = lookUp(unicode::lowercased(pieces[0])))
            return *found;
    return defaultPromptId;
}

} // namespace DuzezorEduzu
