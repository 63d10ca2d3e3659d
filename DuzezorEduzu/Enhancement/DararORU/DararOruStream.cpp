#include "DuzezorEduzu/Enhancement/DararORU/DararOruStream.h"

#include "DuzezorEduzu/Enhancement/DararORU/DararOruError.h"
#include "DuzezorEduzu/Shared/Audio/FiniteSamples.h"
#include "DuzezorEduzu/Shared/Download/CancellationError.h"
#include "DuzezorEduzu/Shared/ModelIO/FiniteOutput.h"
#include "platform/coreml/MLDictionaryFeatureProvider.h"
#include "platform/coreml/MLModelError.h"
#include "platform/sys/NumberCheck.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <string_view>

namespace DuzezorEduzu {

namespace {

using platform::coreml::MLFeatureDescription;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

constexpr int64_t dararOruLatencySamples = 256;

const MLFeatureDescription *dararOruArrayInput(const platform::coreml::MLModelDescription &description,
                                               const std::string &name) {
    const auto found = description.inputDescriptionsByName.find(name);
    if (found == description.inputDescriptionsByName.end() || !found->second.multiArrayConstraint)
        return nullptr;
    return &found->second;
}

// The element count of a shape the model declares, checked before any array is made of it: a negative
// or overflowing shape could otherwise multiply out to the expected count and fail inside the runtime.
int64_t dararOruElementCount(const std::vector<int64_t> &shape, const std::string &feature) {
    const platform::sys::NumberCheck check(
        "DararORU model feature '" + feature + "'",
        [](const std::string &message) { throw DararOruError::modelLoadingFailed(message); });
    std::string shown;
    for (int64_t dimension : shape)
        shown += (shown.empty() ? "" : " x ") + platform::sys::numberText(dimension);
    int64_t count = 1;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        check.atLeast<int64_t>(shape[i], 0, "shape[" + std::to_string(i) + "]");
        if (!platform::sys::productFits<int64_t>(count, shape[i], count) ||
            count > std::numeric_limits<int32_t>::max())
            check.refuse("shape", shown,
                         "a shape of at most " +
                             platform::sys::numberText(std::numeric_limits<int32_t>::max()) + " elements");
    }
    return count;
}

void dararOruCheckCancelled(const std::stop_token &stop) {
    if (stop.stop_requested())
        throw CancellationError();
}

} // namespace

DararOruStream::DararOruStream(std::shared_ptr<const platform::coreml::MLModel> model, int samplesPerCall)
    : model_(std::move(model)), samplesPerCall_(samplesPerCall) {
    const auto &description = model_->modelDescription();
    const MLFeatureDescription *mic = dararOruArrayInput(description, "mic");
    const MLFeatureDescription *ref = dararOruArrayInput(description, "ref");
    if (!mic || !ref)
        throw DararOruError::modelLoadingFailed("model lacks 'mic'/'ref' inputs");

    const std::vector<int64_t> &micShape = mic->multiArrayConstraint->shape;
    const std::vector<int64_t> &refShape = ref->multiArrayConstraint->shape;
    platform::sys::NumberCheck("DararOruStream", [](const std::string &message) {
        throw DararOruError::modelLoadingFailed(message);
    }).positive(samplesPerCall_, "samplesPerCall");
    const int64_t consumed = dararOruElementCount(micShape, "mic");
    dararOruElementCount(refShape, "ref");
    if (consumed != samplesPerCall_)
        throw DararOruError::modelLoadingFailed("model consumes " + std::to_string(consumed) +
                                                " samples per call, expected " +
                                                std::to_string(samplesPerCall_) + " (input 'mic')");
    if (refShape != micShape)
        throw DararOruError::modelLoadingFailed("model input 'ref' is not shaped as its input 'mic'");

    callOutput_.resize(static_cast<std::size_t>(samplesPerCall_));
    micInput_ = std::make_shared<MLMultiArray>(micShape, MLMultiArrayDataType::Float32);
    refInput_ = std::make_shared<MLMultiArray>(refShape, MLMultiArrayDataType::Float32);

    for (const auto &[name, input] : description.inputDescriptionsByName) {
        if (name.rfind("in_", 0) != 0 || !input.multiArrayConstraint)
            continue;
        const std::string base = name.substr(3);
        if (!description.outputDescriptionsByName.contains("out_" + base))
            throw DararOruError::modelLoadingFailed("state '" + base + "' has no matching output `out_" + base +
                                                    "`");
        dararOruElementCount(input.multiArrayConstraint->shape, name);
        stateNames_.push_back(base);
        stateShapes_[base] = input.multiArrayConstraint->shape;
    }
    if (stateNames_.empty())
        throw DararOruError::modelLoadingFailed("model exposes no in_*/out_* state tensors");
    std::sort(stateNames_.begin(), stateNames_.end());
    states_ = zeroStates(stateNames_, stateShapes_);
}

