// What a model returns is checked like what its folder declares: an output holding NaN, or one the
// model does not return by its name, fails the first call with an error naming that output, never a
// result of zeros or an empty success.
#include "tests/DuzezorEduzu/Shared/ModelIO/DiarizerFamilies.h"
#include "tests/support/ModelOutputFaults.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct ReturnedValueFault {
    test_support::MutationFamily family;
    std::string model; // the compiled model below the family's folder ("." for the folder itself)
    std::string output;
    bool missing = false; // returned under another name, else holding NaN
};

std::string returnedValueFaultName(const ReturnedValueFault &row) {
    return row.family.name + " " + row.output + (row.missing ? " missing" : " NaN");
}

TEST(ModelOutputFaultsTest, ADiarizerFamilyRefusesAnOutputHoldingNaNOrMissingNamingIt) {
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
        {fsmn, "FsmnVad.mlmodelc", "scores", true},
        {offline, "Segmentation.mlmodelc", "segments"},
        {offline, "FBank.mlmodelc", "fbank_features"},
        {offline, "Embedding.mlmodelc", "embedding"},
        {offline, "Embedding.mlmodelc", "embedding", true},
        {offline, "PldaRho.mlmodelc", "rho"},
        {lseend, ".", "probs"},
        {lseend, ".", "probs", true},
        {nemotron3, "Nemotron3Diarizer_fast.mlmodelc", "speaker_preds"},
        {nemotron3, "Nemotron3Diarizer_fast.mlmodelc", "speaker_preds_10ms"},
        {nemotron3, "Nemotron3Diarizer_fast.mlmodelc", "chunk_pre_encode_embs"},
        {nemotron3, "Nemotron3Diarizer_fast.mlmodelc", "speaker_preds", true},
        {sortformer, ".", "speaker_preds_out"},
        {sortformer, ".", "chunk_pre_encoder_embs_out"},
        {sortformer, ".", "speaker_preds_out", true},
        {campPlus, "CamPlusPlus.mlmodelc", "embedding"},
        {campPlus, "CamPlusPlus.mlmodelc", "embedding", true},
        {darar, dararOru, "enhanced"},
        {darar, dararOru, "enhanced", true},
        {ded, ".", "logits"},
        {ded, ".", "probabilities"},
        {ded, ".", "probabilities", true},
    };
    for (const ReturnedValueFault &row : rows) {
        SCOPED_TRACE(returnedValueFaultName(row));
        test_support::TempFolder temp("returned-" + row.family.name);
        const std::filesystem::path folder = row.family.write(temp.path());
        const std::filesystem::path model = row.model == "." ? folder : folder / row.model;
        if (row.missing)
            test_support::renameModelOutput(model, row.output, "unnamed_result");
        else
            test_support::makeModelOutputNotANumber(model, row.output);
        try {
            const std::string result = row.family.call(folder);
            ADD_FAILURE() << "a success: " << result.substr(0, 200);
        } catch (const std::exception &error) {
            EXPECT_NE(std::string(error.what()).find(row.output), std::string::npos) << error.what();
        }
    }
}

} // namespace
