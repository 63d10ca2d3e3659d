#pragma once
// Families of the model-folder mutation table that more than one table runs: defined in the file of
// the table that first had them, declared here for the others.
#include "tests/DuzezorEduzu/Shared/ModelIO/ModelFolderMutationTable.h"

namespace model_mutation_families {

test_support::MutationFamily nemotronFamily();
test_support::MutationFamily tdtFamily();
test_support::MutationFamily onlineDiarizerFamily();
test_support::MutationFamily offlineSortformerFamily();
test_support::MutationFamily sileroVadFamily();

} // namespace model_mutation_families

namespace synthesis_mutation_table {

test_support::MutationFamily supertonic3Family();
test_support::MutationFamily kokoroFamily();
test_support::MutationFamily luxTtsFamily();
test_support::MutationFamily styleTts2Family();
test_support::MutationFamily englishG2PFamily();
test_support::MutationFamily multilingualG2PFamily();

} // namespace synthesis_mutation_table

namespace recogniser_mutation_rows {

test_support::MutationFamily multilingualNemotronFamily();
test_support::MutationFamily eouFamily();
test_support::MutationFamily unifiedFamily();
test_support::MutationFamily ctcFamily();
test_support::MutationFamily canaryFamily();
test_support::MutationFamily cohereFamily();
test_support::MutationFamily paraformerFamily();
test_support::MutationFamily senseVoiceFamily();

} // namespace recogniser_mutation_rows

namespace token_synthesis_mutation_table {

test_support::MutationFamily neuTtsFamily();
test_support::MutationFamily chatterboxMultilingualFamily();
test_support::MutationFamily chatterboxNanoFamily();

} // namespace token_synthesis_mutation_table

namespace kokorov3_mutation_rows {

test_support::MutationFamily kokoroV3Family();
// The same chain with durations past the decoder bucket: the noise, vocoder and tail stages run.
test_support::MutationFamily kokoroV3VocoderFamily();
// The decoder path with a source generator that returns features for the tail instead of samples.
test_support::MutationFamily kokoroV3GeneratorFeaturesFamily();

} // namespace kokorov3_mutation_rows

namespace pockettts_mutation_rows {

test_support::MutationFamily pocketTtsFamily();

} // namespace pockettts_mutation_rows
