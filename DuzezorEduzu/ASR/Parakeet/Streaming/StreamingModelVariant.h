#pragma once
#include "DuzezorEduzu/ASR/Parakeet/Streaming/EOU/StreamingChunkSize.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/Nemotron/NemotronChunkSize.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "platform/coreml/MLModelConfiguration.h"

#include <array>
#include <memory>
#include <optional>
#include <string_view>

namespace DuzezorEduzu {

class StreamingAsrManager;

// The catalogue of ready-made streaming set-ups, one per model family and latency. Applications persist
// the raw value and build an unloaded recogniser with createManager.
enum class StreamingModelVariant {
    parakeetEou160ms,
    parakeetEou320ms,
    parakeetEou1280ms,
    nemotron2240ms,
    nemotron1120ms,
    nemotron560ms,
    parakeetUnified2080ms,
    parakeetUnified1120ms,
    parakeetUnified320ms,
    parakeetUnified640ms,
    parakeetUnifiedOffline15s,
};

enum class EngineFamily { parakeetEou, nemotron, parakeetUnified };

inline constexpr std::array<StreamingModelVariant, 11> allStreamingModelVariants{
    StreamingModelVariant::parakeetEou160ms,      StreamingModelVariant::parakeetEou320ms,
    StreamingModelVariant::parakeetEou1280ms,     StreamingModelVariant::nemotron2240ms,
    StreamingModelVariant::nemotron1120ms,        StreamingModelVariant::nemotron560ms,
    StreamingModelVariant::parakeetUnified2080ms, StreamingModelVariant::parakeetUnified1120ms,
    StreamingModelVariant::parakeetUnified320ms,  StreamingModelVariant::parakeetUnified640ms,
    StreamingModelVariant::parakeetUnifiedOffline15s};

std::string_view rawValue(StreamingModelVariant variant);
// Exactly one of the raw values, letter case and spaces included; nothing for any other text.
std::optional<StreamingModelVariant> streamingModelVariantFromRawValue(std::string_view rawValue);
std::string_view displayName(StreamingModelVariant variant);
Repo repo(StreamingModelVariant variant);
EngineFamily engineFamily(StreamingModelVariant variant);

std::string_view rawValue(EngineFamily family);
std::optional<EngineFamily> engineFamilyFromRawValue(std::string_view rawValue);

// Family settings: each present only for the variants of its family.
std::optional<StreamingChunkSize> eouChunkSize(StreamingModelVariant variant);
std::optional<NemotronChunkSize> nemotronChunkSize(StreamingModelVariant variant);
// The four streaming unified variants; none for the offline one.
std::optional<UnifiedConfig> unifiedConfig(StreamingModelVariant variant);

// A new, unloaded recogniser of the variant's family, given `configuration` as it is (a default
// configuration when none is given). Loads nothing and never fails.
std::unique_ptr<StreamingAsrManager>
createManager(StreamingModelVariant variant,
              const std::optional<platform::coreml::MLModelConfiguration> &configuration = std::nullopt);

} // namespace DuzezorEduzu
