#include "platform/coreml/MLModel.h"

#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLInputCheck.h"
#include "platform/coreml/MLModelError.h"
#include "platform/coreml/PredictionHook.h"
#include "platform/coreml/mil/ArrayBridge.h"
#include "platform/coreml/mil/Classifier.h"
#include "platform/coreml/mil/LoadedProgram.h"
#include "platform/coreml/package/PackageCompiler.h"
#include "platform/sys/LargeBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <unistd.h>

namespace platform::coreml {

namespace {

std::atomic<bool> predictionHookSet{false};
std::mutex predictionHookMutex;
std::shared_ptr<const PredictionHook> predictionHook;

void runPredictionHook(const MLModel &model, const MLFeatureProvider &input) {
    if (!predictionHookSet.load(std::memory_order_acquire))
        return;
    std::shared_ptr<const PredictionHook> hook;
    {
        std::lock_guard lock(predictionHookMutex);
        hook = predictionHook;
    }
    if (hook && *hook)
        (*hook)(model, input);
}

std::atomic<bool> loadHookSet{false};
std::mutex loadHookMutex;
std::shared_ptr<const LoadHook> loadHook;

void runLoadHook(const std::filesystem::path &url) {
    if (!loadHookSet.load(std::memory_order_acquire))
        return;
    std::shared_ptr<const LoadHook> hook;
    {
        std::lock_guard lock(loadHookMutex);
        hook = loadHook;
    }
    if (hook && *hook)
        (*hook)(url);
}

void validateInput(const MLFeatureDescription &description, const MLMultiArray &array) {
    if (auto refusal = inputRefusal(description, array.dataType(), array.shape()))
        throw MLModelError(MLModelError::Code::featureType, *refusal);
}

// A classifier's label or probability dictionary; other non-array outputs are refused.
MLFeatureValue classifierValue(const std::string &name, const mil::Tensor &tensor, MLFeatureType described) {
    const bool integers = tensor.dataType == mil::DataType::I64;
    if (mil::isClassifierLabel(tensor) &&
        described == (integers ? MLFeatureType::int64 : MLFeatureType::string)) {
        const std::string &label = (*tensor.strings)[0];
        return integers ? MLFeatureValue::withInt64(std::stoll(label)) : MLFeatureValue::withString(label);
    }
    if (mil::isClassifierDictionary(tensor) && described == MLFeatureType::dictionary) {
        const auto &labels = *tensor.strings;
        if (integers) {
            std::map<int64_t, double> probabilities;
            for (std::size_t k = 0; k < labels.size(); ++k)
                probabilities[std::stoll(labels[k])] = tensor.floats[k];
            return MLFeatureValue::withDictionary(std::move(probabilities));
        }
        std::map<std::string, double> probabilities;
        for (std::size_t k = 0; k < labels.size(); ++k)
            probabilities[labels[k]] = tensor.floats[k];
        return MLFeatureValue::withDictionary(std::move(probabilities));
    }
    throw MLModelError(MLModelError::Code::generic, "output \"" + name + "\" is not an array");
}

// An omitted optional input: its default value in every element of its default shape.
std::shared_ptr<MLMultiArray> defaultInput(const MLFeatureDescription &description) {
    const MLMultiArrayConstraint &constraint = *description.multiArrayConstraint;
    auto array = std::make_shared<MLMultiArray>(constraint.shape, constraint.dataType);
    for (int64_t k = 0; k < array->count(); ++k)
        array->setValue(k, *description.defaultValue);
    return array;
}

// A model's states in one zeroed block on huge pages, each 64-byte aligned, when together they are
// large: dozens of megabyte-sized caches would otherwise each fault in 4 KiB at a time at their
// first write, which on a virtual machine costs more than the writes. A shape the arrays refuse is
// refused here as they refuse it. Null when the states are small or the block cannot be had: they are
// then made one by one.
std::shared_ptr<MLState>
statesInOneBlock(const std::vector<std::pair<std::string, MLStateConstraint>> &states) {
    std::vector<std::size_t> offsets;
    std::size_t total = 0;
    for (const auto &[name, c] : states) {
        const std::size_t bytes = MLMultiArray::denseByteCount(c.bufferShape, c.dataType);
        offsets.push_back(total);
        const std::size_t padded = (std::max<std::size_t>(bytes, 1) + 63) / 64 * 64;
        if (__builtin_add_overflow(total, padded, &total))
            return nullptr;
    }
#if defined(__SANITIZE_ADDRESS__)
    // Apart, the sanitizer bounds each state: a write past one would land unseen in the next.
    return nullptr;
#endif
    if (total < platform::sys::kHugePageMinBytes)
        return nullptr;
    std::shared_ptr<uint8_t> block;
    try {
        block.reset(static_cast<uint8_t *>(platform::sys::allocateLargeBuffer(total)),
                    [](uint8_t *p) { std::free(p); });
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    std::memset(block.get(), 0, total);
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (std::size_t i = 0; i < states.size(); ++i) {
        const auto &[name, c] = states[i];
        buffers[name] = std::make_shared<MLMultiArray>(block.get() + offsets[i], c.bufferShape, c.dataType,
                                                       MLMultiArray::contiguousStrides(c.bufferShape),
                                                       [block](void *) {});
    }
    return std::make_shared<MLState>(std::move(buffers));
}

} // namespace

MLModel::~MLModel() = default;

std::filesystem::path MLModel::compileModel(const std::filesystem::path &url,
                                            const std::filesystem::path &destinationDirectory) {
    if (!destinationDirectory.empty())
        return package::compilePackage(url, destinationDirectory);
    std::random_device random;
    const auto destination =
        std::filesystem::temp_directory_path() /
        ("compiled-model-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    try {
        return package::compilePackage(url, destination);
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(destination, ec);
        throw;
    }
}

std::shared_ptr<MLModel> MLModel::load(const std::filesystem::path &url,
                                       const MLModelConfiguration &configuration) {
    runLoadHook(url);
    auto model = std::shared_ptr<MLModel>(new MLModel());
    model->url_ = url;
    model->configuration_ = configuration;
    model->program_ = mil::LoadedProgram::load(url, configuration.functionName, model->description_);
    return model;
}

std::shared_ptr<MLState> MLModel::makeState() const {
    std::vector<std::pair<std::string, MLStateConstraint>> states;
    for (const auto &name : program_->stateNames())
        states.emplace_back(name, description_.stateDescriptionsByName.at(name).stateConstraint.value_or(
                                      MLStateConstraint{}));
    if (auto together = statesInOneBlock(states))
        return together;
    std::map<std::string, std::shared_ptr<MLMultiArray>> buffers;
    for (const auto &[name, c] : states)
        buffers[name] = std::make_shared<MLMultiArray>(c.bufferShape, c.dataType);
    return std::make_shared<MLState>(std::move(buffers));
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider &input,
                                                       const MLPredictionOptions &options) const {
    return run(input, nullptr, options);
}

std::shared_ptr<MLFeatureProvider> MLModel::prediction(const MLFeatureProvider &input, MLState &state,
                                                       const MLPredictionOptions &options) const {
    std::lock_guard lock(state.mutex());
    return run(input, &state, options);
}

std::future<std::shared_ptr<MLFeatureProvider>>
MLModel::predictionAsync(std::shared_ptr<const MLFeatureProvider> input, MLPredictionOptions options) const {
    auto self = shared_from_this();
    return std::async(std::launch::async, [self, input = std::move(input), options = std::move(options)] {
        return self->prediction(*input, options);
    });
}

std::future<std::shared_ptr<MLFeatureProvider>>
MLModel::predictionAsync(std::shared_ptr<const MLFeatureProvider> input, std::shared_ptr<MLState> state,
                         MLPredictionOptions options) const {
    auto self = shared_from_this();
    return std::async(std::launch::async,
                      [self, input = std::move(input), state = std::move(state),
                       options = std::move(options)] { return self->prediction(*input, *state, options); });
}

std::vector<std::shared_ptr<MLFeatureProvider>>
MLModel::predictions(const std::vector<std::shared_ptr<const MLFeatureProvider>> &batch,
                     const MLPredictionOptions &options) const {
    std::vector<std::shared_ptr<MLFeatureProvider>> results;
    results.reserve(batch.size());
    for (const auto &input : batch) {
        if (!input)
            throw MLModelError(MLModelError::Code::parameters, "batch holds an empty input");
        results.push_back(run(*input, nullptr, options));
    }
    return results;
}

void setPredictionHookForTesting(PredictionHook hook) {
    std::lock_guard lock(predictionHookMutex);
    predictionHook = hook ? std::make_shared<const PredictionHook>(std::move(hook)) : nullptr;
    predictionHookSet.store(predictionHook != nullptr, std::memory_order_release);
}

void setLoadHookForTesting(LoadHook hook) {
    std::lock_guard lock(loadHookMutex);
    loadHook = hook ? std::make_shared<const LoadHook>(std::move(hook)) : nullptr;
    loadHookSet.store(loadHook != nullptr, std::memory_order_release);
}

std::shared_ptr<MLFeatureProvider> MLModel::run(const MLFeatureProvider &input, MLState *state,
                                                const MLPredictionOptions &options) const {
    runPredictionHook(*this, input);
    std::map<std::string, const MLMultiArray *> arrays;
    std::vector<std::shared_ptr<MLMultiArray>> defaults;
    for (const auto &name : description_.inputNames) {
        auto value = input.featureValue(name);
        const auto &description = description_.inputDescriptionsByName.at(name);
        if (!value || value->isUndefined()) {
            if (!description.isOptional)
                throw MLModelError(MLModelError::Code::featureType, "missing input feature \"" + name + "\"");
            if (description.defaultValue && description.multiArrayConstraint) {
                defaults.push_back(defaultInput(description));
                arrays[name] = defaults.back().get();
            } else if (program_->readsInput(name)) {
                throw MLModelError(MLModelError::Code::featureType,
                                   "optional input feature \"" + name +
                                       "\" was omitted, has no default value and the model needs it");
            }
            continue;
        }
        const auto &array = value->multiArrayValue();
        if (!array)
            throw MLModelError(MLModelError::Code::featureType,
                               "input feature \"" + name + "\" is not a multi-array");
        validateInput(description, *array);
        arrays[name] = array.get();
    }
    for (const auto &[name, backing] : options.outputBackings) {
        if (!description_.outputDescriptionsByName.count(name)) {
            throw MLModelError(MLModelError::Code::parameters,
                               "output backing for unknown output \"" + name + "\"");
        }
        if (!backing)
            throw MLModelError(MLModelError::Code::parameters,
                               "output backing for \"" + name + "\" is empty");
    }
    std::vector<MLMultiArray *> states;
    if (state) {
        for (const auto &name : program_->stateNames()) {
            auto it = state->buffers().find(name);
            if (it == state->buffers().end()) {
                throw MLModelError(MLModelError::Code::featureType,
                                   "the state has no buffer \"" + name + "\"");
            }
            states.push_back(it->second.get());
        }
    }
    // Everything is computed before any output is written, so a backing may alias an input.
    std::map<std::string, mil::Tensor> tensors = program_->run(arrays, states);
    auto outputs = std::make_shared<MLDictionaryFeatureProvider>();
    for (const auto &[name, tensor] : tensors) {
        if (tensor.strings) {
            if (options.outputBackings.count(name))
                throw MLModelError(MLModelError::Code::parameters,
                                   "output \"" + name + "\" is not an array and takes no backing");
            auto d = description_.outputDescriptionsByName.find(name);
            const MLFeatureType described =
                d == description_.outputDescriptionsByName.end() ? MLFeatureType::invalid : d->second.type;
            outputs->set(name, classifierValue(name, tensor, described));
            continue;
        }
        std::shared_ptr<MLMultiArray> array;
        auto backing = options.outputBackings.find(name);
        if (backing != options.outputBackings.end()) {
            array = backing->second;
            if (array->shape() != tensor.shape) {
                throw MLModelError(MLModelError::Code::parameters,
                                   "output backing for \"" + name + "\" has shape " +
                                       shapeString(array->shape()) + ", the output has " +
                                       shapeString(tensor.shape));
            }
        } else {
            MLMultiArrayDataType type = mil::arrayTypeFor(tensor.dataType);
            auto d = description_.outputDescriptionsByName.find(name);
            if (d != description_.outputDescriptionsByName.end() && d->second.multiArrayConstraint) {
                type = d->second.multiArrayConstraint->dataType;
            }
            if (type == MLMultiArrayDataType::Float32)
                array = mil::adoptSoleFloatBuffer(tensor);
            if (array) {
                outputs->set(name, MLFeatureValue::withMultiArray(array));
                continue;
            }
            array = std::make_shared<MLMultiArray>(tensor.shape, type, MLMultiArray::Unfilled{});
        }
        mil::writeTensorToArray(tensor, *array);
        outputs->set(name, MLFeatureValue::withMultiArray(array));
    }
    return outputs;
}

} // namespace platform::coreml
