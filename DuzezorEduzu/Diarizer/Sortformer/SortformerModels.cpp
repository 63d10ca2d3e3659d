#include "DuzezorEduzu/Diarizer/Sortformer/SortformerModels.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>

#include "DuzezorEduzu/Diarizer/Sortformer/SortformerConfigCheck.h"
#include "DuzezorEduzu/Diarizer/Sortformer/SortformerError.h"
#include "DuzezorEduzu/Shared/Download/CallerFolder.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/SystemInfo.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/Shared/ModelIO/MLModelConfigurationUtils.h"
#include "DuzezorEduzu/Shared/ModelIO/PackageLoading.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/sys/HostInfo.h"
#include "platform/sys/NumberCheck.h"

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using SortformerModelVariant = ModelNames::Sortformer::Variant;

double sortformerSecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string sortformerTwoDecimals(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

std::string_view sortformerVariantCaseName(SortformerModelVariant variant) {
    switch (variant) {
    case SortformerModelVariant::fastV2:
        return "fastV2";
    case SortformerModelVariant::fastV2_1:
        return "fastV2_1";
    case SortformerModelVariant::balancedV2:
        return "balancedV2";
    case SortformerModelVariant::balancedV2_1:
        return "balancedV2_1";
    case SortformerModelVariant::highContextV2:
        return "highContextV2";
    case SortformerModelVariant::highContextV2_1:
        return "highContextV2_1";
    case SortformerModelVariant::efficientV2_1:
        return "efficientV2_1";
    }
    return "unknown";
}

// An optional sign, then decimal digits only, within 64 bits.
std::optional<std::int64_t> sortformerStrictInteger(const std::string &text) {
    std::size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
        negative = text[at++] == '-';
    if (at == text.size())
        return std::nullopt;
    std::uint64_t magnitude = 0;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (limit - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    if (negative)
        return magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                     : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// What the main model returned, read checked: a NaN or an infinity is refused naming the output.
FiniteOutputReader sortformerOutputs(const platform::coreml::MLFeatureProvider &outputs) {
    return FiniteOutputReader(outputs, [](const OutputRefusal &refusal) {
        throw SortformerError(SortformerError::Case::inferenceFailed, "Sortformer model output " + refusal.text);
    });
}

// The named output when it is an array of the given type (and, when asked, not empty), its values checked.
// An output of another type leaves the name to its alternative, so its type is looked at first.
std::shared_ptr<MLMultiArray> sortformerOutputArray(const FiniteOutputReader &outputs, const std::string &name,
                                                    MLMultiArrayDataType type, bool nonEmpty = false) {
    if (!outputs.has(name) || outputs.array(name, 0, OutputValues::any)->dataType() != type ||
        (nonEmpty && outputs.array(name, 0, OutputValues::any)->count() < 1))
        return nullptr;
    return outputs.array(name, 0);
}

std::vector<float> sortformerFloatsOf(const MLMultiArray &array) {
    std::vector<float> values(static_cast<std::size_t>(array.count()));
    for (std::int64_t i = 0; i < array.count(); ++i)
        values[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
    return values;
}

void sortformerSetLength(MLMultiArray &array, int length) {
    array.setValue(0, static_cast<double>(length));
}

// A length tells the model how many rows of its input array are real: never fewer than none, never
// more than the array has.
void sortformerCheckLength(int length, const MLMultiArray &rows, const char *name) {
    const std::int64_t held = rows.shape().size() >= 2 ? rows.shape()[1] : 0;
    if (length < 0 || length > held)
        throw SortformerError(SortformerError::Case::invalidState,
                              std::string(name) + " " + std::to_string(length) + " is outside 0 to " +
                                  std::to_string(held) + " rows");
}

} // namespace

const AppLogger &SortformerModels::logger() {
    static const AppLogger instance("SortformerModels");
    return instance;
}

SortformerModels::SortformerModels(const SortformerConfig &config,
                                   std::shared_ptr<platform::coreml::MLModel> main,
                                   double compilationDuration)
    : mainModel_(std::move(main)),
      compilationDuration_(platform::sys::NumberCheck("SortformerModels")
                               .nonNegative(compilationDuration, "compilationDuration")),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()) {
    // The input arrays are sized by the settable geometry.
    checkedSortformerConfig(config);
    // A record around no model would let a diarizer report itself ready and die at its first chunk.
    if (!mainModel_)
        throw SortformerError(SortformerError::Case::notInitialized);
    const std::int64_t dims = SortformerConfig::preEncoderDims;
    chunkArray_ = memoryOptimizer_->createAlignedArray(
        {1, config.chunkMelFrames(), SortformerConfig::melFeatures}, MLMultiArrayDataType::Float32);
    fifoArray_ =
        memoryOptimizer_->createAlignedArray({1, config.fifoLen, dims}, MLMultiArrayDataType::Float32);
    spkcacheArray_ =
        memoryOptimizer_->createAlignedArray({1, config.spkcacheLen, dims}, MLMultiArrayDataType::Float32);
    chunkLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::Int32);
    fifoLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::Int32);
    spkcacheLengthArray_ = memoryOptimizer_->createAlignedArray({1}, MLMultiArrayDataType::Int32);
}

