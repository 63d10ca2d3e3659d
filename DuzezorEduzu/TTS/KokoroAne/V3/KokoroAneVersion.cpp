#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneVersion.h"

namespace DuzezorEduzu {

std::string_view rawValue(KokoroAneVersion version) {
    return version == KokoroAneVersion::v3 ? "v3" : "legacy";
}

std::optional<KokoroAneVersion> kokoroAneVersionFromRawValue(std::string_view raw) {
    for (KokoroAneVersion version : allKokoroAneVersionCases)
        if (rawValue(version) == raw)
            return version;
    return std::nullopt;
}

} // namespace DuzezorEduzu
