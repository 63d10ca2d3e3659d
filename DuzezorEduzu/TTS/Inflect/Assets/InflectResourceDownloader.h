#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/Inflect/InflectVariant.h"

#include <filesystem>
#include <optional>

// Puts a variant's nine Inflect models into the synthesis cache before the store loads them. No
// state: two callers may both find a file missing and both fetch the repository.
namespace DuzezorEduzu::InflectResourceDownloader {

// Returns <root>/<the repository's local folder> (root: `directory` as given, else the default cache
// root, created when missing), downloading the repository unless every model is complete there.
// A model that is there but incomplete is set aside and fetched whole (CachedCopy; offline it is left
// alone and a CachedCopyError names it). Hub errors become InflectError::downloadFailed, a stop
// CancellationError; the default root's file-system errors pass through.
std::filesystem::path ensureModels(InflectVariant variant,
                                   const std::optional<std::filesystem::path> &directory,
                                   DownloadProgressHandler progressHandler,
                                   const ModelHub::CallOptions &options);

} // namespace DuzezorEduzu::InflectResourceDownloader
