#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct Nemotron3TestModelShape {
    bool halfOutputs = false;       // the three outputs are declared fp16
    bool withoutEmbeddings = false; // no "chunk_pre_encode_embs" output: the runtime refuses its backing
};

// The monolithic model at the `fast` geometry (chunk [1, 104, 128], cache [1, 264, 512], FIFO
// [1, 40, 512]), written as parent/NAME.mlmodelc. The embeddings of encoder frame e are the first
// 512 values of its 8 mel frames; the chunk's prediction row e is the sigmoid of the first 8 of
// them. Prediction rows follow the model contract: rows below cache + FIFO length repeat the chunk's
// first row, the chunk's rows come next, later rows repeat its last. Each 10 ms row repeats its
// encoder row 8 times.
std::filesystem::path nemotron3MonolithicTestModel(const std::filesystem::path &parent,
                                                   const Nemotron3TestModelShape &shape = {},
                                                   const std::string &name = "Nemotron3Diarizer_fast");

// The split-graph model at the `fast32-split` geometry (packed [1, 340, 512], attention bias
// [1, 1, 1, 340], output mask [1, 340, 1]): prediction row r is the first 8 values of packed row r
// times its mask; each 10 ms row repeats its row 8 times.
std::filesystem::path nemotron3SplitTestModel(const std::filesystem::path &parent,
                                              const std::string &name = "Nemotron3Diarizer_s32_split");

// The silence embedding the fixture writes: 0.001 * (i + 1).
std::vector<float> nemotron3TestSilenceEmbedding(std::int64_t count = 512);
// "learnable_sil_emb.bin" of `silenceBytes` bytes and, unless projectionBytes is 0,
// "pre_encode_proj_t.bin" of that many bytes: a projection that keeps the first 512 of 1024 values.
void writeNemotron3Assets(const std::filesystem::path &folder, std::size_t silenceBytes = 2048,
                          std::size_t projectionBytes = 2097152);

} // namespace test_support
