// What a model returns is checked like what its folder declares: an output holding NaN, one the model
// does not return by its name, or one of a length or value no input allows, fails the first call with
// an error naming that output, never a result of zeros or an empty success.
#include "tests/DuzezorEduzu/Shared/ModelIO/DiarizerFamilies.h"
#include "tests/support/ModelOutputFaults.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// What the model does to the output.
enum class ReturnedFault {
    notANumber,
    missing, // returned under another name
    length,  // `amount` values along its last axis
    value,   // every element `amount`
};

struct ReturnedValueFault {
    test_support::MutationFamily family;
    std::string model; // the compiled model below the family's folder ("." for the folder itself)
    std::string output;
    ReturnedFault fault = ReturnedFault::notANumber;
    int64_t amount = 0;
};

std::string returnedValueFaultName(const ReturnedValueFault &row) {
    switch (row.fault) {
    case ReturnedFault::notANumber:
        return row.family.name + " " + row.output + " NaN";
    case ReturnedFault::missing:
        return row.family.name + " " + row.output + " missing";
    case ReturnedFault::length:
        return row.family.name + " " + row.output + " of length " + std::to_string(row.amount);
    case ReturnedFault::value:
        return row.family.name + " " + row.output + " = " + std::to_string(row.amount);
    }
    return row.output;
}

void writeReturnedValueFault(const ReturnedValueFault &row, const std::filesystem::path &model) {
    switch (row.fault) {
    case ReturnedFault::notANumber:
        return test_support::makeModelOutputNotANumber(model, row.output);
    case ReturnedFault::missing:
        return test_support::renameModelOutput(model, row.output, "unnamed_result");
    case ReturnedFault::length:
        return test_support::resizeModelOutput(model, row.output, row.amount);
    case ReturnedFault::value:
        return test_support::setModelOutputValue(model, row.output, row.amount);
    }
}

TEST(ModelOutputFaultsTest, ADiarizerFamilyRefusesAnOutputHoldingNaNMissingOrOutOfRangeNamingIt) {
    const std::string dararOru =
        std::filesystem::path(DuzezorEduzu::ModelNames::DararORU::modelFile(
                                  DuzezorEduzu::DararOruConfig::defaultConfig().variant,
                                  DuzezorEduzu::DararOruConfig::defaultConfig().chunk))
            .string();
    const auto fsmn = diarizer_families::fsmnVadFamily();
    const auto offline = diarizer_families::offlineDiarizerFamily();
    const auto lseend = diarizer_families::lseendFamily();
    const auto nemotron3 = diarizer_families::nemotron3Family();
    const auto sortformer = diarizer_families::sortformerFamily();
    const auto campPlus = diarizer_families::campPlusFamily();
    const auto darar = diarizer_families::dararOruFamily();
    const auto ded = diarizer_families::dedA1RavuzFamily();
    const std::vector<ReturnedValueFault> rows = {
        {fsmn, "FsmnVadPreprocessor.mlmodelc", "features"},
        {fsmn, "FsmnVad.mlmodelc", "scores"},
        {fsmn, "FsmnVad.mlmodelc", "scores", ReturnedFault::missing},
        {offline, "Segmentation.mlmodelc", "segments"},
        {offline, "FBank.mlmodelc", "fbank_features"},
        {offline, "Embedding.mlmodelc", "embedding"},
        {offline, "Embedding.mlmodelc", "embedding", ReturnedFault::missing},
        {offline, "PldaRho.mlmodelc", "rho"},
        {lseend, ".", "probs"},
        {lseend, ".", "probs", ReturnedFault::missing},
        {nemotron3, "Nemotron3Diarizer_fast.mlmodelc", "speaker_preds"},
        {nemotron3, "Nemotron3Diarizer_fast.mlmodelc", "speaker_preds_10ms"},
        {nemotron3, "Nemotron3Diarizer_fast.mlmodelc", "chunk_pre_encode_embs"},
        {nemotron3, "Nemotron3Diarizer_fast.mlmodelc", "speaker_preds", ReturnedFault::missing},
        {sortformer, ".", "speaker_preds_out"},
        {sortformer, ".", "chunk_pre_encoder_embs_out"},
        {sortformer, ".", "speaker_preds_out", ReturnedFault::missing},
        {campPlus, "CamPlusPlus.mlmodelc", "embedding"},
        {campPlus, "CamPlusPlus.mlmodelc", "embedding", ReturnedFault::missing},
        {darar, dararOru, "enhanced"},
        {darar, dararOru, "enhanced", ReturnedFault::missing},
        {ded, ".", "logits"},
        {ded, ".", "probabilities"},
        {ded, ".", "probabilities", ReturnedFault::missing},
        // Counts and lengths no input allows: an embedding of another width, a block of audio shorter
        // than the call's, an encoder length outside one to ceil(mel frames / 8).
        {campPlus, "CamPlusPlus.mlmodelc", "embedding", ReturnedFault::length, 191},
        {campPlus, "CamPlusPlus.mlmodelc", "embedding", ReturnedFault::length, 384},
        {offline, "Embedding.mlmodelc", "embedding", ReturnedFault::length, 255},
        {offline, "Embedding.mlmodelc", "embedding", ReturnedFault::length, 512},
        {darar, dararOru, "enhanced", ReturnedFault::length, 100},
        {sortformer, ".", "chunk_pre_encoder_lengths_out", ReturnedFault::value, -1},
        {sortformer, ".", "chunk_pre_encoder_lengths_out", ReturnedFault::value, 0},
        {sortformer, ".", "chunk_pre_encoder_lengths_out", ReturnedFault::value, 1000},
    };
    for (const ReturnedValueFault &row : rows) {
        SCOPED_TRACE(returnedValueFaultName(row));
        test_support::TempFolder temp("returned-" + row.family.name);
        const std::filesystem::path folder = row.family.write(temp.path());
        const std::filesystem::path model = row.model == "." ? folder : folder / row.model;
        writeReturnedValueFault(row, model);
        try {
            const std::string result = row.family.call(folder);
            ADD_FAILURE() << "a success: " << result.substr(0, 200);
        } catch (const std::exception &error) {
            EXPECT_NE(std::string(error.what()).find(row.output), std::string::npos) << error.what();
        }
    }
}

} // namespace
