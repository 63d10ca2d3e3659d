#include "DuzezorEduzu/VAD/VadManager.h"

#include "DuzezorEduzu/Shared/Catalog/ModelNames.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/Shared/Logging/SystemInfo.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "DuzezorEduzu/VAD/VadError.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"
#include "platform/sys/NumberCheck.h"
#include "platform/sys/UserFolders.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

namespace DuzezorEduzu {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Zeroes a Float32 array and copies `values` into it from element `offset` on, never past its end.
void fillFloat32(MLMultiArray &array, int64_t offset, std::span<const float> values) {
    if (array.dataType() != MLMultiArrayDataType::Float32)
        return;
    float *data = array.dataPointer<float>();
    const int64_t count = array.count();
    if (array.isContiguous()) {
        std::memset(data, 0, array.byteCount());
        const int64_t n = std::clamp<int64_t>(count - offset, 0, static_cast<int64_t>(values.size()));
        if (n > 0)
            std::memcpy(data + offset, values.data(), static_cast<std::size_t>(n) * sizeof(float));
        return;
    }
    for (int64_t i = 0; i < count; ++i)
        array.setValue(i, 0.0);
    for (int64_t i = 0; i < static_cast<int64_t>(values.size()) && offset + i < count; ++i) {
        array.setValue(offset + i, values[static_cast<std::size_t>(i)]);
    }
}

} // namespace

namespace {

// A NaN threshold fails every comparison: no chunk would ever be voice, with no word of why. Values
// outside 0...1 still mean "always" or "never".
VadConfig checkedVadConfig(const VadConfig &config) {
    if (std::isnan(config.defaultThreshold))
        platform::sys::NumberCheck("VadConfig").refuse("defaultThreshold", "nan", "a number");
    return config;
}

} // namespace

VadManager::VadManager(VadConfig config, DownloadProgressHandler progressHandler,
                       const ModelHub::CallOptions &options)
    : config_(checkedVadConfig(config)) {
    initializeFromHub(std::nullopt, progressHandler, options);
}

VadManager::VadManager(VadConfig config, const std::filesystem::path &modelDirectory,
                       DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options)
    : config_(checkedVadConfig(config)) {
    initializeFromHub(modelDirectory, progressHandler, options);
}

void VadManager::initializeFromHub(const std::optional<std::filesystem::path> &baseDirectory,
                                   const DownloadProgressHandler &progressHandler,
                                   const ModelHub::CallOptions &options) {
    const auto started = std::chrono::steady_clock::now();
    loadUnifiedModel(baseDirectory, progressHandler, options);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    char seconds[64];
    std::snprintf(seconds, sizeof seconds, "%.2f", elapsed);
    logger_.info(std::string("VAD system initialized in ") + seconds + "s");
}

std::filesystem::path VadManager::getDefaultBaseDirectory() {
    return platform::sys::applicationSupportDirectory() / "DuzezorEduzu";
}

void VadManager::loadUnifiedModel(const std::optional<std::filesystem::path> &baseDirectory,
                                  const DownloadProgressHandler &progressHandler,
                                  const ModelHub::CallOptions &options) {
    const std::filesystem::path base = baseDirectory ? *baseDirectory : getDefaultBaseDirectory();
    const ModelNames::NameSet &required = ModelNames::VAD::requiredModels();
    const std::vector<std::string> modelNames(required.begin(), required.end());
    const std::filesystem::path modelsDirectory = base / "Models";
    SystemInfo::logOnce(ModelHub::logger());
    const ModelHub::LoadedModels models =
        ModelHub::loadModels(Repo::vad, modelNames, modelsDirectory, config_.computeUnits, std::nullopt,
                             DownloadConfig::defaultConfig(), progressHandler, options);
    const auto found = models.find(std::string(ModelNames::VAD::sileroVadFile));
    if (found == models.end() || !found->second) {
        logger_.error("Failed to load VAD model from downloaded models");
        throw VadError::modelLoadingFailed();
    }
    vadModel_ = found->second;
    logger_.info("VAD model loaded successfully");
}

VadManager::VadManager(VadConfig config, std::shared_ptr<MLModel> vadModel)
    : config_(checkedVadConfig(config)), vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

VadManager::VadManager(bool /*skipModelLoading*/, VadConfig config) : config_(checkedVadConfig(config)) {}

VadManager::~VadManager() = default;

bool VadManager::isAvailable() const {
    std::lock_guard lock(operationLock_);
    return vadModel_ != nullptr;
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState> &inputState) {
    std::lock_guard lock(operationLock_);
    return processChunkLocked(chunk, inputState);
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::lock_guard lock(operationLock_);
    return processAudioSamplesLocked(samples);
}

std::vector<VadResult> VadManager::process(std::span<const float> samples) {
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const std::filesystem::path &audioFile) {
    const std::vector<float> samples = audioConverter_.resampleAudioFile(audioFile);
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const platform::audio::PCMBuffer &buffer) {
    const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
    return processAudioSamples(samples);
}

