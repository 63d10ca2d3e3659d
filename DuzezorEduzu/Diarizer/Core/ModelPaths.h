#pragma once
#include <filesystem>

namespace DuzezorEduzu {

// Where the online diarizer finds its two models.
struct ModelPaths {
    std::filesystem::path segmentationPath;
    std::filesystem::path embeddingPath;
};

} // namespace DuzezorEduzu