SortformerModels::SortformerModels(const SortformerModels &other)
    : mainModel_(other.mainModel_), compilationDuration_(other.compilationDuration_),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      chunkArray_(memoryOptimizer_->createAlignedArrayLike(*other.chunkArray_)),
      fifoArray_(memoryOptimizer_->createAlignedArrayLike(*other.fifoArray_)),
      spkcacheArray_(memoryOptimizer_->createAlignedArrayLike(*other.spkcacheArray_)),
      chunkLengthArray_(memoryOptimizer_->createAlignedArrayLike(*other.chunkLengthArray_)),
      fifoLengthArray_(memoryOptimizer_->createAlignedArrayLike(*other.fifoLengthArray_)),
      spkcacheLengthArray_(memoryOptimizer_->createAlignedArrayLike(*other.spkcacheLengthArray_)) {}

SortformerModels &SortformerModels::operator=(const SortformerModels &other) {
    if (this != &other)
        *this = SortformerModels(other);
    return *this;
}

std::shared_ptr<platform::coreml::MLModel>
SortformerModels::loadModelFile(const std::filesystem::path &given,
                                const platform::coreml::MLModelConfiguration &configuration) {
    // Compiled folders load as they are; packages are compiled first (and the compiled copy removed).
    // Decided on the folder as meant: "Sortformer.mlmodelc/" is a compiled folder too.
    const std::filesystem::path path = callerFolder(given);
    return path.extension() == ".mlmodelc" ? platform::coreml::MLModel::load(path, configuration)
                                           : loadCompiledPackage(path, configuration);
}

platform::coreml::MLModelConfiguration SortformerModels::defaultConfiguration() {
    platform::coreml::MLModelConfiguration configuration;
    configuration.allowLowPrecisionAccumulationOnGPU = true;
    configuration.computeUnits =
        std::getenv("CI") != nullptr ? MLComputeUnits::cpuAndNeuralEngine : MLComputeUnits::all;
    return configuration;
}

MLComputeUnits SortformerModels::recommendedComputeUnits(const SortformerConfig &config,
                                                         std::optional<std::uint64_t> physicalMemoryBytes) {
    const auto variant = config.modelVariant();
    if (variant != SortformerModelVariant::highContextV2 &&
        variant != SortformerModelVariant::highContextV2_1)
        return MLComputeUnits::all;
    if (config.precision != ModelNames::Sortformer::ModelPrecision::fp16)
        return MLComputeUnits::all;
    const std::uint64_t bytes =
        physicalMemoryBytes ? *physicalMemoryBytes : platform::sys::readHostFacts().physicalMemoryBytes;
    const double gib = static_cast<double>(bytes) / 1073741824.0;
    if (!(gib < 8.0))
        return MLComputeUnits::all;
    char memory[64];
    std::snprintf(memory, sizeof memory, "%.1f", gib);
    logger().warning("Loading large fp16 " + std::string(sortformerVariantCaseName(*variant)) +
                     " head on a " + memory +
                     "GB device with .cpuOnly to avoid the multi-minute ANE compile hang. Use "
                     "SortformerConfig.precision = .palettized for an ANE-friendly ~330MB build, or pass "
                     "computeUnits explicitly to override.");
    return MLComputeUnits::cpuOnly;
}

