#include "DuzezorEduzu/TTS/G2P/G2PEnvironment.h"

#include "DuzezorEduzu/Shared/Catalog/Repo.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Shared/TtsCacheDirectory.h"

#include <cstdlib>

namespace DuzezorEduzu::G2PEnvironment {

std::string synthesisLogSubsystem() {
    return AppLogger::defaultSubsystem() + ".tts";
}

std::filesystem::path kokoroModelFolder() {
    return TtsCacheDirectory::ensure() / "Models" / std::string(folderName(Repo::kokoro));
}

bool runsInContinuousIntegration() {
    return std::getenv("CI") != nullptr;
}

} // namespace DuzezorEduzu::G2PEnvironment
