#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"

#include <filesystem>
#include <optional>
#include <stop_token>

// Puts what the StyleTTS2 family needs into the per-user model cache before anything loads it: the
// eight default stage models, the bucket models, and the Kokoro G2P files and lexicon shared with
// Inflect. No state and no lock: two callers may both find a file missing and both fetch it.
namespace DuzezorEduzu::StyleTTS2ResourceDownloader {

// TtsCacheDirectory::ensure() / "Models", created when nothing is there.
std::filesystem::path defaultCacheRoot();

// Returns <root>/styletts2 (root: `directory`, else the default cache root), downloading the default
// models when any is missing or incomplete. Hub errors become StyleTTS2Error::downloadFailed; a stop
// surfaces as CancellationError here and below.
std::filesystem::path ensureDefaultModels(const std::optional<std::filesystem::path> &directory,
                                          DownloadProgressHandler progressHandler,
                                          const ModelHub::CallOptions &options);

// Makes sure both files of bucket T are in `in` (the styletts2 folder), downloading the bucket's variant
// into its parent. StyleTTS2Error::noBucketAvailable for a T other than 64, 128 or 256.
void ensureBucket(int forT, const std::filesystem::path &in, const ModelHub::CallOptions &options);

// Makes sure the three G2P files are in <root>/kokoro.
void ensureG2PAssets(const std::optional<std::filesystem::path> &directory,
                     DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);

// The lexicon file <default cache root>/kokoro/us_lexicon_cache.json, fetched when missing. Always the
// default cache root: the lexicon is shared by every caller whatever folder it uses for models.
std::filesystem::path ensureLexiconCache(std::stop_token stop);

} // namespace DuzezorEduzu::StyleTTS2ResourceDownloader
