#pragma once
#include "tests/DuzezorEduzu/TTS/Chatterbox/ChatterboxGenerationKit.h"
#include "tests/support/ModelOutputFaults.h"

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace DuzezorEduzu::chatterboxgeneration {

// The set with one of its models (PREFIX + "Prefill", "Decode", "Flow" or "Vocoder" + ".mlmodelc" below
// `folder`) loaded again, the others shared.
template <class Models>
Models chatterboxReloading(const Models &models, const std::filesystem::path &folder, const std::string &model,
                           const std::string &prefix) {
    Models set = models;
    auto &slot = model == prefix + "Prefill.mlmodelc"  ? set.prefill
                 : model == prefix + "Decode.mlmodelc" ? set.decode
                 : model == prefix + "Flow.mlmodelc"   ? set.flow
                                                       : set.vocoder;
    slot = load(folder / model);
    return set;
}

inline ChatterboxNanoModels nanoReloading(const ChatterboxNanoModels &models,
                                          const std::filesystem::path &folder, const std::string &model) {
    return ChatterboxNanoModels(chatterboxReloading(models.parts(), folder, model, "Nano"));
}

inline ChatterboxModels multilingualReloading(const ChatterboxModels &models,
                                              const std::filesystem::path &folder, const std::string &model) {
    return chatterboxReloading(models, folder, model, "");
}

// One fault a row writes into one stage model, and the output a refusal must name.
struct ChatterboxReturnedRow {
    std::filesystem::path model; // NAME.mlmodelc below the folder
    std::string output;
    std::string fault;
    std::function<void(const std::filesystem::path &model)> write;
};

// Every output the folder's models describe, returned in each wrong shape in turn.
inline std::vector<ChatterboxReturnedRow> chatterboxShapeRows(const std::filesystem::path &folder) {
    std::vector<ChatterboxReturnedRow> rows;
    for (const auto &described : test_support::describedOutputs(folder))
        for (const auto fault : test_support::everyOutputShapeFault)
            rows.push_back({described.model, described.output, test_support::describeOutputShapeFault(fault),
                            [output = described.output, fault](const std::filesystem::path &model) {
                                test_support::misshapeModelOutput(model, output, fault);
                            }});
    return rows;
}

// One output of one model returned in one wrong shape.
inline ChatterboxReturnedRow chatterboxShapeRow(const std::filesystem::path &model, const std::string &output,
                                                test_support::OutputShapeFault fault) {
    return {model, output, test_support::describeOutputShapeFault(fault),
            [output, fault](const std::filesystem::path &at) {
                test_support::misshapeModelOutput(at, output, fault);
            }};
}

// Each row's fault written, `speak` made with that model alone loaded again (`reloaded`): the call
// fails naming the output, or gives exactly the samples of the sound models.
inline void expectChatterboxRowsRefusedByNameOrSound(
    const std::filesystem::path &folder, const std::vector<ChatterboxReturnedRow> &rows,
    const std::vector<float> &sound,
    const std::function<std::vector<float>(const std::filesystem::path &model)> &speakReloaded) {
    for (const auto &row : rows) {
        SCOPED_TRACE(row.model.string() + " output " + row.output + " " + row.fault);
        const test_support::ReturnedOutputFault fault(folder / row.model, row.write);
        try {
            EXPECT_TRUE(speakReloaded(row.model) == sound) << "other samples, as a success";
        } catch (const std::exception &error) {
            EXPECT_NE(std::string(error.what()).find("`" + row.output + "`"), std::string::npos)
                << error.what();
        }
    }
}

} // namespace DuzezorEduzu::chatterboxgeneration
