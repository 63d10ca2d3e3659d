#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace DuzezorEduzu {

// The model's integer inputs: UTF-8 bytes plus one (0 marks a place without a byte), cut at a byte
// count even inside a multi-byte character.
struct DedA1RavuzInput {
    std::vector<int32_t> contextIds; // 224
    std::vector<int32_t> optionIds;  // 32 rows of 96, row-major
    std::vector<int32_t> optionMask; // 32
    bool contextWasTruncated = false;
    std::vector<int> truncatedOptionIndices;

    // Fails with DedA1RavuzError: an empty context first, then the option count, then the first
    // empty option.
    DedA1RavuzInput(const std::string &context, const std::vector<std::string> &options);
};

} // namespace DuzezorEduzu
