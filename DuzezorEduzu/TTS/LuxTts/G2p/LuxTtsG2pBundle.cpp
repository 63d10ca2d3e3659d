#include "DuzezorEduzu/TTS/LuxTts/G2p/LuxTtsG2p.h"

namespace DuzezorEduzu {

std::filesystem::path LuxTtsG2p::bundledResourceFolder() {
    // Set by the build from the installation's data folder.
    return DUZEZOREDUZU_RESOURCE_DIR;
}

} // namespace DuzezorEduzu
