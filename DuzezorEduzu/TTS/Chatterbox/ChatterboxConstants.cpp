#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxConstants.h"

namespace DuzezorEduzu::ChatterboxConstants {

const std::set<std::string> &supportedLanguages() {
    static const std::set<std::string> codes = {"ar", "da", "de", "el", "en", "es", "fi", "fr", "hi",
                                                "it", "ms", "nl", "no", "pl", "pt", "sv", "sw", "tr"};
    return codes;
}

const std::set<std::string> &unsupportedLanguages() {
    static const std::set<std::string> codes = {"zh", "ja", "he", "ko", "ru"};
    return codes;
}

} // namespace DuzezorEduzu::ChatterboxConstants
