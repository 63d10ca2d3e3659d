#pragma once
#include "harkener-speech/TextStores.h"

#include <string>

namespace harkener {

class FileTextStores;

// Raw transcript to final text: clean-up, built-in terms, user terms, user casing, corrections,
// each step on the component the stores hold when it runs. Any thread may call it.
FinalTextResult finalText(FileTextStores &stores, const std::string &text, const Finalize &options);

} // namespace harkener
