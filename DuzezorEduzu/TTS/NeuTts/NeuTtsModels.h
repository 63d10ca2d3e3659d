#pragma once
#include "DuzezorEduzu/Shared/Download/DownloadProgress.h"
#include "DuzezorEduzu/Shared/Download/ModelHub.h"
#include "DuzezorEduzu/TTS/NeuTts/NeuTtsConstants.h"
#include "DuzezorEduzu/TTS/NeuTts/Tokenizer/NeuTtsBpeTokenizer.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace platform::coreml {
class MLModel;
}

namespace DuzezorEduzu {

// The loaded NeuTTS-2E assets: the prefill and stateful decode language models, the NeuCodec decoder,
// the tokenizer and the model folder that holds the speaker reference files.
struct NeuTtsModels {
    std::shared_ptr<platform::coreml::MLModel> prefill;
    std::shared_ptr<platform::coreml::MLModel> decode;
    std::shared_ptr<platform::coreml::MLModel> codec;
    std::shared_ptr<const NeuTtsBpeTokenizer> tokenizer;
    std::filesystem::path repoDir;
    // Positions of the decode model's key/value blocks, as its states declare them (checked at load).
    int64_t context = NeuTtsConstants::maxContext;

    // `directory` is the root holding the "neutts-2e" folder (default: the synthesis cache's "Models").
    // Anything missing is fetched from the hub first; every error passes through unchanged.
    static NeuTtsModels load(const std::optional<std::filesystem::path> &directory,
                             DownloadProgressHandler progressHandler, const ModelHub::CallOptions &options);

    // "samples/<speaker>.json" inside a model folder.
    static std::filesystem::path speakerReferencePath(const std::filesystem::path &repoDir,
                                                      const std::string &speaker);
};

} // namespace DuzezorEduzu
