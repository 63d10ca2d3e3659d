#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/CustomVocabularyContext.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/CustomVocabulary/TranscriptRescoring.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/Rescorer/VocabularyRescorer.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/WordSpotting/CtcModels.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/RecognizerConfiguration.h"
#include "DuzezorEduzu/ASR/Parakeet/Streaming/StreamingAsrManager.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedConfig.h"
#include "DuzezorEduzu/ASR/Parakeet/Unified/UnifiedModelLoading.h"
#include "DuzezorEduzu/Shared/Catalog/FamilyOptions/UnifiedEncoderPrecision.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/AppLogger.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/sys/OrderedDelivery.h"
#include "platform/sys/ResetCount.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace DuzezorEduzu {

// What the offline and the streaming unified managers share: the model set, the configuration it loads
// with, the loading entry points and the vocabulary session set-up. The operation lock is held for a
// whole load from a folder and for every operation of the manager that uses the models; a hub load takes
// it only once its files are in place, never over the transfer, and loads nothing when a cleanup came
// meanwhile. Partial texts are queued
// under it and handed to the callback in order, after their window with the lock released, so the
// callback may call back.
class UnifiedManagerLoading : public StreamingAsrManager {
public:
    ~UnifiedManagerLoading() override;

    const UnifiedConfig &config() const { return config_; }
    UnifiedEncoderPrecision encoderPrecision() const { return encoderPrecision_; }
    platform::coreml::MLModelConfiguration mlConfiguration() const;

    void loadModels(const std::filesystem::path &from);
    // root (default Application Support/DuzezorEduzu/Models)/parakeet-unified-en-0.6b, filled from the hub
    // with no lock held. A cleanup() before the folder is loaded wins: nothing is loaded and the call
    // ends not initialised.
    void loadModels(const std::optional<std::filesystem::path> &to,
                    const std::optional<platform::coreml::MLModelConfiguration> &configuration,
                    DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);
    void loadModels(const ModelHub::CallOptions &options) override;
    // The configuration the encoder was loaded with; nothing while it is not loaded.
    std::optional<platform::coreml::MLModelConfiguration> loadedEncoderConfiguration() const;

    // A new session for the vocabulary (the unified preset when no configuration is given), handed to
    // the other overload.
    void configureVocabularyBoosting(const CustomVocabularyContext &vocabulary, const CtcModels &ctcModels,
                                     std::optional<VocabularyRescorer::Config> config = std::nullopt);
    virtual void configureVocabularyBoosting(std::shared_ptr<const TranscriptRescoring> session,
                                             std::size_t termCount) = 0;

protected:
    // Without a configuration: cpuAndNeuralEngine with low-precision GPU accumulation allowed.
    UnifiedManagerLoading(std::optional<platform::coreml::MLModelConfiguration> configuration,
                          UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision,
                          std::string loggerCategory);

    // With operationMutex_ held (by the caller's guard): makes the queued callbacks with it released,
    // then takes it again, also when a callback throws.
    void deliverBetweenChunks();

    // Where the two managers' loading differs.
    virtual UnifiedLoadPlan loadPlan() const = 0;

    // The caller holds operationMutex_: the models go, and a hub load under way installs nothing.
    void releaseModelsLocked();

    AppLogger logger_;
    const UnifiedConfig config_;
    const UnifiedEncoderPrecision encoderPrecision_;

    mutable std::mutex operationMutex_;
    platform::sys::OrderedDelivery callbackDelivery_;
    // Under operationMutex_.
    UnifiedModelSet models_;
    // Advanced by releaseModelsLocked(), under operationMutex_.
    platform::sys::ResetCount cleanups_;

private:
    // The caller holds operationMutex_.
    void loadModelsFrom(const std::filesystem::path &from);

    RecognizerConfiguration mlConfiguration_;
};

} // namespace DuzezorEduzu
