#include "DuzezorEduzu/TTS/Shared/EnglishInitialisms.h"

namespace DuzezorEduzu::EnglishInitialisms {

const std::set<std::string> &letterNameOverrides() {
    static const std::set<std::string> overrides{"AI", "US"};
    return overrides;
}

} // namespace DuzezorEduzu::EnglishInitialisms
