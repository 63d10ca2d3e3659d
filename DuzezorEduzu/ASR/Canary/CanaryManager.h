#pragma once
#include "DuzezorEduzu/ASR/Canary/CanaryModels.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform::coreml {
class MLMultiArray;
}

namespace DuzezorEduzu {

// Speech to text with the Canary models: audio longer than one 15 s window is cut into windows that
// overlap by 3 s, each window is decoded greedily on its own, and the windows' token streams are joined
// where they agree. One transcription runs at a time per manager. Model outputs that are missing or too
// small fail with ASRError::processingFailed; nothing is read past an array.
class CanaryManager {
public:
    // Refuses an empty prompt (each step reads the hidden state of the position before the one it
    // predicts) and a model set without one of its four models or its tokenizer.
    CanaryManager(CanaryModels models, std::vector<int32_t> prompt);
    CanaryManager(const CanaryManager &) = delete;
    CanaryManager &operator=(const CanaryManager &) = delete;

    // Downloads what is missing, loads the precision's models, and uses the English transcription prompt.
    static std::unique_ptr<CanaryManager> load(CanaryPrecision precision,
                                               DownloadProgressHandler progressHandler,
                                               const ModelHub::CallOptions &options);

    // Any audio file the converter reads; its errors pass through.
    std::string transcribe(const std::filesystem::path &audioURL);
    // 16 kHz mono samples.
    std::string transcribe(std::span<const float> audio);

    static std::vector<int64_t> mergeTokenStreams(const std::vector<int64_t> &prefix,
                                                  const std::vector<int64_t> &suffix, int64_t windowTokens,
                                                  int64_t minMatch);

    const CanaryModels &models() const { return models_; }
    const std::vector<int32_t> &prompt() const { return prompt_; }

private:
    friend struct CanaryManagerInternals; // the tests' window into the steps

    using ArrayPtr = std::shared_ptr<platform::coreml::MLMultiArray>;
    struct Preprocessed {
        ArrayPtr processed;
        ArrayPtr processedLength;
    };
    struct Encoded {
        ArrayPtr encoder;
        int64_t encoderLength;
    };
    struct DecoderContext {
        ArrayPtr embeddings;
        ArrayPtr encoderMask;
    };
    std::vector<int64_t> transcribeWindow(std::span<const float> audio) const;
    Preprocessed runPreprocessor(std::span<const float> audio) const;
    Encoded runEncoder(const ArrayPtr &mel, const platform::coreml::MLMultiArray &melLength) const;
    static DecoderContext makeDecoderContext(const platform::coreml::MLMultiArray &encoder,
                                             int64_t encoderLength);
    std::vector<int64_t> greedyDecode(const DecoderContext &context) const;
    // The decoder's declared sequence length, else 128.
    int64_t sequenceLength() const;
    std::string detokenize(const std::vector<int64_t> &tokens) const;
    // Lowest index of the highest score; NaN never wins.
    static int64_t argmax(const platform::coreml::MLMultiArray &logits);

    std::mutex operationLock_;
    const CanaryModels models_;
    const std::vector<int32_t> prompt_;
};

} // namespace DuzezorEduzu
