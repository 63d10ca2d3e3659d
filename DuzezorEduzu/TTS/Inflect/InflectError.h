#pragma once
#include "DuzezorEduzu/TTS/Shared/FamilyBackendError.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace DuzezorEduzu {

enum class InflectErrorCase {
    downloadFailed,
    modelFileNotFound,
    corruptedModel,
    phonemizationFailed,
    inputProcessingFailed,
    durationOverflow,
    predictionFailed,
    notInitialized
};

// Failures of the Inflect family. Each case keeps its payload; what() is the case's fixed text.
class InflectError : public FamilyBackendError<InflectError, InflectErrorCase> {
public:
    static constexpr std::string_view familyName = "Inflect";

    static InflectError phonemizationFailed(const std::string &message);
    static InflectError durationOverflow(int64_t frames, int64_t maxFrames);

private:
    friend FamilyBackendError;
    InflectError(Case errorCase, std::string description)
        : FamilyBackendError(errorCase, std::move(description)) {}
};

} // namespace DuzezorEduzu
