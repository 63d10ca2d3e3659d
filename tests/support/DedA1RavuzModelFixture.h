#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace test_support {

// Generated option-decision models. The scoring model's logits are the byte-id sums of each option
// row divided by 100, zero in padded slots; its probabilities are their softmax with exact zeros in
// padded slots. The switches break its interface one way each.
struct DedA1RavuzTestModel {
    bool extraInput = false; // a fourth input "bias"
    int64_t maskSlots = 32;  // "option_mask" is [1, maskSlots]
    bool halfLogits = false; // "logits" as Float16
    // For benchmarks: a dense layer of this width over every option row adds a small learned-looking
    // term to the logits (0: none), giving the model a realistic cost.
    int64_t denseWidth = 0;
};

std::filesystem::path writeDedA1RavuzTestModel(const std::filesystem::path &parent, const std::string &name,
                                               const DedA1RavuzTestModel &shape = {});

// An uncompiled NAME.mlpackage with the model's interface; its logits (1 and 3 in the first two
// slots) come from the weight file.
std::filesystem::path writeDedA1RavuzTestPackage(const std::filesystem::path &parent,
                                                 const std::string &name);

} // namespace test_support
