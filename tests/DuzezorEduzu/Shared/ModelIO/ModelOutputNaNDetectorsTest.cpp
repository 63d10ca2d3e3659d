// What the online diarizer, the Silero detector and the offline Sortformer diarizer return, each floating
// output holding NaN in turn: a refusal naming the output (or the NaN), never speech or segments made
// from it.
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelMutationFamilies.h"

#include <gtest/gtest.h>

namespace detector_output_rows {

using test_support::ModelOutputNaNTest;

INSTANTIATE_TEST_SUITE_P(Detectors, ModelOutputNaNTest,
                         testing::Values(model_mutation_families::onlineDiarizerFamily(),
                                         model_mutation_families::sileroVadFamily(),
                                         model_mutation_families::offlineSortformerFamily()),
                         test_support::mutationFamilyName);

} // namespace detector_output_rows