VadResult VadManager::processChunkLocked(std::span<const float> chunk,
                                         const std::optional<VadState> &inputState) {
    if (!vadModel_)
        throw VadError::notInitialized();
    const auto started = std::chrono::steady_clock::now();
    const VadState state = inputState ? *inputState : VadState::initial();

    // Exactly one chunk: cut a longer one, extend a shorter one with its last sample.
    std::vector<float> padded;
    std::span<const float> exact = chunk.first(std::min<std::size_t>(chunk.size(), chunkSize));
    if (exact.size() < static_cast<std::size_t>(chunkSize)) {
        padded.assign(exact.begin(), exact.end());
        padded.resize(chunkSize, exact.empty() ? 0.0f : exact.back());
        exact = padded;
    }
    std::vector<float> nextContext(exact.end() - VadState::contextLength, exact.end());

    ModelOutput output = processUnifiedModel(exact, state);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return VadResult(
        output.probability, output.probability >= config_.defaultThreshold, elapsed,
        VadState(std::move(output.hiddenState), std::move(output.cellState), std::move(nextContext)));
}

std::vector<VadResult> VadManager::processAudioSamplesLocked(std::span<const float> samples) {
    std::vector<VadResult> results;
    if (samples.empty())
        return results;
    results.reserve((samples.size() + chunkSize - 1) / chunkSize);
    VadState state = VadState::initial();
    for (std::size_t start = 0; start < samples.size(); start += chunkSize) {
        const std::size_t length = std::min<std::size_t>(chunkSize, samples.size() - start);
        results.push_back(processChunkLocked(samples.subspan(start, length), state));
        state = results.back().outputState;
    }
    return results;
}

VadManager::ModelOutput VadManager::processUnifiedModel(std::span<const float> chunk, const VadState &state) {
    try {
        auto audioInput = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, modelInputLength},
                                                           MLMultiArrayDataType::Float32);
        auto hiddenInput = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, VadState::stateSize},
                                                            MLMultiArrayDataType::Float32);
        auto cellInput = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, VadState::stateSize},
                                                          MLMultiArrayDataType::Float32);

        std::span<const float> context(state.context);
        fillFloat32(*audioInput, 0,
                    context.first(std::min<std::size_t>(context.size(), VadState::contextLength)));
        if (audioInput->dataType() == MLMultiArrayDataType::Float32 &&
            audioInput->count() > VadState::contextLength) {
            // The context is already in place; the chunk follows it.
            MLMultiArray &array = *audioInput;
            const std::size_t room = static_cast<std::size_t>(array.count() - VadState::contextLength);
            const std::span<const float> body =
                chunk.first(std::min({chunk.size(), room, std::size_t(chunkSize)}));
            if (array.isContiguous()) {
                std::memcpy(array.dataPointer<float>() + VadState::contextLength, body.data(),
                            body.size() * sizeof(float));
            } else {
                for (std::size_t i = 0; i < body.size(); ++i)
                    array.setValue(VadState::contextLength + static_cast<int64_t>(i), body[i]);
            }
        }
        std::span<const float> hidden(state.hiddenState), cell(state.cellState);
        fillFloat32(*hiddenInput, 0, hidden.first(std::min<std::size_t>(hidden.size(), VadState::stateSize)));
        fillFloat32(*cellInput, 0, cell.first(std::min<std::size_t>(cell.size(), VadState::stateSize)));

        const MLDictionaryFeatureProvider provider(
            std::map<std::string, std::shared_ptr<MLMultiArray>>{{"audio_input", audioInput.array()},
                                                                 {"hidden_state", hiddenInput.array()},
                                                                 {"cell_state", cellInput.array()}});
        const std::shared_ptr<MLFeatureProvider> result = vadModel_->prediction(provider);

        // Each output found by name and read checked: a NaN would read as silence here and poison every
        // later chunk through the state.
        const auto read = [&](const std::string &name, std::size_t count, const std::string &what,
                              const std::string &missing, const std::string &missingLog) {
            const auto found = outputName(*result, {name});
            if (!found) {
                logger_.error(missingLog);
                throw VadError::modelProcessingFailed(missing);
            }
            const FiniteOutputReader reader(*result, [&](const OutputRefusal &refusal) {
                if (refusal.kind == OutputRefusal::Kind::notFinite)
                    throw VadError::modelProcessingFailed("VAD output is not finite: " + refusal.text);
                throw VadError::modelProcessingFailed(what + " has fewer than " + std::to_string(count) + " values");
            });
            return reader.floats(*found, static_cast<int64_t>(count));
        };
        ModelOutput output;
        output.probability = read("vad_output", 1, "VAD output", "No VAD output", "No vad output found")[0];
        output.hiddenState = read("new_hidden_state", VadState::stateSize, "New hidden state output",
                                  "No new hidden state output", "No new hidden state output found");
        output.cellState = read("new_cell_state", VadState::stateSize, "New cell state output",
                                "No new cell state output", "No new cell state output found");
        return output;
    } catch (const std::exception &error) {
        logger_.error(std::string("Model processing failed: ") + error.what());
        throw VadError::modelProcessingFailed(error.what());
    }
}

std::optional<std::string> VadManager::outputName(const MLFeatureProvider &result,
                                                  const std::vector<std::string> &matchingSubstrings) {
    const std::set<std::string> names = result.featureNames();
    const FiniteOutputReader returned(result, {});
    for (const std::string &name : matchingSubstrings)
        if (returned.has(name))
            return name;
    for (const std::string &candidate : matchingSubstrings) {
        const std::string wanted = lowercased(candidate);
        auto match = std::find_if(names.begin(), names.end(), [&](const std::string &name) {
            return lowercased(name).find(wanted) != std::string::npos;
        });
        if (match != names.end() && returned.has(*match))
            return *match;
    }
    return std::nullopt;
}

} // namespace DuzezorEduzu
