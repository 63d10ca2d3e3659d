#pragma once
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/ChatterboxNanoOutputCapacity.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/Chatterbox/Assets/ChatterboxTables.h"
#include "DuzezorEduzu/TTS/Chatterbox/ChatterboxModelSet.h"
#include "DuzezorEduzu/TTS/Chatterbox/Nano/ChatterboxNanoTokenizer.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// Everything one Nano output capacity reads: the four compiled models, the byte-level tokenizer, the
// text and speech tables and the default voice. Copies share the loaded parts.
struct ChatterboxNanoModels {
    std::shared_ptr<platform::coreml::MLModel> prefill;
    std::shared_ptr<platform::coreml::MLModel> decode;
    std::shared_ptr<platform::coreml::MLModel> flow;
    std::shared_ptr<platform::coreml::MLModel> vocoder;
    ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
    std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
    std::shared_ptr<const ChatterboxTables::Nano> tables;
    std::shared_ptr<const ChatterboxTables::Voice> voice;
    std::filesystem::path repoDir;

    // As the multilingual loader: cache test, hub download (variant "extended" for the extended
    // capacity), missing auxiliary files, models, then the auxiliary data with one re-fetch.
    static ChatterboxNanoModels load(const std::optional<std::filesystem::path> &directory,
                                     ChatterboxNanoOutputCapacity capacity,
                                     const DownloadProgressHandler &progressHandler = {},
                                     const ModelHub::CallOptions &options = {});
    // The files and names of one capacity on the loading road both Chatterbox families share.
    static ChatterboxModelSet::Layout layout(ChatterboxNanoOutputCapacity capacity);

    // The Nano shapes: the tables first, then the voice. Failures are malformedAsset.
    static void validate(const ChatterboxTables::Nano &tables, const ChatterboxTables::Voice &voice);
};

} // namespace DuzezorEduzu
