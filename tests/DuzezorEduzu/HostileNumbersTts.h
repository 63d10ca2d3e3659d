#pragma once
#include "tests/support/HostileNumbers.h"

#include <string>
#include <vector>

namespace duzezoreduzu_hostile_tts {

// Rows of one header under DuzezorEduzu/TTS.
struct TtsHeaderRows : test_support::hostile::HeaderRows {
    TtsHeaderRows(std::vector<test_support::hostile::NumberInput> &into, const std::string &header)
        : HeaderRows(into, "DuzezorEduzu/TTS/" + header) {}
};

// The rows of the synthesis families' numeric inputs: each tried with the hostile values, passing on a
// refusal naming the input or on a sound result.
std::vector<test_support::hostile::NumberInput> ttsHostileInputs();

} // namespace duzezoreduzu_hostile_tts