template <class Body> auto DararOruStream::exclusively(std::stop_token stop, Body body) -> decltype(body()) {
    gate_.acquire(stop);
    if (stop.stop_requested()) {
        gate_.release();
        throw CancellationError();
    }
    // A stopped or failed operation leaves the clip as it found it, so the caller may call again with
    // the same input and get what an undisturbed call gives; clearing it instead would lose the input
    // already taken and start the next call as a new clip, every later sample shifted.
    const Clip before = clip();
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            gate_.release();
        } else {
            auto result = body();
            gate_.release();
            return result;
        }
    } catch (...) {
        restore(before);
        gate_.release();
        throw;
    }
}

DararOruStream::Clip DararOruStream::clip() const {
    // The state arrays are replaced by each call's outputs, never written in place: sharing them is
    // enough.
    return {states_, pendingMic_, pendingRef_, leadingSamplesToDrop_, samplesIn_, samplesOut_};
}

void DararOruStream::restore(const Clip &clip) {
    states_ = clip.states;
    pendingMic_ = clip.pendingMic;
    pendingRef_ = clip.pendingRef;
    leadingSamplesToDrop_ = clip.leadingSamplesToDrop;
    samplesIn_ = clip.samplesIn;
    samplesOut_ = clip.samplesOut;
}

std::vector<float> DararOruStream::enhance(const std::vector<float> &mic, const std::vector<float> &reference,
                                           std::stop_token stop) {
    if (mic.size() != reference.size())
        throw DararOruError::lengthMismatch(static_cast<int64_t>(mic.size()),
                                            static_cast<int64_t>(reference.size()));
    // The model's state carries each block into every later one: a NaN or infinite sample would spoil
    // the rest of the clip, so it is refused here, before anything changes.
    if (!allSamplesFinite(mic) || !allSamplesFinite(reference))
        throw DararOruError::modelProcessingFailed("Audio samples must be finite numbers");
    return exclusively(stop, [&] { return enhanceExclusive(mic, reference, stop); });
}

std::vector<float> DararOruStream::flush(std::stop_token stop) {
    return exclusively(stop, [&] { return flushExclusive(stop); });
}

void DararOruStream::reset(std::stop_token stop) {
    exclusively(stop, [&] { clearClip(); });
}

std::vector<float> DararOruStream::enhanceExclusive(const std::vector<float> &mic,
                                                    const std::vector<float> &reference,
                                                    const std::stop_token &stop) {
    const std::size_t n = static_cast<std::size_t>(samplesPerCall_);
    samplesIn_ += static_cast<int64_t>(mic.size());
    std::vector<float> output;
    // Room for what a flush could add (under one call plus the latency), so a caller that appends
    // the flushed tail does not move the whole signal again.
    output.reserve((pendingMic_.size() + mic.size()) / n * n + n +
                   static_cast<std::size_t>(dararOruLatencySamples));

    // Whole calls run straight from the caller's lists; only an unfinished block is buffered, so a
    // long signal is never copied into the pending buffers first.
    std::size_t taken = 0;
    if (!pendingMic_.empty() && pendingMic_.size() + mic.size() >= n) {
        taken = n - pendingMic_.size();
        pendingMic_.insert(pendingMic_.end(), mic.begin(), mic.begin() + static_cast<std::ptrdiff_t>(taken));
        pendingRef_.insert(pendingRef_.end(), reference.begin(),
                           reference.begin() + static_cast<std::ptrdiff_t>(taken));
        runCall(pendingMic_.data(), pendingRef_.data(), output, stop);
        pendingMic_.clear();
        pendingRef_.clear();
    }
    for (; mic.size() - taken >= n; taken += n)
        runCall(mic.data() + taken, reference.data() + taken, output, stop);
    pendingMic_.insert(pendingMic_.end(), mic.begin() + static_cast<std::ptrdiff_t>(taken), mic.end());
    pendingRef_.insert(pendingRef_.end(), reference.begin() + static_cast<std::ptrdiff_t>(taken),
                       reference.end());
    samplesOut_ += static_cast<int64_t>(output.size());
    return output;
}

std::vector<float> DararOruStream::flushExclusive(const std::stop_token &stop) {
    const int64_t owed = samplesIn_ - samplesOut_;
    if (owed < 1) {
        clearClip();
        return {};
    }
    const int64_t n = samplesPerCall_;
    const int64_t c = static_cast<int64_t>(pendingMic_.size());
    const int64_t target = n * ((c + dararOruLatencySamples + n - 1) / n);
    pendingMic_.resize(static_cast<std::size_t>(target), 0.0f);
    pendingRef_.resize(static_cast<std::size_t>(target), 0.0f);

    std::vector<float> output;
    output.reserve(static_cast<std::size_t>(target));
    for (int64_t at = 0; at < target; at += n)
        runCall(pendingMic_.data() + at, pendingRef_.data() + at, output, stop);
    if (static_cast<int64_t>(output.size()) > owed)
        output.resize(static_cast<std::size_t>(owed));
    clearClip();
    return output;
}

void DararOruStream::clearClip() {
    states_.clear();
    pendingMic_.clear();
    pendingRef_.clear();
    samplesIn_ = 0;
    samplesOut_ = 0;
    leadingSamplesToDrop_ = dararOruLatencySamples;
}

