#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"

#include <utility>

namespace DuzezorEduzu {

namespace {

std::string nemotron3ErrorText(Nemotron3Error::Case errorCase, const std::string &message) {
    switch (errorCase) {
    case Nemotron3Error::Case::modelLoadFailed:
        return "Failed to load Nemotron 3 diarization model: " + message;
    case Nemotron3Error::Case::inferenceFailed:
        return "Nemotron 3 diarization inference failed: " + message;
    case Nemotron3Error::Case::invalidState:
        return "Invalid Nemotron 3 diarization state: " + message;
    }
    return message;
}

} // namespace

Nemotron3Error::Nemotron3Error(Case errorCase, std::string message)
    : std::runtime_error(nemotron3ErrorText(errorCase, message)), case_(errorCase),
      message_(std::move(message)) {}

} // namespace DuzezorEduzu
