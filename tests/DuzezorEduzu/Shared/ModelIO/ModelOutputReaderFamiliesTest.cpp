// The families whose model outputs are read through the checked reader, in the returned-value tables:
// each output their compiled models describe returned missing, with an axis more, one value short, one
// value long and empty, and each floating output holding NaN (ModelOutputShapeTest and
// ModelOutputNaNTest in ModelFolderMutationTest.cpp). The rows come from the outputs the models declare,
// so an output a family starts reading is a row without anyone listing it.
#include "tests/DuzezorEduzu/Shared/ModelIO/DiarizerFamilies.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelMutationFamilies.h"

#include <gtest/gtest.h>

namespace reader_family_rows {

using test_support::ModelOutputNaNTest;
using test_support::ModelOutputShapeTest;

// The synthesis stages and the grapheme-to-phoneme decoders.
INSTANTIATE_TEST_SUITE_P(ReaderSynthesis, ModelOutputShapeTest,
                         testing::Values(synthesis_mutation_table::kokoroFamily(),
                                         synthesis_mutation_table::luxTtsFamily(),
                                         synthesis_mutation_table::englishG2PFamily(),
                                         synthesis_mutation_table::multilingualG2PFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(ReaderKokoroV3, ModelOutputShapeTest,
                         testing::Values(kokorov3_mutation_rows::kokoroV3Family(),
                                         kokorov3_mutation_rows::kokoroV3VocoderFamily(),
                                         kokorov3_mutation_rows::kokoroV3GeneratorFeaturesFamily()),
                         test_support::mutationFamilyName);

// The detectors, diarizers, the speaker embedder and the enhancer (the streaming Sortformer, the Silero
// detector and the decision model describe no outputs in their generated folders: their shapes have
// tests of their own, and their values rows below or in ModelOutputNaNDetectorsTest.cpp).
INSTANTIATE_TEST_SUITE_P(ReaderDetectors, ModelOutputShapeTest,
                         testing::Values(diarizer_families::fsmnVadFamily(), diarizer_families::offlineDiarizerFamily(),
                                         diarizer_families::nemotron3Family(), diarizer_families::campPlusFamily(),
                                         diarizer_families::dararOruFamily(),
                                         model_mutation_families::onlineDiarizerFamily(),
                                         model_mutation_families::offlineSortformerFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(ReaderDetectors, ModelOutputNaNTest,
                         testing::Values(diarizer_families::fsmnVadFamily(), diarizer_families::offlineDiarizerFamily(),
                                         diarizer_families::nemotron3Family(), diarizer_families::sortformerFamily(),
                                         diarizer_families::campPlusFamily(), diarizer_families::dararOruFamily(),
                                         diarizer_families::dedA1RavuzFamily()),
                         test_support::mutationFamilyName);

} // namespace reader_family_rows
