// Which manifest files a variant folder keeps, and which base package files it needs.
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneError.h"
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3Assets.h"

#include <set>

namespace DuzezorEduzu::KokoroAneV3Assets {

namespace {

bool v3AssetsKept(const std::string &path) {
    const bool package = (path.starts_with("fast/") || path.starts_with("decoder/")) &&
                         path.find(".mlpackage/") != std::string::npos;
    const bool topLevelVoice = path.find('/') == std::string::npos && path.ends_with(".bin");
    return package || path == "fast/native-source.json" || path == "vocab.json" || topLevelVoice;
}

} // namespace

std::vector<File> selectedFiles(const Manifest &manifest) {
    if (manifest.schemaVersion != 1)
        throw KokoroAneError::downloadFailed("Unsupported v3 manifest");
    // Every path is checked, also those the selection drops.
    for (const auto &file : manifest.files)
        validatePath(file.path);

    std::vector<File> kept;
    std::set<std::string> paths;
    bool duplicate = false;
    for (const auto &file : manifest.files) {
        if (!v3AssetsKept(file.path))
            continue;
        duplicate = duplicate || !paths.insert(file.path).second;
        kept.push_back(file);
    }
    bool complete = !duplicate && paths.count("fast/native-source.json") > 0;
    for (auto package : requiredV3Packages)
        complete = complete && paths.count(std::string(package) + ".mlpackage/Manifest.json") > 0;
    if (!complete)
        throw KokoroAneError::downloadFailed("Incomplete v3 manifest");
    return kept;
}

} // namespace DuzezorEduzu::KokoroAneV3Assets
