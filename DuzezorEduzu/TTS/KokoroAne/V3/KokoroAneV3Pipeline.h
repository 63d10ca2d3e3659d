#pragma once
#include "DuzezorEduzu/TTS/KokoroAne/V3/KokoroAneV3NativeSource.h"
#include "platform/coreml/MLFeatureProvider.h"
#include "platform/coreml/MLModel.h"
#include "platform/coreml/MLMultiArray.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// Kokoro token ids, a 256-value style (128 timbre values, then 128 style values) and a speed to
// 24 kHz mono audio through the V3 chain of Core ML stages. The text encoder and the decoder exist
// in fixed sizes (buckets). One synthesis at a time: calls from several threads queue on a lock.
class KokoroAneV3Pipeline {
public:
    struct Result {
        std::vector<float> samples; // 600 per acoustic frame
        int acousticFrames = 0;
        std::vector<int32_t> predictedDurations; // one per token id, each at least 1
        // Milliseconds per stage key that ran, plus "NativeSource".
        std::map<std::string, double> timings;
        bool usedFastVocoder = false; // decoder-bucket path (false: noise, vocoder and tail)
    };

    // Loads every stage from the three folders. Throws the first failure.
    KokoroAneV3Pipeline(const std::filesystem::path &baseDirectory,
                        const std::filesystem::path &fastDirectory,
                        const std::filesystem::path &decoderDirectory);

    // A stop request ends the call with CancellationError before the next stage.
    Result synthesize(std::span<const int32_t> inputIds, std::span<const float> style, float speed,
                      std::stop_token stopToken);

    // A contiguous fp16 copy of a [1, C, L0] or [1, L0] fp16 array with the last dimension L:
    // longer inputs are cut, shorter ones end in zeros.
    static std::shared_ptr<platform::coreml::MLMultiArray>
    resizeTime(const platform::coreml::MLMultiArray &array, int64_t length);

private:
    using Inputs = std::map<std::string, std::shared_ptr<platform::coreml::MLMultiArray>>;
    using Timings = std::map<std::string, double>;

    std::shared_ptr<platform::coreml::MLFeatureProvider>
    runStage(const std::string &key, Inputs inputs, Timings &timings, const std::stop_token &stopToken) const;
    Result runChain(std::span<const int32_t> inputIds, std::span<const float> style, float speed,
                    const std::stop_token &stopToken) const;
    const platform::coreml::MLModel &model(const std::string &key) const;

    std::mutex lock_;
    KokoroAneV3NativeSource source_;
    std::vector<int64_t> albertBuckets_;
    std::vector<int64_t> decoderBuckets_;
    std::map<std::string, std::shared_ptr<platform::coreml::MLModel>> models_;
};

} // namespace DuzezorEduzu
