// Every number the folders of the detectors, diarizers, the speaker embedder, the enhancer and the
// decision model declare, set in turn to values no model holds: refused by name, or nothing changes.
#include "tests/DuzezorEduzu/Shared/ModelIO/DiarizerFamilies.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"

#include <gtest/gtest.h>

using test_support::ModelFolderMutationTest;

namespace {

INSTANTIATE_TEST_SUITE_P(
    Diarizers, ModelFolderMutationTest,
    testing::Values(diarizer_families::fsmnVadFamily(), diarizer_families::offlineDiarizerFamily(),
                    diarizer_families::lseendFamily(), diarizer_families::nemotron3Family(),
                    diarizer_families::sortformerFamily(), diarizer_families::campPlusFamily(),
                    diarizer_families::dararOruFamily(), diarizer_families::dedA1RavuzFamily()),
    test_support::mutationFamilyName);

} // namespace
