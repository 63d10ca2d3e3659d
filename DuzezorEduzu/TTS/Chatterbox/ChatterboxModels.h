#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxTables.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModelSet.h"
#include "DuzezorEduzu/TTS/Chatterbox/Tokenizer/ChatterboxTokenizer.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// Everything the multilingual pipeline reads: the four compiled models, the tokenizer, the tables and
// the default voice. Copies share the models, the tokenizer and the table storage.
struct ChatterboxModels {
    std::shared_ptr<platform::coreml::MLModel> prefill;
    std::shared_ptr<platform::coreml::MLModel> decode;
    std::shared_ptr<platform::coreml::MLModel> flow;
    std::shared_ptr<platform::coreml::MLModel> vocoder;
    std::shared_ptr<const ChatterboxTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
    std::filesystem::path repoDir;

    // Finds the files in the cache root (default: "Models" under the synthesis cache), fetches what is
    // missing, loads and checks everything. Download, file and model errors pass through unchanged;
    // malformed auxiliary files are fetched again once.
    static ChatterboxModels load(const std::optional<std::filesystem::path> &directory,
                                 const DownloadProgressHandler &progressHandler,
                                 const ModelHub::CallOptions &options);
    // The family's files and names on the loading road both Chatterbox families share.
    static ChatterboxModelSet::Layout layout();
};

} // namespace DuzezorEduzu
