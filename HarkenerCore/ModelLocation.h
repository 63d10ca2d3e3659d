#pragma once
#include <filesystem>
#include <string_view>

namespace HarkenerCore {

// Where the speech and voice-activity models live when the front end names no folder.
struct ModelLocation {
    static constexpr std::string_view folderName = "it_legal_v5b_c80-coreml";
    // Application Support + "Quorvel-Harkener/models/" + folderName (read on every call).
    static std::filesystem::path defaultDirectory();
    // The parent of defaultDirectory() + "silero-vad/silero-vad-unified-256ms-v6.2.1.mlmodelc".
    static std::filesystem::path defaultVadFile();
};

} // namespace HarkenerCore