SortformerModels SortformerModels::load(const SortformerConfig &config,
                                        const std::filesystem::path &mainModelPath,
                                        std::optional<MLComputeUnits> computeUnits) {
    checkedSortformerConfig(config);
    logger().info("Loading Sortformer models from local paths (combined pipeline mode)");
    const auto start = std::chrono::steady_clock::now();
    logger().info("Compiling main model...");
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits ? *computeUnits : recommendedComputeUnits(config);
    auto model = loadModelFile(mainModelPath, configuration);
    logger().info("Loaded main Sortformer model (computeUnits=" +
                  std::to_string(platform::coreml::rawValue(configuration.computeUnits)) + ")");
    const double elapsed = sortformerSecondsSince(start);
    logger().info("Models loaded in " + sortformerTwoDecimals(elapsed) + "s");
    return SortformerModels(config, std::move(model), elapsed);
}

SortformerModels SortformerModels::loadFromHuggingFace(const SortformerConfig &config,
                                                       std::optional<std::filesystem::path> cacheDirectory,
                                                       std::optional<MLComputeUnits> computeUnits,
                                                       DownloadProgressHandler progressHandler,
                                                       const ModelHub::CallOptions &options) {
    checkedSortformerConfig(config);
    logger().info("Loading Sortformer models from HuggingFace...");
    const auto start = std::chrono::steady_clock::now();
    const std::filesystem::path folder =
        cacheDirectory ? callerFolder(*cacheDirectory) : MLModelConfigurationUtils::defaultModelsDirectory();
    const auto variant = config.modelVariant();
    if (!variant)
        throw SortformerError(SortformerError::Case::modelLoadFailed, "Unsupported Sortformer configuration");
    const std::string file = ModelNames::Sortformer::fileName(*variant, config.precision);
    logger().info("Downloading Sortformer models from HuggingFace from bundle: " + file + "...");
    const MLComputeUnits units = computeUnits ? *computeUnits : recommendedComputeUnits(config);
    SystemInfo::logOnce(ModelHub::logger());
    const auto models =
        ModelHub::loadModels(Repo::sortformer, {file}, folder, units, file, DownloadConfig::defaultConfig(),
                             std::move(progressHandler), options);
    const auto found = models.find(file);
    if (found == models.end() || !found->second)
        throw SortformerError(SortformerError::Case::modelLoadFailed,
                              "Failed to load Sortformer models from HuggingFace");
    const double elapsed = sortformerSecondsSince(start);
    logger().info("Sortformer models loaded from HuggingFace in " + sortformerTwoDecimals(elapsed) + "s");
    return SortformerModels(config, found->second, elapsed);
}

std::optional<SortformerModels::EmbeddedConfig> SortformerModels::embeddedConfig() const {
    const auto &metadata = mainModel_->modelDescription().metadata.creatorDefined;
    std::int64_t values[5];
    const char *const keys[5] = {"chunk_len", "chunk_left_context", "chunk_right_context", "fifo_len",
                                 "spkcache_len"};
    for (int i = 0; i < 5; ++i) {
        const auto found = metadata.find(keys[i]);
        if (found == metadata.end())
            return std::nullopt;
        const auto parsed = sortformerStrictInteger(found->second);
        if (!parsed)
            return std::nullopt;
        values[i] = *parsed;
    }
    return EmbeddedConfig{values[0], values[1], values[2], values[3], values[4]};
}

