#pragma once
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/PocketTtsModelPlacement.h"
#include "platform/coreml/MLComputeUnits.h"

#include <optional>
#include <string>

namespace DuzezorEduzu {

// Per-model compute-unit overrides; an absent field takes the placement's usual value.
struct PocketTtsComputeUnits {
    using Units = platform::coreml::MLComputeUnits;

    std::optional<Units> conditioner;
    std::optional<Units> flowLM;
    std::optional<Units> flowDecoder;
    std::optional<Units> mimiDecoder;
    std::optional<Units> mimiEncoder;

    // The definite units of the key-value-cache path's four models.
    struct Resolved {
        Units conditioner;
        Units flowLM;
        Units flowDecoder;
        Units mimiDecoder;
        friend bool operator==(const Resolved &, const Resolved &) = default;
    };

    static PocketTtsComputeUnits defaultUnits() { return {}; }
    static PocketTtsComputeUnits avoidNeuralEngine();
    static PocketTtsComputeUnits uniform(Units units);

    Resolved resolved(PocketTtsModelPlacement placement) const;

    friend bool operator==(const PocketTtsComputeUnits &, const PocketTtsComputeUnits &) = default;
};

// The text the loaders log for a compute-unit value ("unknown(7)" for values outside the four).
std::string pocketTtsLabel(platform::coreml::MLComputeUnits units);

} // namespace DuzezorEduzu
