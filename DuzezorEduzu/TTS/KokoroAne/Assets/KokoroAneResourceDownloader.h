#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/KokoroAne/KokoroAneVariant.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace DuzezorEduzu::KokoroAneResourceDownloader {

// Makes sure every file the Kokoro engine reads is in the local synthesis cache, fetching what is
// missing from "VoxtaneInference/kokoro-82m-coreml" at "main". Presence of a file is the cache test;
// no state is kept between calls. `directory` replaces the default models folder (the synthesis
// cache root + "Models"). Every operation takes the caller's options: a stop request in them ends a
// transfer with CancellationError.

inline constexpr std::string_view modelsSubdirectory = "Models";

// The variant's repository folder inside the models folder.
std::filesystem::path repositoryDirectory(KokoroAneVariant variant,
                                          const std::optional<std::filesystem::path> &directory);

// Repairs outdated bundles, then downloads the variant's repository unless every required name is
// present. Returns the repository folder.
std::filesystem::path ensureModels(KokoroAneVariant variant,
                                   const std::optional<std::filesystem::path> &directory,
                                   DownloadProgressHandler progressHandler,
                                   const ModelHub::CallOptions &options);

// The voice's 522240-byte pack, fetched as is or converted from the repository's JSON form. The name
// is reduced to letters, numbers and "_" first. Fails with KokoroAneError: downloadFailed for a name
// with nothing left or a fetch that failed otherwise; voiceNotFound, naming what the hub answered and
// listing the voices of the voice's language that can be had, when the hub has neither form;
// invalidVoicePack, naming the hub's file, when the hub holds it damaged. Write errors pass through.
std::filesystem::path ensureVoicePack(const std::string &name, const std::filesystem::path &repoDirectory,
                                      KokoroAneVariant variant, const ModelHub::CallOptions &options);

// A lexicon file ("fr_lexicon_cache.json", ...) in the shared "kokoro" folder. The name must be one
// plain path component, else downloadFailed "Invalid lexicon file name: " + the name.
std::filesystem::path ensureLexiconCache(const std::string &name,
                                         const std::optional<std::filesystem::path> &directory,
                                         const ModelHub::CallOptions &options);

// "us_lexicon_cache.json" in the shared "kokoro" folder, or none (with a warning) when it cannot be
// had. Only a cancellation is thrown.
std::optional<std::filesystem::path>
ensureEnglishLexicon(const std::optional<std::filesystem::path> &directory,
                     const ModelHub::CallOptions &options);

// The English neural grapheme-to-phoneme model in the shared "kokoro" folder.
void ensureG2PAssets(const std::optional<std::filesystem::path> &directory,
                     DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);

// The multilingual byte-level model's two bundles, each fetched whole when any compiled file is missing.
void ensureMultilingualG2PAssets(const std::optional<std::filesystem::path> &directory,
                                 DownloadProgressHandler progressHandler,
                                 const ModelHub::CallOptions &options);

// Mandarin and Japanese front-end assets inside a repository folder. The Mandarin pinyin and the
// Japanese dictionary operations throw; the segmentation tables and the polyphone model give none
// when they cannot be had. The progress handler is accepted for callers' symmetry and never called.
std::filesystem::path ensureMandarinG2P(const std::filesystem::path &repoDirectory,
                                        DownloadProgressHandler progressHandler,
                                        const ModelHub::CallOptions &options);
std::optional<std::filesystem::path> ensureMandarinJiebaHmm(const std::filesystem::path &repoDirectory,
                                                            const ModelHub::CallOptions &options);
std::optional<std::filesystem::path> ensureMandarinG2pw(const std::filesystem::path &repoDirectory,
                                                        const ModelHub::CallOptions &options);
std::filesystem::path ensureJapaneseG2P(const std::filesystem::path &repoDirectory,
                                        const ModelHub::CallOptions &options);

} // namespace DuzezorEduzu::KokoroAneResourceDownloader