SortformerModels::MainModelOutput
SortformerModels::runMainModel(std::span<const float> chunk, int chunkLength, std::span<const float> spkcache,
                               int spkcacheLength, std::span<const float> fifo, int fifoLength,
                               const SortformerConfig &) {
    sortformerCheckLength(chunkLength, *chunkArray_, "chunkLength");
    sortformerCheckLength(fifoLength, *fifoArray_, "fifoLength");
    sortformerCheckLength(spkcacheLength, *spkcacheArray_, "spkcacheLength");
    memoryOptimizer_->optimizedCopy(chunk, *chunkArray_, 0, true);
    memoryOptimizer_->optimizedCopy(fifo, *fifoArray_, 0, true);
    memoryOptimizer_->optimizedCopy(spkcache, *spkcacheArray_, 0, true);
    sortformerSetLength(*chunkLengthArray_, chunkLength);
    sortformerSetLength(*fifoLengthArray_, fifoLength);
    sortformerSetLength(*spkcacheLengthArray_, spkcacheLength);

    const platform::coreml::MLDictionaryFeatureProvider inputs(
        std::map<std::string, std::shared_ptr<MLMultiArray>>{
            {"chunk", chunkArray_},
            {"chunk_lengths", chunkLengthArray_},
            {"spkcache", spkcacheArray_},
            {"spkcache_lengths", spkcacheLengthArray_},
            {"fifo", fifoArray_},
            {"fifo_lengths", fifoLengthArray_},
        });
    const auto prediction = mainModel_->prediction(inputs);
    const FiniteOutputReader outputs = sortformerOutputs(*prediction);

    MainModelOutput result;
    std::string predsName = "speaker_preds_out";
    auto preds = sortformerOutputArray(outputs, predsName, MLMultiArrayDataType::Float32);
    if (!preds) {
        predsName = "speaker_preds";
        preds = sortformerOutputArray(outputs, predsName, MLMultiArrayDataType::Float32);
    }
    if (!preds)
        throw SortformerError(SortformerError::Case::inferenceFailed,
                              "Missing speaker_preds or speaker_preds_out");
    result.predictions = sortformerFloatsOf(*preds);

    std::string lengthsName = "chunk_pre_encoder_lengths_out";
    auto lengths = sortformerOutputArray(outputs, lengthsName, MLMultiArrayDataType::Int32, true);
    if (!lengths) {
        lengthsName = "chunk_pre_encoder_lengths";
        lengths = sortformerOutputArray(outputs, lengthsName, MLMultiArrayDataType::Int32, true);
    }
    if (!lengths)
        throw SortformerError(SortformerError::Case::inferenceFailed,
                              "Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out");
    // The encoder's frames for this chunk: at least one for any mel frame, never more than the
    // subsampled input holds. A length outside would drop the chunk's embeddings or read past them.
    const double returned = lengths->value(0);
    const int factor = SortformerConfig::subsamplingFactor;
    const int most = (std::max(0, chunkLength) + factor - 1) / factor;
    if (!(returned >= (chunkLength > 0 ? 1 : 0) && returned <= most))
        throw SortformerError(SortformerError::Case::inferenceFailed,
                              "Sortformer model output `" + lengthsName + "` is " +
                                  platform::sys::numberText(returned) + " for " +
                                  std::to_string(chunkLength) + " mel frames; it must lie between 1 and " +
                                  std::to_string(most));
    result.chunkLength = static_cast<int>(returned);

    std::string embeddingsName = "chunk_pre_encoder_embs_out";
    auto embeddings = sortformerOutputArray(outputs, embeddingsName, MLMultiArrayDataType::Float32);
    if (!embeddings) // a half-precision build widens to single precision
        embeddings = sortformerOutputArray(outputs, embeddingsName, MLMultiArrayDataType::Float16);
    if (!embeddings) {
        embeddingsName = "chunk_pre_encoder_embs";
        embeddings = sortformerOutputArray(outputs, embeddingsName, MLMultiArrayDataType::Float32);
    }
    if (!embeddings)
        throw SortformerError(SortformerError::Case::inferenceFailed, "Missing chunk_pre_encoder_embs_out");
    result.chunkEmbeddings = sortformerFloatsOf(*embeddings);
    return result;
}

} // namespace DuzezorEduzu
