#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A PldaRho.mlmodelc with the real feature names: "embeddings" fp32 [n, 256] in, "rho" fp32
// [n, 128] out, n from `minRows` to 32. The map is fixed and easy to recompute:
// rho[j] = x[2j] + 0.5 x[2j+1] + j / 128 (see pldaRhoReference).
struct PldaRhoModelDescription {
    std::string outputName = "rho";
    // 2 makes the one-row warm-up input a shape the model refuses, while batches of 2+ rows run.
    int64_t minRows = 1;
};

std::filesystem::path writePldaRhoModel(const std::filesystem::path &parent,
                                        const PldaRhoModelDescription &description = {},
                                        const std::string &name = "PldaRho");

// What the model gives for one 256-value embedding, computed in double.
std::vector<double> pldaRhoReference(const std::vector<float> &embedding);

} // namespace testsupport
