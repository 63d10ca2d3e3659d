#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3Voice.h"
#include "DuzezorEduzu/TTS/Supertonic3/Supertonic3VoiceStyle.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// Keeps the Supertonic-3 repository in the synthesis cache: "<root>/supertonic-3", the root being the
// directory given or "Models" in the synthesis cache folder. Holds no state.
namespace DuzezorEduzu::Supertonic3ResourceDownloader {

// The root given, or the default one (created when missing; its error passes through unchanged).
std::filesystem::path cacheRoot(const std::optional<std::filesystem::path> &directory);

// Downloads the variant's files unless all are complete; returns the repository folder.
// Throws Supertonic3Error::downloadFailed for a failed download, CancellationError for a stop.
std::filesystem::path ensureModels(const std::optional<std::filesystem::path> &directory,
                                   const std::optional<std::string> &veVariant,
                                   DownloadProgressHandler progressHandler,
                                   const ModelHub::CallOptions &options);

// What a cached copy of these files runs when they are whole but do not load: ensureModels again.
std::function<void()> refetchModels(const std::optional<std::filesystem::path> &directory,
                                    const std::optional<std::string> &veVariant,
                                    const ModelHub::CallOptions &options);

// The voice's style file, fetched alone when missing; returns its location.
std::filesystem::path downloadVoiceStyle(Supertonic3Voice voice,
                                         const std::optional<std::filesystem::path> &directory,
                                         DownloadProgressHandler progressHandler,
                                         const ModelHub::CallOptions &options);

Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice,
                                     const std::optional<std::filesystem::path> &directory,
                                     DownloadProgressHandler progressHandler,
                                     const ModelHub::CallOptions &options);

} // namespace DuzezorEduzu::Supertonic3ResourceDownloader
