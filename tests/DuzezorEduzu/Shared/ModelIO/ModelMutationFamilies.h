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

} // namespace synthesis_mutation_table
