#pragma once
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Config.h"
#include "DuzezorEduzu/Diarizer/Nemotron3/Nemotron3Error.h"

namespace DuzezorEduzu {

// Every field of the configuration is settable: each type that sizes, divides or steps by them
// checks the record first. Returns `config`; throws Nemotron3Error of `errorCase` naming the first
// value the diarizer cannot work with (a size below 1, a negative length, a product of sizes too large
// for the arrays made from it, a scoring value that is not a finite number).
const Nemotron3Config &
checkedNemotron3Config(const Nemotron3Config &config,
                       Nemotron3Error::Case errorCase = Nemotron3Error::Case::invalidState);

} // namespace DuzezorEduzu
