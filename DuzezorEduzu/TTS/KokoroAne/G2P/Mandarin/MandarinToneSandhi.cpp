#include "DuzezorEduzu/TTS/KokoroAne/G2P/Mandarin/MandarinToneSandhi.h"

#include <string_view>

namespace DuzezorEduzu::MandarinToneSandhi {

void apply(std::vector<MandarinPinyinNormalizer::Syllable> &syllables) {
    const std::size_t count = syllables.size();
    if (count < 2)
        return;
    // Left to right: cur's tone is read here, before cur changes in its own turn as prev.
    for (std::size_t i = 1; i < count; ++i) {
        MandarinPinyinNormalizer::Syllable &prev = syllables[i - 1];
        const int curTone = syllables[i].tone;
        // Compared as views: a two-byte comparison, not a call per syllable.
        const std::string_view base = prev.base;
        if (base == "bu" && prev.tone == 4 && curTone == 4) {
            prev.tone = 2;
        } else if (base == "yi" && prev.tone == 1) {
            if (curTone >= 1 && curTone <= 3)
                prev.tone = 4;
            else if (curTone == 4)
                prev.tone = 2;
        }
    }
    // Every third tone followed by another third tone becomes a second tone.
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (syllables[i].tone == 3 && syllables[i + 1].tone == 3)
            syllables[i].tone = 2;
}

} // namespace DuzezorEduzu::MandarinToneSandhi
