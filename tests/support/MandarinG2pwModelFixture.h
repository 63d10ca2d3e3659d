#pragma once
// A "g2pw.mlmodelc" with the real g2pW features: "input_ids", "attention_mask" and "token_type_ids"
// int32 [1, L] and "target_position" int32 [1] in, "logits" [1, labels] out. The logits are the row
// of a constant score table picked by "target_position", so a test decides which label wins at
// which position.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support::mandarin {

// `rows[p]` is the score row for target position p; positions beyond the rows score all zero.
// `logitsType` is "fp16" or "fp32".
std::filesystem::path writeG2pwModel(const std::filesystem::path &folder,
                                     const std::vector<std::vector<float>> &rows, std::size_t labelCount,
                                     const std::string &logitsType = "fp32", int64_t sequenceLength = 512);

// The same features with "logits" a constant row of `logitsType`: the runtime computes no fp64
// tensors, so an fp64 output can only be a constant.
std::filesystem::path writeConstantG2pwModel(const std::filesystem::path &folder,
                                             const std::vector<float> &scores, const std::string &logitsType,
                                             int64_t sequenceLength = 512);

} // namespace test_support::mandarin
