#pragma once
#include "DuzezorEduzu/Shared/Catalog/Repo.h"

#include <array>
#include <optional>
#include <string>

namespace DuzezorEduzu {

// The chunk lengths for which English Nemotron model folders exist; the raw value is the length in ms.
enum class NemotronChunkSize { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

inline constexpr std::array<NemotronChunkSize, 3> allNemotronChunkSizes{
    NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560};

constexpr int rawValue(NemotronChunkSize size) {
    return static_cast<int>(size);
}
// Exactly 2240, 1120 and 560 give a value.
std::optional<NemotronChunkSize> nemotronChunkSize(long long rawValue);
// The hub repository entry; its folder name is the local model folder under the models root.
Repo repo(NemotronChunkSize size);
// "nemotron_coreml_" + raw value + "ms": the folder inside the hub repository.
std::string subdirectory(NemotronChunkSize size);

} // namespace DuzezorEduzu
