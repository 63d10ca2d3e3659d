#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Error.h"

#include <utility>

namespace DuzezorEduzu {

KokoroAneV3Error::KokoroAneV3Error(Case errorCase, std::string text)
    : std::runtime_error(text), case_(errorCase), text_(std::move(text)) {}

KokoroAneV3Error KokoroAneV3Error::invalidInput(std::string text) {
    return KokoroAneV3Error(Case::invalidInput, std::move(text));
}

KokoroAneV3Error KokoroAneV3Error::missingOutput(std::string featureName) {
    return KokoroAneV3Error(Case::missingOutput, std::move(featureName));
}

KokoroAneV3Error KokoroAneV3Error::missingModel(std::string name) {
    return KokoroAneV3Error(Case::missingModel, std::move(name));
}

std::string_view rawValue(KokoroAneV3Error::Case errorCase) {
    switch (errorCase) {
    case KokoroAneV3Error::Case::invalidInput:
        return "invalidInput";
    case KokoroAneV3Error::Case::missingOutput:
        return "missingOutput";
    case KokoroAneV3Error::Case::missingModel:
        return "missingModel";
    }
    return "invalidInput";
}

} // namespace DuzezorEduzu
