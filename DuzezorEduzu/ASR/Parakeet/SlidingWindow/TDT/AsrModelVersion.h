#pragma once
#include "DuzezorEduzu/Shared/Catalog/Repo.h"

#include <array>
#include <cstddef>
#include <functional>
#include <string_view>

namespace DuzezorEduzu {

// The Parakeet TDT model variants, in declaration order (order numbers 0 to 6).
enum class AsrModelVersion { v2, v3, dador, deruv, davevi2, tdtCtc110m, tdtJa };

inline constexpr std::array<AsrModelVersion, 7> allAsrModelVersions{
    AsrModelVersion::v2,      AsrModelVersion::v3,         AsrModelVersion::dador, AsrModelVersion::deruv,
    AsrModelVersion::davevi2, AsrModelVersion::tdtCtc110m, AsrModelVersion::tdtJa};

// Id of the blank token; the vocabulary holds ids 0 ... blankId - 1.
int blankId(AsrModelVersion version);
// Recurrent layers of the prediction network.
int decoderLayers(AsrModelVersion version);
// Width of one encoder output frame.
int encoderHiddenSize(AsrModelVersion version);
// The preprocessor also holds the encoder: there is no encoder file.
bool hasFusedEncoder(AsrModelVersion version);
// The variants that use the v3 joint network file.
bool isV3Family(AsrModelVersion version);
// The hub repository the variant is published in.
Repo repo(AsrModelVersion version);
// "v2", "v3", ... for log lines and test names.
std::string_view caseName(AsrModelVersion version);

} // namespace DuzezorEduzu

template <> struct std::hash<DuzezorEduzu::AsrModelVersion> {
    std::size_t operator()(DuzezorEduzu::AsrModelVersion version) const noexcept {
        return static_cast<std::size_t>(version);
    }
};
