// The synthesis families' and their grapheme-to-phoneme models' compiled models, number by number: every
// whole number their programs declare set in turn to values no model holds (ModelProgramMutationTest in
// ModelFolderMutationTest.cpp).
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelMutationFamilies.h"

#include <gtest/gtest.h>

namespace synthesis_program_rows {

using test_support::ModelProgramMutationTest;

INSTANTIATE_TEST_SUITE_P(ProgramSynthesisMore, ModelProgramMutationTest,
                         testing::Values(synthesis_mutation_table::luxTtsFamily(),
                                         synthesis_mutation_table::englishG2PFamily(),
                                         synthesis_mutation_table::multilingualG2PFamily(),
                                         kokorov3_mutation_rows::kokoroV3Family()),
                         test_support::mutationFamilyName);
// Each PocketTTS row loads the whole generation pack and speaks a sentence: a suite of its own.
INSTANTIATE_TEST_SUITE_P(ProgramSynthesisPocket, ModelProgramMutationTest,
                         testing::Values(pockettts_mutation_rows::pocketTtsFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(ProgramSynthesisTokens, ModelProgramMutationTest,
                         testing::Values(token_synthesis_mutation_table::chatterboxMultilingualFamily(),
                                         token_synthesis_mutation_table::chatterboxNanoFamily()),
                         test_support::mutationFamilyName);
// NeuTTS's rows make a real decode each: an entry of their own.
INSTANTIATE_TEST_SUITE_P(ProgramSynthesisNeuTts, ModelProgramMutationTest,
                         testing::Values(token_synthesis_mutation_table::neuTtsFamily()),
                         test_support::mutationFamilyName);
INSTANTIATE_TEST_SUITE_P(ProgramSynthesisStyleTts2, ModelProgramMutationTest,
                         testing::Values(synthesis_mutation_table::styleTts2Family()),
                         test_support::mutationFamilyName);

} // namespace synthesis_program_rows
