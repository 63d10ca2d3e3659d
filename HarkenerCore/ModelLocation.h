#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

namespace HarkenerCore {

// Where the speech and voice-activity models live when the front end names no folder, and what a
// complete speech-model folder holds.
struct ModelLocation {
    static constexpr std::string_view folderName = "it_legal_v5b_c80-coreml";
    static constexpr std::string_view vadFileName = "silero-vad-unified-256ms-v6.2.1.mlmodelc";
    // Checked in this order; the compiled models are folders.
    static constexpr std::array<std::string_view, 5> requiredFiles = {
        "Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecisionv3.mlmodelc",
        "parakeet_vocab.json"};

    // Application Support + "Quorvel-Harkener/models/" + folderName (read on every call).
    static std::filesystem::path defaultDirectory();
    // The parent of defaultDirectory() + "silero-vad/" + vadFileName.
    static std::filesystem::path defaultVadFile();
    // True when each required file exists in `folder`; stops at the first missing one.
    static bool isComplete(const std::filesystem::path &folder);
    // The first required file that `folder` lacks, none when it is complete.
    static std::optional<std::string_view> firstMissing(const std::filesystem::path &folder);
};

} // namespace HarkenerCore