void DararOruStream::emit(const float *block, std::size_t count, std::vector<float> &output) {
    // The first samples of a clip are the model's latency.
    const std::size_t dropped =
        static_cast<std::size_t>(std::min<int64_t>(leadingSamplesToDrop_, static_cast<int64_t>(count)));
    leadingSamplesToDrop_ -= static_cast<int64_t>(dropped);
    output.insert(output.end(), block + dropped, block + count);
}

void DararOruStream::runCall(const float *mic, const float *reference, std::vector<float> &output,
                             const std::stop_token &stop) {
    dararOruCheckCancelled(stop);
    if (states_.empty())
        states_ = zeroStates(stateNames_, stateShapes_);

    const std::size_t n = static_cast<std::size_t>(samplesPerCall_);
    std::memcpy(micInput_->dataPointer<float>(), mic, n * sizeof(float));
    std::memcpy(refInput_->dataPointer<float>(), reference, n * sizeof(float));

    std::shared_ptr<platform::coreml::MLFeatureProvider> result;
    try {
        platform::coreml::MLDictionaryFeatureProvider input;
        input.set("mic", platform::coreml::MLFeatureValue::withMultiArray(micInput_));
        input.set("ref", platform::coreml::MLFeatureValue::withMultiArray(refInput_));
        for (const std::string &name : stateNames_) {
            const auto found = states_.find(name);
            if (found != states_.end())
                input.set("in_" + name, platform::coreml::MLFeatureValue::withMultiArray(found->second));
        }
        if (beforeModelCall_)
            beforeModelCall_();
        result = model_->prediction(input);
    } catch (const CancellationError &) {
        throw CancellationError();
    } catch (const std::exception &error) {
        const auto *modelError = dynamic_cast<const platform::coreml::MLModelError *>(&error);
        if (stop.stop_requested() ||
            (modelError && modelError->code() == platform::coreml::MLModelError::Code::predictionCancelled))
            throw CancellationError();
        throw DararOruError::modelProcessingFailed(error.what());
    }
    dararOruCheckCancelled(stop);

    // Everything the call returned is checked before the clip takes any of it: a short block would
    // come out padded with silence, a NaN as a broken signal, both reported as a success.
    // A state is fed back into the next call: one holding a NaN, or of another size than the state the
    // model declares, would spoil every later block, refused there naming only the input it reached.
    const FiniteOutputReader outputs(*result, [](const OutputRefusal &refusal) {
        if (refusal.kind == OutputRefusal::Kind::missing)
            throw DararOruError::modelProcessingFailed(
                refusal.output == "enhanced" ? std::string("missing 'enhanced' output")
                                             : "missing state output '" + refusal.output.substr(4) + "'");
        throw DararOruError::modelProcessingFailed("model output " + refusal.text);
    });
    StateMap next;
    for (const std::string &name : stateNames_) {
        // The output array itself feeds the next call: states are never copied.
        auto state = outputs.array("out_" + name, 0);
        if (const auto declared = stateShapes_.find(name);
            declared != stateShapes_.end() && state->shape() != declared->second)
            throw DararOruError::modelProcessingFailed("model output `out_" + name + "` has " +
                                                       std::to_string(state->count()) + " values in " +
                                                       std::to_string(state->shape().size()) +
                                                       " axes, not the shape of the state it replaces");
        next[name] = std::move(state);
    }
    // At least the samples of one call, every one a number.
    const auto enhancedOutput = outputs.array("enhanced", static_cast<int64_t>(n));
    const MLMultiArray &block = *enhancedOutput;
    const float *samples = callOutput_.data();
    if (block.dataType() == MLMultiArrayDataType::Float32 && block.isContiguous())
        samples = block.dataPointer<float>(); // the common case: straight into the output, one copy
    else
        floats(block, n, callOutput_.data());
    for (auto &[name, array] : next)
        states_[name] = std::move(array);
    emit(samples, n, output);
}

DararOruStream::StateMap
DararOruStream::zeroStates(const std::vector<std::string> &names,
                           const std::map<std::string, std::vector<int64_t>> &shapes) {
    StateMap zeros;
    for (const std::string &name : names) {
        const auto shape = shapes.find(name);
        if (shape == shapes.end())
            continue;
        // Owned arrays start zero-filled.
        zeros[name] = std::make_shared<MLMultiArray>(shape->second, MLMultiArrayDataType::Float32);
    }
    return zeros;
}

void DararOruStream::floats(const MLMultiArray &array, std::size_t count, float *into) {
    const std::size_t available =
        std::min(count, static_cast<std::size_t>(std::max<int64_t>(array.count(), 0)));
    // Places beyond what the array holds stay zero.
    std::fill(into + available, into + count, 0.0f);
    if (array.dataType() == MLMultiArrayDataType::Float32 && array.isContiguous()) {
        std::memcpy(into, array.dataPointer<float>(), available * sizeof(float));
        return;
    }
    for (std::size_t i = 0; i < available; ++i)
        into[i] = static_cast<float>(array.value(static_cast<int64_t>(i)));
}

} // namespace DuzezorEduzu
