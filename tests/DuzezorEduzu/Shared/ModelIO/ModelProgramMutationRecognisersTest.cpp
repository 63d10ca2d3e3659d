// The recognisers' compiled models, number by number: every whole number their programs declare set in
// turn to values no model holds (ModelProgramMutationTest in ModelFolderMutationTest.cpp).
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelMutationFamilies.h"

#include <gtest/gtest.h>

namespace recogniser_program_rows {

using namespace recogniser_mutation_rows;
using test_support::ModelProgramMutationTest;

INSTANTIATE_TEST_SUITE_P(ProgramRecognisers, ModelProgramMutationTest,
                         testing::Values(unifiedFamily(), ctcFamily(), canaryFamily(), paraformerFamily(),
                                         senseVoiceFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(ProgramRecognisersStreaming, ModelProgramMutationTest,
                         testing::Values(multilingualNemotronFamily(), eouFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(ProgramRecognisersCohere, ModelProgramMutationTest, testing::Values(cohereFamily()),
                         test_support::mutationFamilyName);

} // namespace recogniser_program_rows
