#pragma once
#include <filesystem>
#include <map>
#include <string>

namespace test_support {

struct SortformerTestModelShape {
    bool outSuffix = true;       // output names end in "_out"
    bool halfEmbeddings = false; // the embeddings output is fp16
    std::map<std::string, std::string> metadata;
};

// The streaming Sortformer model at the default geometry, written as parent/v3/fp16/Sortformer_v2.1.mlmodelc:
// the predictions are the first 4 values of the valid cache rows, then of the valid FIFO rows, then
// of mel bands 60-63 (about 1.5 kHz) of the first 14 chunk rows (mel frames); the embeddings are the first 14
// cache rows; the length output is ceil(chunk_lengths / 8).
std::filesystem::path sortformerTestModel(const std::filesystem::path &parent,
                                          const SortformerTestModelShape &shape = {});

// The offline Sortformer model ("mel" [1, 128, 3072] and "mel_length" in, "speaker_preds" [1, 384, 4]
// out), written as parent/v3/fp16/SortformerOffline_v2.1.mlmodelc: the predictions are the first
// 1,536 values of mel band 60, four to an output frame.
std::filesystem::path sortformerOfflineTestModel(const std::filesystem::path &parent);

} // namespace test_support
