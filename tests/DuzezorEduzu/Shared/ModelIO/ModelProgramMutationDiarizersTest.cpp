// The detectors', diarizers', speaker embedder's, enhancer's and decision model's compiled models, number
// by number: every whole number their programs declare set in turn to values no model holds
// (ModelProgramMutationTest in ModelFolderMutationTest.cpp).
#include "tests/DuzezorEduzu/Shared/ModelIO/DiarizerFamilies.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"

#include <gtest/gtest.h>

namespace diarizer_program_rows {

using namespace diarizer_families;
using test_support::ModelProgramMutationTest;

INSTANTIATE_TEST_SUITE_P(ProgramDiarizersMore, ModelProgramMutationTest,
                         testing::Values(fsmnVadFamily(), offlineDiarizerFamily(), lseendFamily(),
                                         nemotron3Family(), sortformerFamily(), campPlusFamily(),
                                         dararOruFamily(), dedA1RavuzFamily()),
                         test_support::mutationFamilyName);

} // namespace diarizer_program_rows
