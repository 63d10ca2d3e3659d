#pragma once
#include "DuzezorEduzu/TTS/Shared/FamilyBackendError.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

enum class ParadeeErrorCase {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    unsupportedComputeUnits,
    inputProcessingFailed,
    durationOverflow,
    predictionFailed,
    notInitialized
};

// Failures of the Paradee family. Each case keeps its payload; what() is the case's fixed text.
class ParadeeError : public FamilyBackendError<ParadeeError, ParadeeErrorCase> {
public:
    static constexpr std::string_view familyName = "Paradee";

    static ParadeeError unsupportedComputeUnits(const std::string &units);
    static ParadeeError durationOverflow(int64_t frames, int64_t maxFrames);

private:
    friend FamilyBackendError;
    ParadeeError(Case errorCase, std::string description)
        : FamilyBackendError(errorCase, std::move(description)) {}
};

} // namespace DuzezorEduzu
