#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingModelVariant.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingEouAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/StreamingNemotronAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/StreamingUnifiedAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedAsrManager.h"

namespace DuzezorEduzu {

namespace {

struct StreamingVariantRow {
    StreamingModelVariant variant;
    std::string_view rawValue;
    std::string_view displayName;
    Repo repo;
    EngineFamily family;
};

using SMV = StreamingModelVariant;

constexpr std::array<StreamingVariantRow, 11> streamingVariantRows{{
    {SMV::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)", Repo::parakeetEou160,
     EngineFamily::parakeetEou},
    {SMV::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)", Repo::parakeetEou320,
     EngineFamily::parakeetEou},
    {SMV::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)", Repo::parakeetEou1280,
     EngineFamily::parakeetEou},
    {SMV::nemotron2240ms, "nemotron-2240ms", "Nemotron 0.6B (2240ms)", Repo::nemotronStreaming2240,
     EngineFamily::nemotron},
    {SMV::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", Repo::nemotronStreaming1120,
     EngineFamily::nemotron},
    {SMV::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", Repo::nemotronStreaming560,
     EngineFamily::nemotron},
    {SMV::parakeetUnified2080ms, "parakeet-unified-2080ms", "Parakeet Unified 0.6B (2080ms)",
     Repo::parakeetUnified, EngineFamily::parakeetUnified},
    {SMV::parakeetUnified1120ms, "parakeet-unified-1120ms", "Parakeet Unified 0.6B (1120ms)",
     Repo::parakeetUnified, EngineFamily::parakeetUnified},
    {SMV::parakeetUnified320ms, "parakeet-unified-320ms", "Parakeet Unified 0.6B (320ms)", Repo::parakeetUnified,
     EngineFamily::parakeetUnified},
    {SMV::parakeetUnified640ms, "parakeet-unified-640ms", "Parakeet Unified 0.6B (640ms)", Repo::parakeetUnified,
     EngineFamily::parakeetUnified},
    {SMV::parakeetUnifiedOffline15s, "parakeet-unified-offline-15s", "Parakeet Unified 0.6B (offline 15s batch)",
     Repo::parakeetUnified, EngineFamily::parakeetUnified},
}};

const StreamingVariantRow &streamingVariantRow(StreamingModelVariant variant) {
    return streamingVariantRows[static_cast<std::size_t>(variant)];
}

constexpr std::array<std::pair<EngineFamily, std::string_view>, 3> engineFamilyNames{{
    {EngineFamily::parakeetEou, "parakeet-eou"},
    {EngineFamily::nemotron, "nemotron"},
    {EngineFamily::parakeetUnified, "parakeet-unified"},
}};

} // namespace

std::string_view rawValue(StreamingModelVariant variant) {
    return streamingVariantRow(variant).rawValue;
}

std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view rawValue) {
    for (const StreamingVariantRow &row : streamingVariantRows)
        if (row.rawValue == rawValue)
            return row.variant;
    return std::nullopt;
}

std::string_view displayName(StreamingModelVariant variant) {
    return streamingVariantRow(variant).displayName;
}

Repo repo(StreamingModelVariant variant) {
    return streamingVariantRow(variant).repo;
}

EngineFamily engineFamily(StreamingModelVariant variant) {
    return streamingVariantRow(variant).family;
}

std::string_view rawValue(EngineFamily family) {
    return engineFamilyNames[static_cast<std::size_t>(family)].second;
}

std::optional<EngineFamily> engineFamilyFromRawValue(std::string_view rawValue) {
    for (const auto &[family, name] : engineFamilyNames)
        if (name == rawValue)
            return family;
    return std::nullopt;
}

std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant) {
    switch (variant) {
    case SMV::parakeetEou160ms:
        return StreamingChunkSize::ms160;
    case SMV::parakeetEou320ms:
        return StreamingChunkSize::ms320;
    case SMV::parakeetEou1280ms:
        return StreamingChunkSize::ms1280;
    default:
        return std::nullopt;
    }
}

std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant) {
    switch (variant) {
    case SMV::nemotron2240ms:
        return NemotronChunkSize::ms2240;
    case SMV::nemotron1120ms:
        return NemotronChunkSize::ms1120;
    case SMV::nemotron560ms:
        return NemotronChunkSize::ms560;
    default:
        return std::nullopt;
    }
}

std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant) {
    switch (variant) {
    case SMV::parakeetUnified2080ms:
        return UnifiedConfig::withContext(70, 13, 13);
    case SMV::parakeetUnified1120ms:
        return UnifiedConfig::withContext(70, 7, 7);
    case SMV::parakeetUnified320ms:
        return UnifiedConfig::withContext(70, 2, 2);
    case SMV::parakeetUnified640ms: // 7 chunk frames and 1 right frame, not 4 and 4
        return UnifiedConfig::withContext(70, 7, 1);
    default:
        return std::nullopt;
    }
}

std::unique_ptr<StreamingAsrManager>
createManager(StreamingModelVariant variant,
              const std::optional<platform::coreml::MLModelConfiguration> &configuration) {
    const platform::coreml::MLModelConfiguration given = configuration.value_or(platform::coreml::MLModelConfiguration{});
    // The end-of-utterance debounce stays at 1280 ms whatever the chunk size.
    constexpr int eouDebounceMs = 1280;
    switch (engineFamily(variant)) {
    case EngineFamily::parakeetEou:
        return std::make_unique<StreamingEouAsrManager>(given, *eouChunkSize(variant), eouDebounceMs, false);
    case EngineFamily::nemotron:
        return std::make_unique<StreamingNemotronAsrManager>(given, nemotronChunkSize(variant));
    case EngineFamily::parakeetUnified:
        break;
    }
    if (const auto config = unifiedConfig(variant))
        return std::make_unique<StreamingUnifiedAsrManager>(given, *config, UnifiedEncoderPrecision::int8);
    return std::make_unique<UnifiedAsrManager>(given, UnifiedConfig::withContext(70, 13, 13),
                                               UnifiedEncoderPrecision::int8);
}

} // namespace DuzezorEduzu
