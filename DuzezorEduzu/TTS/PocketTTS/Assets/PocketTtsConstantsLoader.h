#pragma once
#include "DuzezorEduzu/TTS/PocketTTS/Tokenizer/SentencePieceTokenizer.h"
#include "platform/sys/LargeBuffer.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// A language pack's constants from its constants_bin folder.
struct PocketTtsConstantsBundle {
    std::vector<float> bosEmbedding;                        // 32 values
    platform::sys::LargeBufferVector<float> textEmbedTable; // rows of 1024, row r = token id r
    SentencePieceTokenizer tokenizer;
    std::optional<std::vector<float>> bosBeforeVoice; // 1024 values when the pack has them
};

// A voice's stored key-value cache.
struct PocketTtsVoiceCacheSnapshot {
    struct LayerCache {
        std::vector<float> cache; // [2, 1, T, 16, 64] as stored
        int64_t offset = 0;       // positions the voice occupies
    };
    std::vector<LayerCache> layers;
    int64_t cacheSeqLen = 0;
};

// One voice: an audio prompt (cloned voices) or a cache snapshot (voice files).
struct PocketTtsVoiceData {
    std::vector<float> audioPrompt; // promptLength rows of 1024
    int promptLength = 0;
    std::optional<PocketTtsVoiceCacheSnapshot> cacheSnapshot;
};

namespace PocketTtsConstantsLoader {

struct SafetensorsTensor {
    std::string dtype;
    std::vector<int64_t> shape;
    int64_t byteOffset = 0;
    int64_t byteCount = 0;
};

// Failures of the loader; the payload is what identifies them.
class LoadError : public std::runtime_error {
public:
    enum class Case { fileNotFound, invalidSize, malformed, tokenizerLoadFailed };

    static LoadError fileNotFound(std::string name) { return {Case::fileNotFound, std::move(name), 0, 0}; }
    static LoadError invalidSize(std::string name, int64_t expected, int64_t actual) {
        return {Case::invalidSize, std::move(name), expected, actual};
    }
    static LoadError malformed(std::string text) { return {Case::malformed, std::move(text), 0, 0}; }
    static LoadError tokenizerLoadFailed(std::string text) {
        return {Case::tokenizerLoadFailed, std::move(text), 0, 0};
    }

    Case errorCase() const noexcept { return errorCase_; }
    // The name (fileNotFound, invalidSize) or the text (malformed, tokenizerLoadFailed).
    const std::string &payload() const noexcept { return payload_; }
    int64_t expected() const noexcept { return expected_; }
    int64_t actual() const noexcept { return actual_; }

    friend bool operator==(const LoadError &a, const LoadError &b) {
        return a.errorCase_ == b.errorCase_ && a.payload_ == b.payload_ && a.expected_ == b.expected_ &&
               a.actual_ == b.actual_;
    }

private:
    LoadError(Case errorCase, std::string payload, int64_t expected, int64_t actual);
    Case errorCase_;
    std::string payload_;
    int64_t expected_;
    int64_t actual_;
};

// Reads bos_emb.bin, text_embed_table.bin, tokenizer.model and the optional bos_before_voice.bin.
PocketTtsConstantsBundle load(const std::filesystem::path &from);
// The names of the files load() requires in constants_bin (bos_before_voice.bin is backfilled alone).
const std::vector<std::string> &bundleFiles();
// The name's characters that are letters, numbers (Unicode) or "_", whole and in order: what a voice
// file is named by.
std::string reducedVoiceName(const std::string &name);
// Reads constants_bin/<name>.safetensors, the name reduced to letters, numbers and "_".
PocketTtsVoiceData loadVoice(const std::string &name, const std::filesystem::path &from);

std::optional<std::vector<float>>
loadBosBeforeVoiceIfPresent(const std::filesystem::path &constantsDirectory);
std::map<std::string, SafetensorsTensor> parseSafetensors(std::span<const uint8_t> data,
                                                          const std::string &label);
PocketTtsVoiceCacheSnapshot loadVoiceSnapshot(const std::filesystem::path &file, const std::string &label);

} // namespace PocketTtsConstantsLoader
} // namespace DuzezorEduzu
