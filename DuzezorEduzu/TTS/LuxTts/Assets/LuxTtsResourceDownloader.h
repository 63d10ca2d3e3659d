#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

// Keeps one LuxTTS variant in the synthesis cache: "<root>/luxtts", the root being the directory given
// or "Models" in the synthesis cache folder. Holds no state.
namespace DuzezorEduzu::LuxTtsResourceDownloader {

// Downloads the variant's files unless all six are complete; returns the model folder. Throws
// LuxTtsError::downloadFailed for a failed download, CancellationError for a stop; a cache root that cannot
// be made passes through.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path> &directory,
                                   const std::string &variant, DownloadProgressHandler progressHandler,
                                   const ModelHub::CallOptions &options);

} // namespace DuzezorEduzu::LuxTtsResourceDownloader
