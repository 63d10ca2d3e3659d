#pragma once
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/PocketTtsModelPlacement.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/PocketTtsPrecision.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/PocketTTS/Assets/PocketTtsConstantsLoader.h"
#include "DuzezorEduzu/TTS/PocketTTS/PocketTtsLanguage.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>

namespace DuzezorEduzu::PocketTtsResourceDownloader {

// Floats in each speaker re-projection file (encoder_recover_pinv.bin, speaker_proj_weight.bin).
inline constexpr std::size_t projectionFloatCount = 32768;

// "<root>/Models/pocket-tts": the local copy of the PocketTTS repository below a cache root.
std::filesystem::path repositoryFolder(const std::filesystem::path &root);

// Makes sure the pack's required files are in "<root>/Models/pocket-tts/v2.1/<pack>" and returns that
// folder. A cached pack gets its single-file backfills; the root is the directory or the synthesis cache.
std::filesystem::path ensureModels(PocketTtsLanguage language,
                                   const std::optional<std::filesystem::path> &directory,
                                   PocketTtsPrecision precision, PocketTtsModelPlacement placement,
                                   DownloadProgressHandler progressHandler,
                                   const ModelHub::CallOptions &options);

// The shared Mimi encoder folder, downloaded when missing.
std::filesystem::path ensureMimiEncoder(const std::optional<std::filesystem::path> &directory,
                                        std::stop_token stop);

// The pack's own Mimi encoder, or none when it cannot be had whole. Only a cancellation is thrown.
std::optional<std::filesystem::path>
ensurePackMimiEncoder(PocketTtsLanguage language, const std::optional<std::filesystem::path> &directory,
                      std::stop_token stop);

// The voice "<name>.safetensors" of the pack (the name reduced to letters, numbers and "_"), fetched
// when missing.
PocketTtsVoiceData ensureVoice(const std::string &name, PocketTtsLanguage language,
                               const std::filesystem::path &languageRoot, std::stop_token stop);

// Whether the pack download leaves out a file at this repository path.
bool shouldSkipAsset(const std::string &path, const std::set<std::string> &required);

} // namespace DuzezorEduzu::PocketTtsResourceDownloader
