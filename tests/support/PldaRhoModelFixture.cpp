#include "tests/support/PldaRhoModelFixture.h"

#include "tests/support/ModelFolderBuilder.h"

namespace testsupport {

namespace {

constexpr int64_t pldaFixtureInput = 256;
constexpr int64_t pldaFixtureOutput = 128;

double pldaFixtureBias(int64_t j) {
    return static_cast<double>(j) / 128.0;
}

} // namespace

std::filesystem::path writePldaRhoModel(const std::filesystem::path &parent,
                                        const PldaRhoModelDescription &description, const std::string &name) {
    ModelFolderBuilder m("ios17");
    m.input("embeddings", "fp32", {-1, pldaFixtureInput})
        .flexibleRange("embeddings", {{description.minRows, 32}, {pldaFixtureInput, pldaFixtureInput}});
    std::vector<double> weight(static_cast<std::size_t>(pldaFixtureOutput * pldaFixtureInput), 0.0);
    std::vector<double> bias(static_cast<std::size_t>(pldaFixtureOutput));
    for (int64_t j = 0; j < pldaFixtureOutput; ++j) {
        weight[static_cast<std::size_t>(j * pldaFixtureInput + 2 * j)] = 1.0;
        weight[static_cast<std::size_t>(j * pldaFixtureInput + 2 * j + 1)] = 0.5;
        bias[static_cast<std::size_t>(j)] = pldaFixtureBias(j);
    }
    m.op("linear",
         {{"x", "embeddings"},
          {"weight", m.constant("plda_w", "fp32", {pldaFixtureOutput, pldaFixtureInput}, weight)},
          {"bias", m.constant("plda_b", "fp32", {pldaFixtureOutput}, bias)}},
         {description.outputName, "fp32", {-1, pldaFixtureOutput}});
    m.output(description.outputName);
    return m.write(parent, name);
}

std::vector<double> pldaRhoReference(const std::vector<float> &embedding) {
    std::vector<double> rho(static_cast<std::size_t>(pldaFixtureOutput));
    for (int64_t j = 0; j < pldaFixtureOutput; ++j)
        rho[static_cast<std::size_t>(j)] =
            static_cast<double>(embedding[static_cast<std::size_t>(2 * j)]) +
            0.5 * static_cast<double>(embedding[static_cast<std::size_t>(2 * j + 1)]) + pldaFixtureBias(j);
    return rho;
}

} // namespace testsupport
