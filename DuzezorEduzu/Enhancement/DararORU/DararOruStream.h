#pragma once
#include "DuzezorEduzu/Enhancement/DararORU/DararOruGate.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Runs a DararORU model over audio that arrives in pieces of any length: keeps the model's state
// tensors, buffers input until a whole call is there, removes the model's latency from the start of
// each clip, and on flush pads the tail so every input sample gets exactly one output sample.
// One operation runs at a time; callers queue at a first-in, first-out gate. A stop token that
// fires makes the operation fail with CancellationError. An operation that fails or is stopped
// changes nothing: called again with the same input, it gives what it would have given.
class DararOruStream {
public:
    // Made by DararOruManager. Fails with DararOruError::modelLoadingFailed when the model does not
    // fit, or with the runtime's error when an array cannot be made.
    DararOruStream(std::shared_ptr<const platform::coreml::MLModel> model, int samplesPerCall);

    int samplesPerCall() const { return samplesPerCall_; }
    std::size_t stateCount() const { return stateNames_.size(); }
    const std::vector<std::string> &stateNames() const { return stateNames_; }

    // The output samples that became final (possibly none). Both lists must be equally long and hold
    // finite numbers only; otherwise the call is refused and nothing changes.
    std::vector<float> enhance(const std::vector<float> &mic, const std::vector<float> &reference,
                               std::stop_token stop);
    // The rest of the clip's output; the next call starts a new clip.
    std::vector<float> flush(std::stop_token stop);
    // Discards the clip without output.
    void reset(std::stop_token stop);

    // Callers waiting at the gate now.
    std::size_t waitingOperations() const { return gate_.waitingCount(); }
    // Test seam: runs just before every model prediction, on the caller's thread.
    void setBeforeModelCall(std::function<void()> hook) { beforeModelCall_ = std::move(hook); }

private:
    using StateMap = std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>;

    // Everything a call changes, for putting the clip back when the call fails or is stopped.
    struct Clip {
        std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>> states;
        std::vector<float> pendingMic;
        std::vector<float> pendingRef;
        int64_t leadingSamplesToDrop = 0;
        int64_t samplesIn = 0;
        int64_t samplesOut = 0;
    };

    template <class Body> auto exclusively(std::stop_token stop, Body body) -> decltype(body());
    Clip clip() const;
    void restore(const Clip &clip);

    std::vector<float> enhanceExclusive(const std::vector<float> &mic, const std::vector<float> &reference,
                                        const std::stop_token &stop);
    std::vector<float> flushExclusive(const std::stop_token &stop);
    void clearClip();
    // Appends a call's output, less what is still owed to the latency.
    void emit(const float *block, std::size_t count, std::vector<float> &output);
    // One model call on N samples of each list; appends its output through emit.
    void runCall(const float *mic, const float *reference, std::vector<float> &output,
                 const std::stop_token &stop);
    static StateMap zeroStates(const std::vector<std::string> &names,
                               const std::map<std::string, std::vector<int64_t>> &shapes);
    static void floats(const platform::coreml::MLMultiArray &array, std::size_t count, float *into);

    std::shared_ptr<const platform::coreml::MLModel> model_;
    int samplesPerCall_;
    std::shared_ptr<platform::coreml::MLMultiArray> micInput_;
    std::shared_ptr<platform::coreml::MLMultiArray> refInput_;
    std::vector<std::string> stateNames_;
    std::map<std::string, std::vector<int64_t>> stateShapes_;
    StateMap states_;
    std::vector<float> pendingMic_;
    std::vector<float> pendingRef_;
    int64_t leadingSamplesToDrop_ = 256;
    int64_t samplesIn_ = 0;
    int64_t samplesOut_ = 0;
    std::vector<float> callOutput_;
    DararOruGate gate_;
    std::function<void()> beforeModelCall_;
};

} // namespace DuzezorEduzu
