#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"

#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/Shared/ModelIO/TokenVocabularyJson.h"
#include "DuzezorEduzu/Shared/Text/StringUtils.h"
#include "DuzezorEduzu/TTS/Shared/SafetensorsHeader.h"
#include "DuzezorEduzu/TTS/Shared/VoiceNameCleaning.h"
#include "platform/sys/RegularFile.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

namespace DuzezorEduzu::PocketTtsConstantsLoader {

static_assert(std::endian::native == std::endian::little, "the pack's files are little-endian");

namespace {
const AppLogger &constantsLoaderLogger() {
    static const AppLogger logger("PocketTtsConstantsLoader");
    return logger;
}

std::span<const uint8_t> constantsBytes(const std::string &bytes) {
    return {reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()};
}

std::vector<float> constantsFloats(const uint8_t *data, std::size_t count) {
    std::vector<float> values(count);
    if (count)
        std::memcpy(values.data(), data, count * sizeof(float));
    return values;
}

// "[2, 1, 125, 16, 64]"
template <typename Numbers> std::string constantsList(const Numbers &numbers) {
    std::string text = "[";
    bool first = true;
    for (auto n : numbers) {
        if (!first)
            text += ", ";
        text += std::to_string(n);
        first = false;
    }
    return text + "]";
}

std::string requiredFile(const std::filesystem::path &path, const std::string &name) {
    if (!std::filesystem::exists(path))
        throw LoadError::fileNotFound(name);
    return TokenVocabularyJson::readWholeFile(path);
}

// The file's whole floats, read straight into place without zero-filling first: the embedding
// table runs to many megabytes.
platform::sys::LargeBufferVector<float> requiredFloatFile(const std::filesystem::path &path,
                                                          const std::string &name) {
    if (!std::filesystem::exists(path))
        throw LoadError::fileNotFound(name);
    platform::sys::requireRegularFile(path);
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "cannot open " + path.string());
    const auto bytes = std::filesystem::file_size(path);
    platform::sys::LargeBufferVector<float> values(static_cast<std::size_t>(bytes / sizeof(float)));
    stream.read(reinterpret_cast<char *>(values.data()),
                static_cast<std::streamsize>(values.size() * sizeof(float)));
    if (!stream)
        throw std::system_error(EIO, std::generic_category(), "cannot read " + path.string());
    return values;
}

LoadError safetensorsLoadError(const SafetensorsHeader::Problem &problem, const std::string &label) {
    using Kind = SafetensorsHeader::Problem::Kind;
    const std::string file = label + ".safetensors: ";
    const std::string &key = problem.key;
    switch (problem.kind) {
    case Kind::tooSmall:
        return LoadError::invalidSize(file + "too small", problem.expected, problem.actual);
    case Kind::headerTooLong:
        return LoadError::invalidSize(file + "header length " + std::to_string(problem.headerLength) +
                                          " exceeds Int.max",
                                      problem.expected, problem.actual);
    case Kind::headerOverflow:
        return LoadError::invalidSize(file + "header overflow", problem.expected, problem.actual);
    case Kind::jsonParseFailed:
        return LoadError::malformed(file + "header JSON parse failed: " + problem.detail);
    case Kind::notAnObject:
        return LoadError::malformed(file + "header is not a JSON object");
    case Kind::malformedEntry:
        return LoadError::malformed(file + "malformed entry '" + key + "'");
    case Kind::badShape:
        return LoadError::malformed(file + "bad shape for '" + key + "'");
    case Kind::badOffsets:
        return LoadError::malformed(file + "bad offsets for '" + key + "'");
    case Kind::negativeOffset:
        return LoadError::invalidSize(file + "negative offset for '" + key + "'", problem.expected,
                                      problem.actual);
    case Kind::negativeSpan:
        return LoadError::invalidSize(file + "negative span for '" + key + "'", problem.expected,
                                      problem.actual);
    case Kind::overflowsFile:
        return LoadError::invalidSize(file + "tensor '" + key + "' overflows file", problem.expected,
                                      problem.actual);
    }
    return LoadError::malformed(file + "unreadable");
}

// "transformer.layers.<index>.self_attn/cache" or ".../offset"; the index may carry a sign.
struct VoiceLayerName {
    int64_t index;
    bool isCache;
};

std::optional<VoiceLayerName> voiceLayerName(std::string_view name) {
    constexpr std::string_view prefix = "transformer.layers.";
    if (name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    name.remove_prefix(prefix.size());
    const auto dot = name.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    const std::string_view indexText = name.substr(0, dot);
    const std::string_view rest = name.substr(dot);
    bool isCache = rest == ".self_attn/cache";
    if (!isCache && rest != ".self_attn/offset")
        return std::nullopt;
    const auto index = StringUtils::parseSignedDecimal(indexText);
    if (!index)
        return std::nullopt;
    return VoiceLayerName{*index, isCache};
}
} // namespace

LoadError::LoadError(Case errorCase, std::string payload, int64_t expected, int64_t actual)
    : std::runtime_error(payload), errorCase_(errorCase), payload_(std::move(payload)), expected_(expected),
      actual_(actual) {}

std::optional<std::vector<float>>
loadBosBeforeVoiceIfPresent(const std::filesystem::path &constantsDirectory) {
    const auto path = constantsDirectory / "bos_before_voice.bin";
    if (!std::filesystem::exists(path)) {
        constantsLoaderLogger().debug(
            "PocketTTS constants_bin/bos_before_voice.bin not present; cloned-voice v1 "
            "prefill will fail until the language pack is updated");
        return std::nullopt;
    }
    std::string bytes;
    try {
        bytes = TokenVocabularyJson::readWholeFile(path);
    } catch (const std::system_error &) {
        if (!std::filesystem::exists(path))
            throw LoadError::fileNotFound("bos_before_voice");
        throw;
    }
    const auto count = static_cast<int64_t>(bytes.size() / 4);
    if (count != 1024)
        throw LoadError::invalidSize("bos_before_voice", 1024, count);
    return constantsFloats(constantsBytes(bytes).data(), 1024);
}

const std::vector<std::string> &bundleFiles() {
    static const std::vector<std::string> files{"bos_emb.bin", "text_embed_table.bin", "tokenizer.model"};
    return files;
}

PocketTtsConstantsBundle load(const std::filesystem::path &from) {
    const auto directory = from / "constants_bin";
    PocketTtsConstantsBundle bundle;

    const std::string bos = requiredFile(directory / "bos_emb.bin", "bos_emb");
    const auto bosCount = static_cast<int64_t>(bos.size() / 4);
    if (bosCount != 32)
        throw LoadError::invalidSize("bos_emb", 32, bosCount);
    bundle.bosEmbedding = constantsFloats(constantsBytes(bos).data(), 32);

    bundle.textEmbedTable = requiredFloatFile(directory / "text_embed_table.bin", "text_embed_table");
    const auto tableCount = static_cast<int64_t>(bundle.textEmbedTable.size());
    if (tableCount == 0 || tableCount % 1024 != 0)
        throw LoadError::invalidSize("text_embed_table", 1024, tableCount);

    const std::string model = requiredFile(directory / "tokenizer.model", "tokenizer.model");
    try {
        bundle.tokenizer = SentencePieceTokenizer(constantsBytes(model));
    } catch (const SentencePieceProto::ParseError &error) {
        throw LoadError::tokenizerLoadFailed(error.what());
    }

    bundle.bosBeforeVoice = loadBosBeforeVoiceIfPresent(directory);
    // A folder given with a trailing separator has an empty file name: name its last component.
    const std::filesystem::path folder = from.has_filename() ? from : from.parent_path();
    constantsLoaderLogger().info("Loaded PocketTTS constants from " + folder.filename().string());
    return bundle;
}

std::map<std::string, SafetensorsTensor> parseSafetensors(std::span<const uint8_t> data,
                                                          const std::string &label) {
    auto parsed = SafetensorsHeader::parse(data);
    if (parsed.problem)
        throw safetensorsLoadError(*parsed.problem, label);
    std::map<std::string, SafetensorsTensor> tensors;
    for (auto &[key, tensor] : parsed.tensors)
        tensors[key] = {std::move(tensor.dtype), std::move(tensor.shape), tensor.byteOffset,
                        tensor.byteCount};
    return tensors;
}

PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const std::filesystem::path &file, const std::string &label) {
    const std::string bytes = TokenVocabularyJson::readWholeFile(file);
    const auto data = constantsBytes(bytes);
    const auto tensors = parseSafetensors(data, label);
    const std::string prefix = label + ".safetensors: ";

    std::map<int64_t, const SafetensorsTensor *> caches;
    std::map<int64_t, const SafetensorsTensor *> offsets;
    for (const auto &[name, tensor] : tensors)
        if (auto layer = voiceLayerName(name))
            (layer->isCache ? caches : offsets)[layer->index] = &tensor;
    if (caches.empty())
        throw LoadError::invalidSize(prefix + "no transformer.layers.*.self_attn/cache entries", 1, 0);
    // A voice file ends with its last tensor: bytes past it mean a copy that is not the published one,
    // which the cached-copy recovery then replaces.
    std::int64_t lastEnd = 0;
    for (const auto &[name, tensor] : tensors)
        lastEnd = std::max(lastEnd, tensor.byteOffset + tensor.byteCount);
    const auto total = static_cast<std::int64_t>(data.size());
    if (lastEnd < total)
        throw LoadError::invalidSize(prefix + std::to_string(total - lastEnd) + " bytes past the last tensor",
                                     lastEnd, total);

    std::vector<int64_t> cacheIndices;
    std::vector<int64_t> offsetIndices;
    for (const auto &entry : caches)
        cacheIndices.push_back(entry.first);
    for (const auto &entry : offsets)
        offsetIndices.push_back(entry.first);
    if (cacheIndices != offsetIndices)
        throw LoadError::malformed(
            prefix + "cache/offset layer indices differ (caches: " + constantsList(cacheIndices) +
            ", offsets: " + constantsList(offsetIndices) + ")");
    for (std::size_t e = 0; e < cacheIndices.size(); ++e)
        if (cacheIndices[e] != static_cast<int64_t>(e))
            throw LoadError::invalidSize(prefix + "layer indices not contiguous (gap at " +
                                             std::to_string(e) + ")",
                                         static_cast<int64_t>(e), cacheIndices[e]);

    const auto &layer0Shape = caches.at(0)->shape;
    const bool expectedShape = layer0Shape.size() == 5 && layer0Shape[0] == 2 && layer0Shape[1] == 1 &&
                               layer0Shape[2] >= 0 && layer0Shape[3] == 16 && layer0Shape[4] == 64;
    if (!expectedShape)
        throw LoadError::malformed(prefix + "unexpected cache shape " + constantsList(layer0Shape));

    PocketTtsVoiceCacheSnapshot snapshot;
    snapshot.cacheSeqLen = layer0Shape[2];
    for (std::size_t i = 0; i < cacheIndices.size(); ++i) {
        const auto &cache = *caches.at(static_cast<int64_t>(i));
        const auto &offset = *offsets.at(static_cast<int64_t>(i));
        const std::string layer = "layer " + std::to_string(i);
        if (cache.shape != layer0Shape)
            throw LoadError::malformed(prefix + "cache shape mismatch at " + layer + " (" +
                                       constantsList(cache.shape) + " vs " + constantsList(layer0Shape) +
                                       ")");
        if (cache.dtype != "F32")
            throw LoadError::malformed(prefix + layer + " cache dtype " + cache.dtype + " (want F32)");
        if (offset.dtype != "I64" || offset.shape != std::vector<int64_t>{1})
            throw LoadError::malformed(prefix + layer + " offset shape/dtype unexpected (" +
                                       constantsList(offset.shape) + ", " + offset.dtype + ")");
        // Eight bytes are read; a shorter tensor would read its neighbour's bytes or past the file.
        if (offset.byteCount != 8)
            throw LoadError::malformed(prefix + layer + " offset holds " + std::to_string(offset.byteCount) +
                                       " bytes (want 8)");
        PocketTtsVoiceCacheSnapshot::LayerCache layerCache;
        layerCache.cache =
            constantsFloats(data.data() + cache.byteOffset, static_cast<std::size_t>(cache.byteCount / 4));
        std::memcpy(&layerCache.offset, data.data() + offset.byteOffset, 8);
        snapshot.layers.push_back(std::move(layerCache));
    }
    return snapshot;
}

std::string reducedVoiceName(const std::string &name) {
    return cleanedVoiceName(name);
}

PocketTtsVoiceData loadVoice(const std::string &name, const std::filesystem::path &from) {
    const std::string reduced = reducedVoiceName(name);
    if (reduced.empty())
        throw LoadError::fileNotFound("invalid voice name: " + name);
    const auto file = from / "constants_bin" / (reduced + ".safetensors");
    if (!std::filesystem::exists(file))
        throw LoadError::fileNotFound(reduced + ".safetensors");
    auto snapshot = loadVoiceSnapshot(file, reduced);
    constantsLoaderLogger().info("Loaded PocketTTS voice '" + reduced + "' from safetensors (" +
                                 std::to_string(snapshot.layers.size()) +
                                 " layers, seq=" + std::to_string(snapshot.cacheSeqLen) + ")");
    PocketTtsVoiceData voice;
    voice.cacheSnapshot = std::move(snapshot);
    return voice;
}

} // namespace DuzezorEduzu::PocketTtsConstantsLoader
