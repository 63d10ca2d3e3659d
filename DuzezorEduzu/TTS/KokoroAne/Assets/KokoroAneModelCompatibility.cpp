#include "DuzezorEduzu/TTS/KokoroAne/Assets/KokoroAneModelCompatibility.h"

#include "DuzezorEduzu/Shared/Files/MappedFile.h"

#include <algorithm>
#include <functional>

namespace DuzezorEduzu::KokoroAneModelCompatibility {

namespace fs = std::filesystem;

bool isCompatibleBundle(const fs::path &bundle) {
    try {
        const auto file = MappedFile::open(bundle / "model.mil");
        const auto bytes = file.bytes();
        const std::boyer_moore_horspool_searcher searcher(flexibleShapeAttribute.begin(),
                                                          flexibleShapeAttribute.end());
        const auto *begin = reinterpret_cast<const char *>(bytes.data());
        const auto *end = begin + bytes.size();
        return std::search(begin, end, searcher) != end;
    } catch (const std::exception &) {
        return false;
    }
}

std::vector<std::string> existingBundlesRequiringMigration(const fs::path &in,
                                                           const std::set<std::string> &modelNames) {
    std::vector<std::string> names;
    for (const auto &name : modelNames) {
        std::error_code error;
        if (!fs::exists(fs::symlink_status(in / name, error)))
            continue;
        if (!isCompatibleBundle(in / name))
            names.push_back(name);
    }
    return names; // a std::set iterates in ascending order
}

} // namespace DuzezorEduzu::KokoroAneModelCompatibility
