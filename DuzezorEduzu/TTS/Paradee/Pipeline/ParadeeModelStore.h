#pragma once
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "DuzezorEduzu/TTS/Paradee/ParadeeVariant.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/sys/LoadInFlight.h"
#include "platform/sys/ResetCount.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

class KokoroAneVocab;

// The Paradee text and acoustic models and the phoneme vocabulary, fetched into the synthesis cache
// when anything is missing and loaded together. One mutex guards the fields: the download and the
// loads run without it, overlapping first loads share one, and the three are installed together.
class ParadeeModelStore {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    ParadeeModelStore(ParadeeVariant variant, std::optional<std::filesystem::path> directory,
                      platform::coreml::MLComputeUnits computeUnits);
    ~ParadeeModelStore();

    // Refuses compute units with the GPU before touching any file, downloads what is missing and
    // loads all three; returns at once while they are loaded. A failure installs none of them; an
    // unload() meanwhile makes it fail with notInitialized; a stop surfaces as CancellationError.
    void loadIfNeeded(const ModelHub::CallOptions &options);

    // (text, acoustic); ParadeeError::notInitialized unless both are loaded.
    std::pair<ModelPtr, ModelPtr> models() const;
    // The three a request holds to its end, taken together; ParadeeError::notInitialized while absent.
    struct InUse {
        ModelPtr text;
        ModelPtr acoustic;
        std::shared_ptr<const KokoroAneVocab> vocab;
    };
    InUse inUse() const;
    // ParadeeError::notInitialized while absent.
    std::shared_ptr<const KokoroAneVocab> vocabulary() const;

    void unload();

private:
    friend struct ParadeeModelStoreInternals; // the tests' window into the loads in flight

    // What one load got, installed together.
    struct LoadedModels {
        ModelPtr text;
        ModelPtr acoustic;
        std::shared_ptr<const KokoroAneVocab> vocab;
        std::string folder;
    };
    std::filesystem::path ensureModels(const ModelHub::CallOptions &options) const;
    ModelPtr loadModel(const std::filesystem::path &repoDir, const std::string &fileName) const;

    mutable std::mutex mutex_;
    AppLogger logger;
    const ParadeeVariant variant;
    const std::optional<std::filesystem::path> directory;
    const platform::coreml::MLComputeUnits computeUnits;
    ModelPtr textModel;
    ModelPtr acousticModel;
    std::shared_ptr<const KokoroAneVocab> vocab;
    // The load running now, shared by overlapping calls; it carries no value, only its end or error.
    platform::sys::LoadInFlight<LoadedModels> loading_;
    // Advanced by unload(); a load begun before it installs nothing.
    platform::sys::ResetCount unloads_;
};

} // namespace DuzezorEduzu
