#pragma once
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelVersion.h"
#include "DuzezorEduzu/ASR/Parakeet/SlidingWindow/TDT/AsrModelsError.h"
#include "DuzezorEduzu/Shared/ASR/ASRConstants.h"
#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "platform/coreml/MLComputeUnits.h"
#include "platform/coreml/MLModelConfiguration.h"
#include "platform/coreml/MLPredictionOptions.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// One loaded Parakeet model set. Copies share the model objects; nothing changes after construction.
class AsrModels {
public:
    using MLModelPtr = std::shared_ptr<platform::coreml::MLModel>;
    using MLComputeUnits = platform::coreml::MLComputeUnits;
    using MLModelConfiguration = platform::coreml::MLModelConfiguration;
    using NameSet = std::set<std::string>;

    // Encoder, decoder, joint and vocabulary file names of one version and precision.
    struct ModelFileNames {
        std::string encoder;
        std::string decoder;
        std::string joint;
        std::string vocabulary;
        bool operator==(const ModelFileNames &) const = default;
    };

    AsrModels(MLModelPtr encoder, MLModelPtr preprocessor, MLModelPtr decoder, MLModelPtr joint,
              MLModelPtr ctcHead, MLModelConfiguration configuration, Vocabulary vocabulary,
              AsrModelVersion version);

    const MLModelPtr &encoder() const { return encoder_; }
    const MLModelPtr &preprocessor() const { return preprocessor_; }
    const MLModelPtr &decoder() const { return decoder_; }
    const MLModelPtr &joint() const { return joint_; }
    const MLModelPtr &ctcHead() const { return ctcHead_; }
    const MLModelConfiguration &configuration() const { return configuration_; }
    const Vocabulary &vocabulary() const { return vocabulary_; }
    AsrModelVersion version() const { return version_; }
    bool usesSplitFrontend() const { return version_ != AsrModelVersion::tdtCtc110m; }

    // What each version needs, where it lives and how it is configured.
    static const NameSet &requiredModelNames();
    static ModelFileNames getModelFileNames(AsrModelVersion version,
                                            ParakeetEncoderPrecision encoderPrecision);
    static NameSet getRequiredModels(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision);
    // The version's folder beside `directory` (the folder itself when it already has that name), read as
    // the hub reads a caller's folder: a trailing "/" or "/." names the same folder, a relative one is
    // below the working folder.
    static std::filesystem::path repoPath(const std::filesystem::path &from, AsrModelVersion version);
    // The variant string the hub is given: the precision's raw value for v3, nothing otherwise.
    static std::optional<std::string> hubVariant(AsrModelVersion version,
                                                 ParakeetEncoderPrecision encoderPrecision);
    // "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine", else "unknown(N)".
    static std::string computeUnitsName(MLComputeUnits units);

    // Throws AsrModelsError (modelNotFound, loadingFailed).
    static Vocabulary parseVocabulary(const std::filesystem::path &at);
    // The vocabulary the version's models decode with: every id below the blank, else loadingFailed.
    // Any other copy decodes into missing words or an empty text that looks like a success.
    static Vocabulary readVocabulary(const std::filesystem::path &at, AsrModelVersion version);

    // dador and davevi2 need system version 15; throws loadingFailed on an older one.
    static void checkPlatformSupport(AsrModelVersion version);
    static void checkPlatformSupport(AsrModelVersion version, int systemMajorVersion);
    // The major number of the shared OperatingSystemVersion setting; the setter sets it with minor 0
    // (nullopt restores the runtime's own).
    static int systemMajorVersion();
    static void setSystemMajorVersion(std::optional<int> version);

    static MLModelConfiguration defaultConfiguration();
    static MLModelConfiguration optimizedConfiguration(bool enableFP16 = true);
    static platform::coreml::MLPredictionOptions optimizedPredictionOptions();

    // Loading, from a folder or through the model hub.
    // Opens every file straight from `from`; never touches the network or the folder.
    static AsrModels loadLocal(const std::filesystem::path &from,
                               AsrModelVersion version = AsrModelVersion::v3,
                               const std::optional<MLModelConfiguration> &configuration = std::nullopt,
                               ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8,
                               std::optional<MLComputeUnits> encoderComputeUnits = std::nullopt);

    // Every model through the model hub (download, and one purge-and-retry of a damaged cache).
    static AsrModels load(const std::filesystem::path &from,
                          const std::optional<MLModelConfiguration> &configuration, AsrModelVersion version,
                          ParakeetEncoderPrecision encoderPrecision,
                          std::optional<MLComputeUnits> encoderComputeUnits,
                          DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);

    static std::filesystem::path download(const std::optional<std::filesystem::path> &to, bool force,
                                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                          DownloadProgressHandler progressHandler,
                                          const ModelHub::CallOptions &options);

    static AsrModels downloadAndLoad(const std::optional<std::filesystem::path> &to,
                                     const std::optional<MLModelConfiguration> &configuration,
                                     AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     DownloadProgressHandler progressHandler,
                                     const ModelHub::CallOptions &options);

    static AsrModels loadFromCache(const std::optional<MLModelConfiguration> &configuration,
                                   AsrModelVersion version, std::optional<MLComputeUnits> encoderComputeUnits,
                                   DownloadProgressHandler progressHandler,
                                   const ModelHub::CallOptions &options);

    static AsrModels loadWithAutoRecovery(const std::optional<std::filesystem::path> &from,
                                          const std::optional<MLModelConfiguration> &configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          DownloadProgressHandler progressHandler,
                                          const ModelHub::CallOptions &options);

    static std::filesystem::path defaultCacheDirectory(AsrModelVersion version);

    // Existence of every required model folder and the vocabulary file; never fails.
    static bool modelsExist(const std::filesystem::path &at, AsrModelVersion version,
                            ParakeetEncoderPrecision encoderPrecision);
    // Guesses the version from the path (v3 when nothing matches), precision int8.
    static bool modelsExist(const std::filesystem::path &at);

    // Opens every model of the default cache on the CPU; false (with a log line) on any problem.
    static bool isModelValid(AsrModelVersion version = AsrModelVersion::v3,
                             ParakeetEncoderPrecision encoderPrecision = ParakeetEncoderPrecision::int8);

    static const AppLogger &logger();

private:
    static void ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                                           const std::filesystem::path &targetDir,
                                           const ModelHub::CallOptions &options);

    MLModelPtr encoder_;
    MLModelPtr preprocessor_;
    MLModelPtr decoder_;
    MLModelPtr joint_;
    MLModelPtr ctcHead_;
    MLModelConfiguration configuration_;
    Vocabulary vocabulary_;
    AsrModelVersion version_;
};

} // namespace DuzezorEduzu
