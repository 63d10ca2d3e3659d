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
class ChatterboxNanoModels {
public:
    // The parts, as a loader or a test gathers them before they are checked.
    struct Parts {
        std::shared_ptr<platform::coreml::MLModel> prefill;
        std::shared_ptr<platform::coreml::MLModel> decode;
        std::shared_ptr<platform::coreml::MLModel> flow;
        std::shared_ptr<platform::coreml::MLModel> vocoder;
        ChatterboxNanoOutputCapacity capacity = ChatterboxNanoOutputCapacity::standard;
        std::shared_ptr<const ChatterboxNanoTokenizer> tokenizer;
        std::shared_ptr<const ChatterboxTables::Nano> tables;
        std::shared_ptr<const ChatterboxTables::Voice> voice;
        std::filesystem::path repoDir;
    };

    // Nothing loaded: the manager's empty slot.
    ChatterboxNanoModels() = default;
    // The parts, checked here so that a set that passed cannot be changed around the check: the tables
    // and the voice against the Nano shapes (validate), and the tokenizer's ids against the text table.
    // A set without tables or voice, or one that fails, is malformedAsset.
    explicit ChatterboxNanoModels(Parts parts);

    const Parts &parts() const { return parts_; }
    const std::shared_ptr<platform::coreml::MLModel> &prefill() const { return parts_.prefill; }
    const std::shared_ptr<platform::coreml::MLModel> &decode() const { return parts_.decode; }
    const std::shared_ptr<platform::coreml::MLModel> &flow() const { return parts_.flow; }
    const std::shared_ptr<platform::coreml::MLModel> &vocoder() const { return parts_.vocoder; }
    ChatterboxNanoOutputCapacity capacity() const { return parts_.capacity; }
    const std::shared_ptr<const ChatterboxNanoTokenizer> &tokenizer() const { return parts_.tokenizer; }
    const std::shared_ptr<const ChatterboxTables::Nano> &tables() const { return parts_.tables; }
    const std::shared_ptr<const ChatterboxTables::Voice> &voice() const { return parts_.voice; }
    const std::filesystem::path &repoDir() const { return parts_.repoDir; }

    // As the multilingual loader: cache test, hub download (variant "extended" for the extended
    // capacity), missing auxiliary files, models, then the auxiliary data with one re-fetch.
    static ChatterboxNanoModels load(const std::optional<std::filesystem::path> &directory,
                                     ChatterboxNanoOutputCapacity capacity,
                                     const DownloadProgressHandler &progressHandler,
                                     const ModelHub::CallOptions &options);
    // The files and names of one capacity on the loading road both Chatterbox families share.
    static ChatterboxModelSet::Layout layout(ChatterboxNanoOutputCapacity capacity);

    // The Nano shapes: the tables first, then the voice. Failures are malformedAsset.
    static void validate(const ChatterboxTables::Nano &tables, const ChatterboxTables::Voice &voice);

private:
    Parts parts_;
};

} // namespace DuzezorEduzu
